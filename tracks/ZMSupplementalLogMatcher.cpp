#include "tracks/ZMSupplementalLogMatcher.h"

#include "tracks/ZMTrackPointKeys.h"
#include "util/ZMAngles.h"
#include "util/ZMDecimalNumberAdditions.h"
#include "util/ZMVariantNumber.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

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
        std::optional<qint64> last;
        for (const Timed &t : timed) {
            if (last == t.time)
                continue;
            const QVariantMap reading = points.at(t.order).toMap();
            for (auto it = reading.cbegin(); it != reading.cend(); ++it) {
                if (it.key() == K::timestamp || !it->isValid() || it->isNull())
                    continue;
                prepared.carriers[it.key()].append(t.time, photoValue(*it));
            }
            prepared.times.append(t.time);
            last = t.time;
        }
        prepared.times.finish();
        for (Carriers &carriers : prepared.carriers) {
            carriers.times.finish();
            carriers.numbers.shrink_to_fit();
            carriers.others.shrink_to_fit();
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

void ZMSupplementalLogMatcher::Times::finish()
{
    const auto addLevel = [this](const qint64 *times, size_t count, size_t step) {
        Level level;
        level.size = (count + step - 1) / step;
        level.buffer.resize(level.size + kFanout);
        const auto address = reinterpret_cast<std::uintptr_t>(level.buffer.data());
        level.offset = (kFanout - (address / sizeof(qint64)) % kFanout) % kFanout;
        qint64 *data = level.buffer.data() + level.offset;
        for (size_t i = 0; i < level.size; ++i)
            data[i] = times[i * step];
        m_levels.push_back(std::move(level));
    };
    m_levels.clear();
    addLevel(m_pending.data(), m_pending.size(), 1);
    m_pending = {};
    while (m_levels.back().size > kFanout)
        addLevel(m_levels.back().data(), m_levels.back().size, kFanout);
}

void ZMSupplementalLogMatcher::Times::startSearches(const Times *const *lists, Search *searches, size_t count, qint64 time)
{
    // Where each search stands: its level and the first position there at or after `time`.
    struct Step
    {
        size_t level = 0, position = 0;
        bool done = true;
    };
    QVarLengthArray<Step, 16> steps;
    steps.resize(qsizetype(count));
    size_t highest = 0;
    for (size_t i = 0; i < count; ++i) {
        searches[i] = {};
        const Times &list = *lists[i];
        if (list.empty())
            continue;
        const Level &top = list.m_levels.back();
        if (list.m_levels.size() == 1) {
            searches[i] = {0, top.size};
            continue;
        }
        steps[i] = {list.m_levels.size() - 1, size_t(std::lower_bound(top.data(), top.data() + top.size, time) - top.data()), false};
        highest = std::max(highest, steps[i].level);
    }
    for (size_t k = highest; k > 0; --k) {
        for (size_t i = 0; i < count; ++i) {
            Step &step = steps[i];
            if (step.done || step.level != k)
                continue;
            if (step.position == 0) { // the first time of every level is the first time
                step.done = true;
                continue;
            }
            // Below, the answer lies after the time that stands for position - 1 and no later
            // than the one that stands for position (known to be at or after `time`).
            const Level &below = lists[i]->m_levels[k - 1];
            const size_t from = (step.position - 1) * kFanout + 1;
            const size_t to = std::min(step.position * kFanout, below.size);
            if (k == 1) {
                __builtin_prefetch(below.data() + from);
                searches[i] = {from, to};
                step.done = true;
                continue;
            }
            step.position = size_t(std::lower_bound(below.data() + from, below.data() + to, time) - below.data());
            step.level = k - 1;
        }
    }
}

size_t ZMSupplementalLogMatcher::Times::lowerBound(qint64 time, const Search &search) const
{
    const qint64 *data = m_levels.empty() ? nullptr : m_levels.front().data();
    return search.from == search.to ? search.from : size_t(std::lower_bound(data + search.from, data + search.to, time) - data);
}

void ZMSupplementalLogMatcher::Carriers::append(qint64 time, const QVariant &value)
{
    times.append(time);
    const bool number = value.typeId() == QMetaType::Double && std::isfinite(value.toDouble());
    numbers.push_back(number ? value.toDouble() : 0);
    if (number && others.empty())
        return;
    others.resize(numbers.size() - 1); // the earlier readings' numbers, when this is the first other
    others.push_back(number ? QVariant() : value);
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
    // After the last reading nothing is known.
    const Times &times = log->times;
    if (time > times.back())
        return values;
    // The searches of the log and of every key are started together (their reads from memory
    // overlap), then finished.
    QVarLengthArray<const Times *, 16> lists{&times};
    QVarLengthArray<const QString *, 16> keys{nullptr};
    QVarLengthArray<const Carriers *, 16> carriers{nullptr};
    for (const QString &key : valueKeys) {
        const auto found = log->carriers.constFind(key);
        if (found == log->carriers.constEnd() || found->times.empty())
            continue;
        lists.append(&found->times);
        keys.append(&key);
        carriers.append(&*found);
    }
    QVarLengthArray<Times::Search, 16> searches(lists.size());
    Times::startSearches(lists.data(), searches.data(), size_t(lists.size()), time);
    for (qsizetype i = 1; i < carriers.size(); ++i)
        __builtin_prefetch(carriers[i]->numbers.data() + (searches[i].from ? searches[i].from - 1 : 0));
    // Nothing across a gap of 12 hours or more.
    const size_t after = times.lowerBound(time, searches[0]);
    if (times[after] != time && after > 0 && times[after] - times[after - 1] >= kMaximumSpanMSecs)
        return values;
    for (qsizetype i = 1; i < carriers.size(); ++i) {
        const size_t later = carriers[i]->times.lowerBound(time, searches[i]);
        const QVariant value = valueForKey(*carriers[i], *keys[i], time, later);
        if (value.isValid())
            values.insert(*keys[i], value);
    }
    return values;
}

QVariant ZMSupplementalLogMatcher::valueForKey(const Carriers &carriers, const QString &key, qint64 time, size_t later)
{
    const Times &times = carriers.times;
    if (later < times.size() && times[later] == time)
        return carriers.value(later);
    const bool hasLater = later < times.size();
    const bool hasEarlier = later > 0;
    if (hasEarlier && hasLater) {
        const size_t a = later - 1;
        const size_t b = later;
        const qint64 span = times[b] - times[a];
        const qint64 offset = time - times[a];
        if (span >= kMaximumSpanMSecs)
            return {};
        if (span < kBlendSpanMSecs)
            return blend(key, carriers.value(a), carriers.value(b), double(offset) / double(span));
        return carriers.value(times[b] - time > offset ? a : b);
    }
    // A carrying reading on one side only: the value it gives holds within 12 hours.
    const size_t only = hasLater ? later : later - 1;
    if (std::abs(times[only] - time) >= kMaximumSpanMSecs)
        return {};
    return carriers.value(only);
}
