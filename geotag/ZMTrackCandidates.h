#pragma once
// The matching on candidate track points, without the store: the points of one segment, of two
// segments joined across a gap, or a lone point at a segment's edge, read in place from the
// segments' compact points (ZMTrackPoints). Times are ms since 1970; ZMTrackPoints::NoTime marks a
// point without a time. Used by the matcher (ZMImageGeocodingSheetViewController.h), which
// describes the rules.

#include "geotag/ZMMatchingRules.h"
#include "model/ZMTrackPoints.h"

#include <QDateTime>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <utility>

class ZMTrackCandidates
{
public:
    // Appends points [first, first + count) of `points` (count -1: to the end) after the
    // candidates so far (at most two parts). `points` must outlive the candidates.
    void append(const ZMTrackPoints *points, qsizetype first = 0, qsizetype count = -1);

    qsizetype size() const { return m_total; }
    // Every candidate has a time, in order.
    bool isOrdered() const { return m_ordered; }
    qint64 time(qsizetype i) const
    {
        return i < m_parts[0].count ? m_parts[0].times[i] : m_parts[1].times[i - m_parts[0].count];
    }

    // Candidate i's values for the keys, with the null marker where it lacks one.
    QVariantMap pointValues(qsizetype i, const QStringList &keys) const;
    // The values `ratio` (0..1) of the way from candidate `lower` to `upper` (see
    // ZMImageGeocodingSheetViewController::interpolatedValues).
    QVariantMap interpolatedValues(qsizetype lower, qsizetype upper, double ratio, const QStringList &keys) const;

private:
    struct Part
    {
        const ZMTrackPoints *points = nullptr;
        const qint64 *times = nullptr; // of the part's first point
        qsizetype first = 0;
        qsizetype count = 0;
    };
    std::pair<const Part *, qsizetype> locate(qsizetype i) const
    {
        return i < m_parts[0].count ? std::pair(&m_parts[0], m_parts[0].first + i)
                                    : std::pair(&m_parts[1], m_parts[1].first + i - m_parts[0].count);
    }

    Part m_parts[2];
    int m_partCount = 0;
    qsizetype m_total = 0;
    bool m_ordered = false;
};

// The bisection of the matcher over the candidates' times (see
// ZMImageGeocodingSheetViewController::bracketingIndexes).
std::pair<qsizetype, qsizetype> zm_bracketing(const ZMTrackCandidates &candidates, qint64 t);

// The values for time `t` from the candidates (see
// ZMImageGeocodingSheetViewController::locationValuesFromCandidates).
std::optional<QVariantMap> zm_valuesFromCandidates(const ZMTrackCandidates &candidates, const QDateTime &t,
                                                   const QStringList &keys,
                                                   const ZMMatchingRules::MatchingLimits &limits);

// The matching limit lets a point `seconds` away serve (a limit of 0 or less is off).
inline bool zm_withinMatchingLimit(qint64 matchingLimitSeconds, double seconds)
{
    return matchingLimitSeconds <= 0 || static_cast<double>(matchingLimitSeconds) > seconds;
}

// The value `fraction` of the way from a to b under `key`: "longitude" and "heading" the short
// way round, "latitude" kept within ±90; nothing (with a warning) when the result is out of range.
std::optional<double> zm_interpolatedTrackValue(const QString &key, double a, double b, long double fraction);
