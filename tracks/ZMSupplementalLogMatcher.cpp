#include "tracks/ZMSupplementalLogMatcher.h"

#include "tracks/ZMTrackPointKeys.h"
#include "util/ZMAngles.h"
#include "util/ZMDecimalNumberAdditions.h"
#include "util/ZMVariantNumber.h"

#include <algorithm>

namespace {

namespace K = ZMTrackPointKey;

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return false;
    default:
        return zm_finiteNumber(value).has_value();
    }
}

// A value as the photo takes it: numbers as doubles, anything else as it is.
QVariant photoValue(const QVariant &value)
{
    if (isNumber(value))
        return *zm_finiteNumber(value);
    return value;
}

// a + (b - a) x fraction in decimal arithmetic; longitude and heading the short way round.
QVariant blend(const QString &key, const QVariant &a, const QVariant &b, double fraction)
{
    const bool numberA = isNumber(a);
    const bool numberB = isNumber(b);
    if (!numberA && !numberB)
        return {};
    if (!numberB)
        return photoValue(a);
    if (!numberA)
        return photoValue(b);
    const long double from = zm_decimalValue(*zm_finiteNumber(a));
    const long double to = zm_decimalValue(*zm_finiteNumber(b));
    const long double f = zm_decimalValue(std::clamp(fraction, 0.0, 1.0));
    long double value;
    if (key == K::longitude)
        value = ZMAngles::interpolateLongitude(from, to, f);
    else if (key == K::heading)
        value = ZMAngles::interpolateHeading(from, to, f);
    else
        value = from + (to - from) * f;
    const ZMDecimal result = zm_decimalResult(value);
    return result ? QVariant(*result) : QVariant();
}

} // namespace

ZMSupplementalLogMatcher::ZMSupplementalLogMatcher(const QVariantList &logs, const std::function<bool()> &cancelled)
{
    for (const QVariant &item : logs) {
        if (cancelled && cancelled())
            break;
        const QVariantMap log = item.toMap();
        const QVariantList points = log.value(K::points).toList();
        if (points.isEmpty())
            continue;
        struct Timed
        {
            qint64 time;
            int order;
        };
        std::vector<Timed> timed;
        timed.reserve(size_t(points.size()));
        for (int i = 0; i < points.size(); ++i) {
            const QDateTime time = points.at(i).toMap().value(K::timestamp).toDateTime();
            if (time.isValid())
                timed.push_back({time.toMSecsSinceEpoch(), i});
        }
        // A log none of whose readings has a time has nothing to give.
        if (timed.empty())
            continue;
        std::stable_sort(timed.begin(), timed.end(), [](const Timed &a, const Timed &b) { return a.time < b.time; });
        Log prepared;
        prepared.times.reserve(timed.size());
        for (const Timed &t : timed) {
            if (!prepared.times.empty() && prepared.times.back() == t.time)
                continue;
            QVariantMap reading = points.at(t.order).toMap();
            const int index = int(prepared.readings.size());
            for (auto it = reading.cbegin(); it != reading.cend(); ++it)
                if (it.key() != K::timestamp && it->isValid() && !it->isNull())
                    prepared.carriers[it.key()].push_back(index);
            prepared.times.push_back(t.time);
            prepared.readings.append(std::move(reading));
        }
        const QDateTime begin = log.value(K::beginDate).toDateTime();
        const QDateTime end = log.value(K::endDate).toDateTime();
        prepared.begin = begin.isValid() ? begin.toMSecsSinceEpoch() : prepared.times.front();
        prepared.end = end.isValid() ? end.toMSecsSinceEpoch() : prepared.times.back();
        m_logs.push_back(std::move(prepared));
    }
    std::stable_sort(m_logs.begin(), m_logs.end(), [](const Log &a, const Log &b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
}

const ZMSupplementalLogMatcher::Log *ZMSupplementalLogMatcher::logForTime(qint64 time) const
{
    const auto choose = [this](auto covers) -> const Log * {
        const Log *best = nullptr;
        for (const Log &log : m_logs)
            if (covers(log) && (!best || log.end - log.begin < best->end - best->begin))
                best = &log;
        return best;
    };
    if (const Log *log = choose([time](const Log &l) { return l.begin < time && l.end > time; }))
        return log;
    return choose([time](const Log &l) { return l.begin < time + kWindowMSecs && l.end > time - kWindowMSecs; });
}

QVariantMap ZMSupplementalLogMatcher::valuesForTime(const QDateTime &dateTime, const QSet<QString> &valueKeys) const
{
    QVariantMap values;
    if (!dateTime.isValid())
        return values;
    const qint64 time = dateTime.toMSecsSinceEpoch();
    const Log *log = logForTime(time);
    if (!log || log->times.empty())
        return values;
    // After the last reading nothing is known; neither across a gap of 12 hours or more.
    const std::vector<qint64> &times = log->times;
    if (time > times.back())
        return values;
    const auto after = std::lower_bound(times.begin(), times.end(), time);
    if (*after != time && after != times.begin() && *after - *(after - 1) >= kMaximumSpanMSecs)
        return values;
    for (const QString &key : valueKeys) {
        const QVariant value = valueForKey(*log, key, time);
        if (value.isValid())
            values.insert(key, value);
    }
    return values;
}

QVariant ZMSupplementalLogMatcher::valueForKey(const Log &log, const QString &key, qint64 time)
{
    const auto found = log.carriers.constFind(key);
    if (found == log.carriers.constEnd() || found->empty())
        return {};
    const std::vector<int> &carriers = *found;
    // The first carrying reading at or after the time.
    const auto later = std::lower_bound(carriers.begin(), carriers.end(), time,
                                        [&log](int index, qint64 t) { return log.times[size_t(index)] < t; });
    if (later != carriers.end() && log.times[size_t(*later)] == time)
        return photoValue(log.readings.at(*later).value(key));
    const bool hasLater = later != carriers.end();
    const bool hasEarlier = later != carriers.begin();
    if (hasEarlier && hasLater) {
        const int a = *(later - 1);
        const int b = *later;
        const qint64 span = log.times[size_t(b)] - log.times[size_t(a)];
        const qint64 offset = time - log.times[size_t(a)];
        if (span >= kMaximumSpanMSecs)
            return {};
        if (span < kBlendSpanMSecs)
            return blend(key, log.readings.at(a).value(key), log.readings.at(b).value(key), double(offset) / double(span));
        const int nearer = log.times[size_t(b)] - time > offset ? a : b;
        return photoValue(log.readings.at(nearer).value(key));
    }
    // A carrying reading on one side only: the value it gives holds within 12 hours.
    const int only = hasLater ? *later : *(later - 1);
    if (std::abs(log.times[size_t(only)] - time) >= kMaximumSpanMSecs)
        return {};
    return photoValue(log.readings.at(only).value(key));
}
