#include "geotag/ZMTrackCandidates.h"

#include "util/ZMAngles.h"
#include "util/ZMDecimalNumberAdditions.h"

#include <QLoggingCategory>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <tuple>

Q_LOGGING_CATEGORY(lcMatcher, "zemlograf.geotag.matcher")

namespace {

const QString kLatitudeKey = QStringLiteral("latitude");
const QString kLongitudeKey = QStringLiteral("longitude");
const QString kHeadingKey = QStringLiteral("heading");

// The index of the first candidate not earlier than t (size() when there is none), over
// candidates in order. Track points are usually taken at a steady rate, so the search guesses the
// index from the times at the ends of the range before it halves the range: a few probes instead
// of a dozen cache misses in a long segment.
qsizetype firstNotEarlier(const ZMTrackCandidates &candidates, qint64 t)
{
    qsizetype lo = 0; // every candidate before lo is earlier than t
    qsizetype hi = candidates.size(); // candidates from hi on are not
    for (int guesses = 0; guesses < 4 && hi - lo > 2; ++guesses) {
        const qint64 first = candidates.time(lo);
        const qint64 last = candidates.time(hi - 1);
        if (first >= t)
            return lo;
        if (last < t)
            return hi;
        // first < t <= last: the guess lies in [lo, hi - 1].
        const auto fraction = static_cast<long double>(t - first) / static_cast<long double>(last - first);
        const qsizetype guess =
            std::clamp(lo + static_cast<qsizetype>(fraction * static_cast<long double>(hi - 1 - lo)), lo, hi - 1);
        if (candidates.time(guess) < t) {
            lo = guess + 1;
            if (lo < hi && candidates.time(lo) >= t)
                return lo;
        } else {
            hi = guess;
            if (hi > lo && candidates.time(hi - 1) < t)
                return hi;
        }
    }
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (candidates.time(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

// The bisection of the matcher over the candidates' times (see bracketingIndexes).
std::pair<qsizetype, qsizetype> zm_bracketing(const ZMTrackCandidates &candidates, qint64 t)
{
    if (candidates.isOrdered() && candidates.size() > 2 && t != ZMTrackPoints::NoTime) {
        // With every time known and in order, the bisection ends on the pair around the first
        // candidate not earlier than t (the first pair or the last pair when t lies outside).
        const qsizetype boundary = std::clamp<qsizetype>(firstNotEarlier(candidates, t), 1, candidates.size() - 1);
        return {boundary - 1, boundary};
    }
    qsizetype lower = 0;
    qsizetype upper = candidates.size() - 1;
    bool upwards = true;
    while (upper - lower > 1) {
        qsizetype probe = (lower + upper) / 2;
        qint64 probeTime = candidates.time(probe);
        // Step over points without a time, never onto the bounds themselves.
        while (probeTime == ZMTrackPoints::NoTime) {
            const qsizetype next = upwards ? probe + 1 : probe - 1;
            if (next == (upwards ? upper : lower))
                break;
            probe = next;
            probeTime = candidates.time(probe);
        }
        if (probeTime != ZMTrackPoints::NoTime && probeTime < t)
            lower = probe;
        else
            upper = probe;
        upwards = !upwards;
    }
    // The search can stop on a point without a time (it counts as not earlier); the nearest timed
    // points outside the pair then bracket the photo instead, so that it is not left unmatched.
    while (lower > 0 && candidates.time(lower) == ZMTrackPoints::NoTime)
        --lower;
    while (upper < candidates.size() - 1 && candidates.time(upper) == ZMTrackPoints::NoTime)
        ++upper;
    return {lower, upper};
}

std::vector<int> zm_columnsOfKeys(const ZMTrackPoints &points, const QStringList &keys)
{
    std::vector<int> columns;
    columns.reserve(size_t(keys.size()));
    for (const QString &key : keys)
        columns.push_back(points.column(key));
    return columns;
}

void ZMTrackCandidates::append(const ZMTrackPoints *points, qsizetype first, qsizetype count, const int *columns)
{
    if (!points || m_partCount == 2)
        return;
    count = count < 0 ? points->size() - first : std::min(count, points->size() - first);
    if (count <= 0)
        return;
    // A part of an ordered list is ordered too.
    const bool ordered = points->timesOrdered();
    Part &part = m_parts[m_partCount];
    part = Part{points, points->msecsData() + first, columns, first, count};
    m_ordered = m_partCount == 0 ? ordered
                                 : m_ordered && ordered && time(m_total - 1) <= part.times[0];
    ++m_partCount;
    m_total += count;
}

void ZMTrackCandidates::prefetchedColumns(const Part *part, qsizetype index, const QStringList &keys,
                                          int *columns) const
{
    for (qsizetype k = 0; k < keys.size(); ++k)
        columns[k] = part->columns ? part->columns[k] : part->points->column(keys[k]);
    part->points->prefetch(index, columns, keys.size());
}

void ZMTrackCandidates::prefetchAround(qint64 t, qsizetype keyCount) const
{
    if (!m_ordered || m_total <= 2)
        return;
    const qint64 first = time(0);
    const qint64 last = time(m_total - 1);
    if (!(first < t && t < last))
        return;
    // The guess firstNotEarlier starts from: the points are usually taken at a steady rate.
    const auto fraction = static_cast<long double>(t - first) / static_cast<long double>(last - first);
    const qsizetype guess =
        std::clamp<qsizetype>(static_cast<qsizetype>(fraction * static_cast<long double>(m_total - 1)), 1, m_total - 1);
    for (const qsizetype i : {guess - 1, guess}) {
        const auto [part, index] = locate(i);
        __builtin_prefetch(part->times + (index - part->first));
        if (part->columns)
            part->points->prefetch(index, part->columns, keyCount);
    }
}

QVariantMap ZMTrackCandidates::valuesOf(const QStringList &keys, const QVariant *values, const bool *given) const
{
    QVariantMap map;
    if (m_keyOrder) {
        // In ascending order, each key goes in at the end (a key given twice: the later value,
        // which is the same).
        for (qsizetype j = 0; j < keys.size(); ++j)
            if (const int k = m_keyOrder[j]; given[k])
                map.insert(map.cend(), keys[k], values[k]);
        return map;
    }
    for (qsizetype k = 0; k < keys.size(); ++k)
        if (given[k])
            map.insert(keys[k], values[k]);
    return map;
}

QVariantMap ZMTrackCandidates::pointValues(qsizetype i, const QStringList &keys) const
{
    const auto [part, index] = locate(i);
    QVarLengthArray<int, 8> columns(keys.size());
    prefetchedColumns(part, index, keys, columns.data());
    QVarLengthArray<QVariant, 8> values(keys.size());
    QVarLengthArray<bool, 8> given(keys.size());
    for (qsizetype k = 0; k < keys.size(); ++k) {
        if (columns[k] >= 0)
            values[k] = part->points->value(index, columns[k]);
        given[k] = true;
    }
    return valuesOf(keys, values.data(), given.data());
}

QVariantMap ZMTrackCandidates::interpolatedValues(qsizetype lower, qsizetype upper, double ratio,
                                                  const QStringList &keys) const
{
    const auto [part0, index0] = locate(lower);
    const auto [part1, index1] = locate(upper);
    QVarLengthArray<int, 8> columns0(keys.size());
    QVarLengthArray<int, 8> columns1(keys.size());
    prefetchedColumns(part0, index0, keys, columns0.data());
    prefetchedColumns(part1, index1, keys, columns1.data());
    QVarLengthArray<QVariant, 8> values(keys.size());
    QVarLengthArray<bool, 8> given(keys.size());
    const long double fraction = zm_decimalValue(ratio);
    for (qsizetype k = 0; k < keys.size(); ++k) {
        given[k] = false;
        const int column0 = columns0[k];
        const int column1 = columns1[k];
        if (column0 < 0 || column1 < 0)
            continue;
        const std::optional<double> a = part0->points->finiteNumber(index0, column0);
        const std::optional<double> b = part1->points->finiteNumber(index1, column1);
        if (!a || !b)
            continue;
        if (const std::optional<double> value = zm_interpolatedTrackValue(keys[k], *a, *b, fraction)) {
            values[k] = *value;
            given[k] = true;
        }
    }
    return valuesOf(keys, values.data(), given.data());
}

std::vector<int> zm_keyOrder(const QStringList &keys)
{
    std::vector<int> order(size_t(keys.size()));
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = int(k);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    return order;
}

std::optional<double> zm_interpolatedTrackValue(const QString &key, double a, double b, long double fraction)
{
    // Decimal arithmetic: the values as the decimals they were written as, one rounding.
    const long double from = zm_decimalValue(a);
    const long double to = zm_decimalValue(b);
    long double value = 0;
    if (key == kLongitudeKey)
        value = ZMAngles::interpolateLongitude(from, to, fraction);
    else if (key == kHeadingKey)
        value = ZMAngles::interpolateHeading(from, to, fraction);
    else if (key == kLatitudeKey)
        value = std::clamp(from + (to - from) * fraction, -90.0L, 90.0L);
    else
        value = from + (to - from) * fraction;
    const ZMDecimal result = zm_decimalResult(value);
    if (!result)
        qCWarning(lcMatcher).noquote() << QStringLiteral("Interpolation error: %1")
                                              .arg(QStringLiteral("%1 out of range").arg(key));
    return result;
}

// The values for time `t` from the candidates: a point at exactly t (first or last), else the
// bracketing pair, then the nearer point or an interpolation as the limits say.
std::optional<QVariantMap> zm_valuesFromCandidates(const ZMTrackCandidates &candidates, const QDateTime &t,
                                                const QStringList &keys,
                                                const ZMMatchingRules::MatchingLimits &limits)
{
    return zm_valuesFromCandidates(candidates, t.isValid() ? t.toMSecsSinceEpoch() : ZMTrackPoints::NoTime, keys,
                                   limits);
}

std::optional<QVariantMap> zm_valuesFromCandidates(const ZMTrackCandidates &candidates, qint64 tm,
                                                const QStringList &keys,
                                                const ZMMatchingRules::MatchingLimits &limits)
{
    if (candidates.size() == 0 || tm == ZMTrackPoints::NoTime)
        return std::nullopt;
    const qsizetype last = candidates.size() - 1;
    if (candidates.time(0) == tm)
        return candidates.pointValues(0, keys);
    if (candidates.time(last) == tm)
        return candidates.pointValues(last, keys);

    qsizetype lower = 0;
    qsizetype upper = last;
    if (candidates.size() > 2) {
        candidates.prefetchAround(tm, keys.size());
        std::tie(lower, upper) = zm_bracketing(candidates, tm);
    }

    const qint64 t0 = candidates.time(lower);
    const qint64 t1 = candidates.time(upper);
    // A bracketing point without a time gives nothing to measure from.
    if (t0 == ZMTrackPoints::NoTime || t1 == ZMTrackPoints::NoTime)
        return std::nullopt;
    // A photo exactly on a point takes that point's values as they are (also those the other
    // point of the pair lacks, which an interpolation would drop).
    if (t0 == tm)
        return candidates.pointValues(lower, keys);
    if (t1 == tm)
        return candidates.pointValues(upper, keys);

    const double interval = static_cast<double>(t1 - t0) / 1000.0;
    const double offset = static_cast<double>(tm - t0) / 1000.0;
    const double remainder = interval - offset;
    const double ratio = interval != 0.0 ? offset / interval : 0.0;
    // Times from the photo to each point; a photo outside the pair (a lone candidate at a
    // segment's edge) is as far from a point after it as from one before it.
    const double secondsToP0 = std::fabs(offset);
    const double secondsToP1 = std::fabs(remainder);

    const bool takeNearest = (limits.magneticLimitSeconds > 0 && limits.magneticLimitSeconds <= interval)
        || (limits.magneticLimitRatio > 0
            && (ratio <= limits.magneticLimitRatio || ratio >= 1.0 - limits.magneticLimitRatio));
    if (takeNearest) {
        // An exact tie goes to the later point.
        const bool nearerIsP0 = remainder > offset;
        if (!zm_withinMatchingLimit(limits.matchingLimitSeconds, nearerIsP0 ? secondsToP0 : secondsToP1))
            return std::nullopt;
        return candidates.pointValues(nearerIsP0 ? lower : upper, keys);
    }
    if (!zm_withinMatchingLimit(limits.matchingLimitSeconds, secondsToP0)
        && !zm_withinMatchingLimit(limits.matchingLimitSeconds, secondsToP1))
        return std::nullopt;
    return candidates.interpolatedValues(lower, upper, ratio, keys);
}

