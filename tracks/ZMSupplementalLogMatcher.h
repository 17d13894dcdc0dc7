#pragma once
// The readings of weather and dive logs taken for a photo by its time. The logs (dictionaries of
// ZMSupplementalLogParser's form, or GPX logs with the same keys) are prepared once: readings
// with a time, sorted, one per time; each log with its begin and end; the logs sorted by begin,
// then end. Afterwards the matcher is only read, from any thread.
//
// For a photo at T the log that covers T is chosen (the shortest of those that do; failing
// that, within five minutes of T). No values when T lies after the log's last reading or when
// the readings around T are 12 hours or more apart. Then each value key is taken from the
// readings that carry it, around T: a reading at T gives its value; readings less than 240
// seconds apart are blended linearly (the fraction kept within 0..1; longitude and heading go
// the short way round; text is never blended); farther apart the nearer one counts (a tie takes
// the later); with a carrying reading on one side only, that one counts within 12 hours. A key
// that no reading of the log carries gets no value, so the photo keeps its own.

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class ZMSupplementalLogMatcher
{
public:
    // `cancelled` is asked between logs; a cancelled preparation keeps what it had.
    explicit ZMSupplementalLogMatcher(const QVariantList &logs, const std::function<bool()> &cancelled = {});

    qsizetype logCount() const { return qsizetype(m_logs.size()); }

    // The values for a photo taken at `time`: value key -> number (double) or text. A key left
    // out leaves the photo's attribute as it is.
    QVariantMap valuesForTime(const QDateTime &time, const QSet<QString> &valueKeys) const;

    static constexpr qint64 kWindowMSecs = 5 * 60 * 1000;
    static constexpr qint64 kMaximumSpanMSecs = 43200 * 1000LL;
    static constexpr qint64 kBlendSpanMSecs = 240 * 1000;

private:
    // Sorted times with levels above them: each level holds every 8th time of the one below and
    // starts on a cache line, so that a search reads one line per level and the upper levels stay
    // in the cache. A search is started (down to the line of the lowest level, which is fetched
    // meanwhile) and finished apart, so that several searches wait for memory together.
    class Times
    {
    public:
        // Room for up to `capacity` times, to be written in order before finish().
        qint64 *allocate(size_t capacity);
        // More room, keeping the first `count` times written.
        qint64 *reallocate(size_t capacity, size_t count);
        // Keeps the first `count` times written and builds the levels above them.
        void finish(size_t count);
        size_t size() const { return m_levels.empty() ? 0 : m_levels.front().size; }
        bool empty() const { return size() == 0; }
        qint64 operator[](size_t i) const { return m_levels.front().data()[i]; }
        qint64 front() const { return (*this)[0]; }
        qint64 back() const { return (*this)[size() - 1]; }

        // The run of times that holds the answer; its line is being fetched.
        struct Search
        {
            size_t from = 0, to = 0;
        };
        // Starts a search for `time` in each of `count` lists, all of them a level at a time, so
        // that their reads from memory overlap.
        static void startSearches(const Times *const *lists, Search *searches, size_t count, qint64 time);
        // The index of the first time at or after `time` (size() when there is none).
        size_t lowerBound(qint64 time, const Search &search) const;

    private:
        static constexpr size_t kFanout = 8; // times in a cache line
        struct Level
        {
            std::unique_ptr<qint64[]> buffer; // the times from `offset` on, which is on a line boundary
            size_t offset = 0;
            size_t size = 0;
            qint64 *data() const { return buffer.get() + offset; }
        };
        static Level makeLevel(size_t size);
        std::vector<Level> m_levels; // [0]: every time
    };
    // The readings that carry a value for one key: their times and values, numbers apart from
    // the rest (texts, numbers that aren't finite), which are rare.
    struct Carriers
    {
        std::shared_ptr<const Times> times; // the log's own when every reading carries the key
        std::vector<double> numbers;
        std::vector<QVariant> others; // empty, or a value for every reading (invalid: a number)
        QVariant value(size_t i) const
        {
            return others.empty() || !others[i].isValid() ? QVariant(numbers[i]) : others[i];
        }
        // Adds the value of the next carrying reading (its time is written apart).
        void appendValue(const QVariant &value);
    };
    struct Log
    {
        qint64 begin = 0;
        qint64 end = 0;
        std::shared_ptr<const Times> times;
        QHash<QString, size_t> carrierIndex; // key -> carriers
        std::vector<Carriers> carriers;
    };
    class KeyCache;
    // Makes the prepared form of one log's readings; false when none of them has a time.
    static bool prepare(const QVariantList &points, Log *log);
    enum class Outcome { Prepared, NoTimes, OutOfOrder };
    // One pass, for readings already in time order (the usual case); OutOfOrder at the first
    // reading that isn't later than the one before.
    static Outcome prepareInOrder(const QVariantList &points, Log *log);
    // Any readings: their times first, then sorted, one per time, their values.
    static bool prepareSorting(const QVariantList &points, Log *log);
    const Log *logForTime(qint64 time) const;
    // The value of the key at `time` given the first carrying reading at or after it.
    static QVariant valueForKey(const Carriers &carriers, const QString &key, qint64 time, size_t later);

    std::vector<Log> m_logs;
};
