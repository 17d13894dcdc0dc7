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
#include <vector>

class ZMTrackCandidates
{
public:
    // Appends points [first, first + count) of `points` (count -1: to the end) after the
    // candidates so far (at most two parts). `points` must outlive the candidates. `columns`,
    // when given, holds the column of each key the values will be asked for, in the keys' order
    // (see columnsOfKeys); it must outlive the candidates too.
    void append(const ZMTrackPoints *points, qsizetype first = 0, qsizetype count = -1,
                const int *columns = nullptr);

    qsizetype size() const { return m_total; }
    // Every candidate has a time, in order.
    bool isOrdered() const { return m_ordered; }
    qint64 time(qsizetype i) const
    {
        return i < m_parts[0].count ? m_parts[0].times[i] : m_parts[1].times[i - m_parts[0].count];
    }

    // The places of the keys the values will be asked for in ascending order of the keys (see
    // zm_keyOrder), so that the result is built without comparing keys; it must outlive the
    // candidates. Without it the result is built key by key.
    void setKeyOrder(const int *order) { m_keyOrder = order; }

    // Asks the processor to fetch the times and values (of the keys, when the columns were
    // given) where the bisection for `t` will probably end, so that they arrive while it runs.
    void prefetchAround(qint64 t, qsizetype keyCount) const;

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
        const int *columns = nullptr;  // of the keys, when known
        qsizetype first = 0;
        qsizetype count = 0;
    };
    // The columns of the keys in the part's points, fetched ahead for point `index`.
    void prefetchedColumns(const Part *part, qsizetype index, const QStringList &keys, int *columns) const;
    // The map of the keys given (`given[k]`) to their values, in the keys' order.
    QVariantMap valuesOf(const QStringList &keys, const QVariant *values, const bool *given) const;
    std::pair<const Part *, qsizetype> locate(qsizetype i) const
    {
        return i < m_parts[0].count ? std::pair(&m_parts[0], m_parts[0].first + i)
                                    : std::pair(&m_parts[1], m_parts[1].first + i - m_parts[0].count);
    }

    Part m_parts[2];
    const int *m_keyOrder = nullptr;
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
// The same for a time in ms since 1970 (ZMTrackPoints::NoTime: nothing).
std::optional<QVariantMap> zm_valuesFromCandidates(const ZMTrackCandidates &candidates, qint64 t,
                                                   const QStringList &keys,
                                                   const ZMMatchingRules::MatchingLimits &limits);

// The places of `keys` in ascending order of the keys, as a QVariantMap holds them.
std::vector<int> zm_keyOrder(const QStringList &keys);

// The column of each of `keys` in `points` (-1 for a key no point carries), in the keys' order:
// for ZMTrackCandidates::append, worked out once for the many matches on the same points.
std::vector<int> zm_columnsOfKeys(const ZMTrackPoints &points, const QStringList &keys);

// The matching limit lets a point `seconds` away serve (a limit of 0 or less is off).
inline bool zm_withinMatchingLimit(qint64 matchingLimitSeconds, double seconds)
{
    return matchingLimitSeconds <= 0 || static_cast<double>(matchingLimitSeconds) > seconds;
}

// The value `fraction` of the way from a to b under `key`: "longitude" and "heading" the short
// way round, "latitude" kept within ±90; nothing (with a warning) when the result is out of range.
std::optional<double> zm_interpolatedTrackValue(const QString &key, double a, double b, long double fraction);
