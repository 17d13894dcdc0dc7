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
    struct Log
    {
        qint64 begin = 0;
        qint64 end = 0;
        std::vector<qint64> times;
        QList<QVariantMap> readings;
        // For each key, the indexes of the readings that carry a value for it, in time order.
        QHash<QString, std::vector<int>> carriers;
    };
    const Log *logForTime(qint64 time) const;
    static QVariant valueForKey(const Log &log, const QString &key, qint64 time);

    std::vector<Log> m_logs;
};
