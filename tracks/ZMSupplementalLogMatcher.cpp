#include "tracks/ZMSupplementalLogMatcher.h"

#include "model/ZMTrackPointKeys.h"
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

// A reading as a map, without a copy when it is one.
const QVariantMap &readingMap(const QVariant &point, QVariantMap &converted)
{
    if (point.metaType() == QMetaType::fromType<QVariantMap>())
        return *static_cast<const QVariantMap *>(point.constData());
    converted = point.toMap();
    return converted;
}

// A time in milliseconds since the epoch; nothing unless it is a valid date.
std::optional<qint64> timeValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDateTime>()) {
        const auto *time = static_cast<const QDateTime *>(value.constData());
        return time->isValid() ? std::optional<qint64>(time->toMSecsSinceEpoch()) : std::nullopt;
    }
    const QDateTime time = value.toDateTime();
    return time.isValid() ? std::optional<qint64>(time.toMSecsSinceEpoch()) : std::nullopt;
}

} // namespace

ZMSupplementalLogMatcher::ZMSupplementalLogMatcher(const QVariantList &logs, const std::function<bool()> &cancelled)
{
    for (const QVariant &item : logs) {
        if (cancelled && cancelled())
            break;
        const QVariantMap log = item.toMap();
        Log prepared;
        // A log none of whose readings has a time has nothing to give.
        if (!prepare(log.value(K::points).toList(), &prepared))
            continue;
        const QDateTime begin = log.value(K::beginDate).toDateTime();
        const QDateTime end = log.value(K::endDate).toDateTime();
        prepared.begin = begin.isValid() ? begin.toMSecsSinceEpoch() : prepared.times->front();
        prepared.end = end.isValid() ? end.toMSecsSinceEpoch() : prepared.times->back();
        m_logs.push_back(std::move(prepared));
    }
    std::stable_sort(m_logs.begin(), m_logs.end(), [](const Log &a, const Log &b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
}

// Finds the carriers of a reading's keys: readings mostly have the same keys as the one before,
// so a key is looked up only where it differs from the previous reading's key at its place.
class ZMSupplementalLogMatcher::KeyCache
{
public:
    explicit KeyCache(Log *log) : m_log(log) {}

    void nextReading() { m_position = 0; }
    // The carriers of `key`, made when new.
    size_t carriersFor(const QString &key)
    {
        const qsizetype position = m_position++;
        if (position < m_recent.size() && sameKey(m_recent[position].first, key))
            return m_recent[position].second;
        size_t index;
        const auto found = m_log->carrierIndex.constFind(key);
        if (found != m_log->carrierIndex.cend()) {
            index = *found;
        } else {
            index = m_log->carriers.size();
            m_log->carrierIndex.insert(key, index);
            m_log->carriers.emplace_back();
        }
        if (position < m_recent.size())
            m_recent[position] = {key, index};
        else
            m_recent.append({key, index});
        return index;
    }

private:
    static bool sameKey(const QString &a, const QString &b)
    {
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    }
    Log *m_log;
    qsizetype m_position = 0;
    QVarLengthArray<std::pair<QString, size_t>, 16> m_recent;
};

inline void ZMSupplementalLogMatcher::Carriers::appendValue(const QVariant &value)
{
    if (const std::optional<double> number = zm_finiteNumber(value)) {
        numbers.push_back(*number);
        if (!others.empty())
            others.emplace_back();
    } else {
        // The readings before were numbers (an invalid value marks a number).
        others.resize(numbers.size());
        numbers.push_back(0);
        others.push_back(value);
    }
}

bool ZMSupplementalLogMatcher::prepare(const QVariantList &points, Log *log)
{
    switch (prepareInOrder(points, log)) {
    case Outcome::Prepared:
        return true;
    case Outcome::NoTimes:
        return false;
    case Outcome::OutOfOrder:
        break;
    }
    *log = Log();
    return prepareSorting(points, log);
}

ZMSupplementalLogMatcher::Outcome ZMSupplementalLogMatcher::prepareInOrder(const QVariantList &points, Log *log)
{
    const size_t count = size_t(points.size());
    auto times = std::make_shared<Times>();
    qint64 *logTimes = times->allocate(count);
    size_t timedCount = 0;
    // Room for a key's values: with `carried` of them in the first `seen` readings, about as
    // many in the proportion of the `remaining` ones (so that a buffer grows once or twice, and
    // is seldom much larger than its values).
    const auto roomFor = [](size_t carried, size_t seen, size_t remaining) {
        const double share = seen > 0 ? double(carried) / double(seen) : 0.0;
        return carried + std::min(remaining, size_t(share * double(remaining) * 1.125) + 64);
    };
    // The keys' own times. A key without them (null) has been carried by every timed reading so
    // far, and gets its own only when a reading lacks it.
    std::vector<std::shared_ptr<Times>> ownTimes;
    std::vector<qint64 *> carrierTimes;
    std::vector<size_t> ownRoom;
    const auto ownTimesFor = [&](size_t c, size_t seen, size_t remaining) {
        Carriers &carriers = log->carriers[c];
        const size_t carried = carriers.numbers.size(); // the first timed readings'
        ownTimes[c] = std::make_shared<Times>();
        ownRoom[c] = roomFor(carried, seen, remaining);
        carrierTimes[c] = ownTimes[c]->allocate(ownRoom[c]);
        carrierTimes[c] = std::copy(logTimes, logTimes + carried, carrierTimes[c]);
    };
    KeyCache cache(log);
    QVariantMap converted;
    struct Carried
    {
        size_t carriers;
        const QVariant *value;
    };
    QVarLengthArray<Carried, 16> carried;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QVariantMap &reading = readingMap(points.at(i), converted);
        std::optional<qint64> time;
        carried.clear();
        cache.nextReading();
        for (auto it = reading.cbegin(); it != reading.cend(); ++it) {
            if (it.key() == K::timestamp)
                time = timeValue(*it);
            else if (it->isValid() && !it->isNull())
                carried.append({cache.carriersFor(it.key()), &*it});
        }
        const size_t seen = size_t(i);           // readings before this one
        const size_t remaining = count - seen;   // this one and those after it
        for (size_t c = ownTimes.size(); c < log->carriers.size(); ++c) { // keys seen first here
            ownTimes.emplace_back();
            carrierTimes.push_back(nullptr);
            ownRoom.push_back(0);
        }
        if (!time)
            continue;
        if (timedCount > 0 && *time <= logTimes[timedCount - 1]) {
            *log = Log();
            return Outcome::OutOfOrder;
        }
        logTimes[timedCount] = *time;
        for (const Carried &c : carried) {
            Carriers &carriers = log->carriers[c.carriers];
            const size_t values = carriers.numbers.size();
            if (values == carriers.numbers.capacity())
                carriers.numbers.reserve(roomFor(values, seen, remaining));
            if (!ownTimes[c.carriers] && values != timedCount)
                ownTimesFor(c.carriers, seen, remaining);
            if (ownTimes[c.carriers]) {
                if (values == ownRoom[c.carriers]) {
                    ownRoom[c.carriers] = roomFor(values, seen, remaining);
                    carrierTimes[c.carriers] = ownTimes[c.carriers]->reallocate(ownRoom[c.carriers], values) + values;
                }
                *carrierTimes[c.carriers]++ = *time;
            }
            carriers.appendValue(*c.value);
        }
        ++timedCount;
        // A key this reading lacks no longer goes with the log's times.
        for (size_t c = 0; c < log->carriers.size(); ++c)
            if (!ownTimes[c] && log->carriers[c].numbers.size() != timedCount)
                ownTimesFor(c, seen + 1, remaining - 1);
    }
    if (timedCount == 0)
        return Outcome::NoTimes;
    times->finish(timedCount);
    for (size_t c = 0; c < log->carriers.size(); ++c) {
        Carriers &carriers = log->carriers[c];
        if (!ownTimes[c] && carriers.numbers.size() != timedCount) // seen last in readings without a time
            ownTimesFor(c, count, 0);
        if (ownTimes[c]) {
            ownTimes[c]->finish(carriers.numbers.size());
            carriers.times = std::move(ownTimes[c]);
        } else {
            carriers.times = times;
        }
        if (carriers.numbers.size() < carriers.numbers.capacity() / 2)
            carriers.numbers.shrink_to_fit();
        carriers.others.shrink_to_fit();
    }
    log->times = std::move(times);
    return Outcome::Prepared;
}

bool ZMSupplementalLogMatcher::prepareSorting(const QVariantList &points, Log *log)
{
    // First the readings' times and how many values each key has at most; then, with the
    // readings sorted and one per time, their values straight into their keys' carriers.
    auto times = std::make_shared<Times>();
    qint64 *written = times->allocate(size_t(points.size()));
    size_t timedCount = 0;
    std::vector<qsizetype> orders; // where each timed reading is in `points`
    orders.reserve(size_t(points.size()));
    std::vector<size_t> capacities;
    KeyCache cache(log);
    QVariantMap converted;
    QVarLengthArray<size_t, 16> readingKeys;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QVariantMap &reading = readingMap(points.at(i), converted);
        std::optional<qint64> time;
        readingKeys.clear();
        cache.nextReading();
        for (auto it = reading.cbegin(); it != reading.cend(); ++it) {
            if (it.key() == K::timestamp)
                time = timeValue(*it);
            else if (it->isValid() && !it->isNull())
                readingKeys.append(cache.carriersFor(it.key()));
        }
        if (!time)
            continue;
        orders.push_back(i);
        written[timedCount++] = *time;
        for (const size_t index : readingKeys) {
            if (index >= capacities.size())
                capacities.resize(index + 1);
            ++capacities[index];
        }
    }
    if (timedCount == 0)
        return false;
    // Sorted by time (stable); of equal times the first.
    struct Timed
    {
        qint64 time;
        qsizetype order;
    };
    std::vector<Timed> timed(timedCount);
    for (size_t k = 0; k < timedCount; ++k)
        timed[k] = {written[k], orders[k]};
    std::stable_sort(timed.begin(), timed.end(), [](const Timed &a, const Timed &b) { return a.time < b.time; });
    timed.erase(std::unique(timed.begin(), timed.end(), [](const Timed &a, const Timed &b) { return a.time == b.time; }),
                timed.end());
    const size_t keptCount = timed.size();
    for (size_t k = 0; k < keptCount; ++k) {
        written[k] = timed[k].time;
        orders[k] = timed[k].order;
    }
    times->finish(keptCount);

    // A key that every reading carries has the log's times; the others get their own.
    const size_t carrierCount = log->carriers.size();
    capacities.resize(carrierCount);
    std::vector<std::shared_ptr<Times>> ownTimes(carrierCount);
    std::vector<qint64 *> carrierTimes(carrierCount, nullptr);
    for (size_t c = 0; c < carrierCount; ++c) {
        log->carriers[c].numbers.reserve(capacities[c]);
        if (capacities[c] == timedCount && keptCount == timedCount)
            continue;
        ownTimes[c] = std::make_shared<Times>();
        carrierTimes[c] = ownTimes[c]->allocate(capacities[c]);
    }
    for (size_t k = 0; k < keptCount; ++k) {
        const QVariantMap &reading = readingMap(points.at(orders[k]), converted);
        const qint64 time = written[k];
        cache.nextReading();
        for (auto it = reading.cbegin(); it != reading.cend(); ++it) {
            if (it.key() == K::timestamp || !it->isValid() || it->isNull())
                continue;
            const size_t index = cache.carriersFor(it.key());
            if (carrierTimes[index])
                *carrierTimes[index]++ = time;
            log->carriers[index].appendValue(*it);
        }
    }
    for (size_t c = 0; c < carrierCount; ++c) {
        Carriers &carriers = log->carriers[c];
        if (ownTimes[c]) {
            ownTimes[c]->finish(carriers.numbers.size());
            carriers.times = std::move(ownTimes[c]);
        } else {
            carriers.times = times;
        }
        carriers.others.shrink_to_fit();
    }
    log->times = std::move(times);
    return true;
}

ZMSupplementalLogMatcher::Times::Level ZMSupplementalLogMatcher::Times::makeLevel(size_t size)
{
    Level level;
    level.size = size;
    level.buffer = std::make_unique_for_overwrite<qint64[]>(size + kFanout);
    const auto address = reinterpret_cast<std::uintptr_t>(level.buffer.get());
    level.offset = (kFanout - (address / sizeof(qint64)) % kFanout) % kFanout;
    return level;
}

qint64 *ZMSupplementalLogMatcher::Times::allocate(size_t capacity)
{
    m_levels.clear();
    m_levels.push_back(makeLevel(capacity));
    return m_levels.front().data();
}

qint64 *ZMSupplementalLogMatcher::Times::reallocate(size_t capacity, size_t count)
{
    Level level = makeLevel(capacity);
    if (!m_levels.empty())
        std::copy(m_levels.front().data(), m_levels.front().data() + std::min(count, capacity), level.data());
    m_levels.clear();
    m_levels.push_back(std::move(level));
    return m_levels.front().data();
}

void ZMSupplementalLogMatcher::Times::finish(size_t count)
{
    if (m_levels.empty())
        return;
    Level &times = m_levels.front();
    count = std::min(count, times.size);
    // Room mostly left unused (a key that few readings carry) is given back.
    if (count < times.size / 2) {
        Level kept = makeLevel(count);
        std::copy(times.data(), times.data() + count, kept.data());
        times = std::move(kept);
    }
    times.size = count;
    while (m_levels.back().size > kFanout) {
        Level level = makeLevel((m_levels.back().size + kFanout - 1) / kFanout);
        const qint64 *below = m_levels.back().data();
        for (size_t i = 0; i < level.size; ++i)
            level.data()[i] = below[i * kFanout];
        m_levels.push_back(std::move(level));
    }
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
    if (!log || log->times->empty())
        return values;
    // After the last reading nothing is known.
    const Times &times = *log->times;
    if (time > times.back())
        return values;
    // The searches of the log and of every key are started together (their reads from memory
    // overlap), then finished.
    QVarLengthArray<const Times *, 16> lists{&times};
    QVarLengthArray<const QString *, 16> keys{nullptr};
    QVarLengthArray<const Carriers *, 16> carriers{nullptr};
    for (const QString &key : valueKeys) {
        const auto found = log->carrierIndex.constFind(key);
        if (found == log->carrierIndex.constEnd())
            continue;
        const Carriers &carrying = log->carriers[*found];
        if (carrying.times->empty())
            continue;
        lists.append(carrying.times.get());
        keys.append(&key);
        carriers.append(&carrying);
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
        const size_t later = carriers[i]->times->lowerBound(time, searches[i]);
        const QVariant value = valueForKey(*carriers[i], *keys[i], time, later);
        if (value.isValid())
            values.insert(*keys[i], value);
    }
    return values;
}

QVariant ZMSupplementalLogMatcher::valueForKey(const Carriers &carriers, const QString &key, qint64 time, size_t later)
{
    const Times &times = *carriers.times;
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
