#pragma once
// ZMTrackPoints: the points of one track segment as the program holds them, one column per key
// that the points carry (a few bytes a value) instead of a dictionary per point (over a kilobyte).
// A long logger track of millions of points fits in memory this way; the stored form (a binary
// property list of point dictionaries) is unchanged and read straight into the columns.
//
// Values keep their kind: numbers (double), integers (qint64), booleans, dates (kept to the
// millisecond and given back in UTC) and texts each have a compact column; a key whose values are
// of mixed or other kinds (a null marker, an int, a list) keeps them as they were given. A point
// that lacks a key has no value under it, as its dictionary had none.
//
// Copies share the columns (the points never change once made). Any thread.

#include "platform/Error.h"

#include <QByteArray>
#include <QSet>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <limits>
#include <memory>
#include <optional>

class ZMTrackPoints
{
public:
    // The time of a point without a valid "timestamp" date.
    static constexpr qint64 NoTime = std::numeric_limits<qint64>::min();

    ZMTrackPoints();

    // The points of a list of point dictionaries, in the list's order; an element that is not a
    // dictionary counts as one without keys.
    static ZMTrackPoints fromList(const QVariantList &points);
    // The points of a segment's stored form (a binary or XML property list of point
    // dictionaries); nothing, with the reason in `error`, when the bytes hold no such list.
    static std::optional<ZMTrackPoints> fromStoredData(const QByteArray &data, Error *error = nullptr);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }

    // Point `i`'s "timestamp" in ms since 1970, or NoTime.
    qint64 msecs(qsizetype i) const { return m_times[i]; }
    // The same for every point, `size()` values.
    const qint64 *msecsData() const { return m_times; }
    // Every point has a time and none is earlier than the one before it.
    bool timesOrdered() const;
    // Point `i`'s "timestamp" as stored (an invalid QDateTime without one).
    QDateTime timestamp(qsizetype i) const;

    // The keys some point carries, sorted; a key's column is its place in this list.
    QStringList keys() const;
    // The keys that some of the first `count` points carry.
    QSet<QString> keysOfFirst(qsizetype count) const;
    // The column of `key`, or -1 when no point carries it.
    int column(const QString &key) const;
    // Whether point `i` carries the key of `column`.
    bool has(qsizetype i, int column) const;
    // Point `i`'s value under the key of `column` (an invalid QVariant when it lacks it).
    QVariant value(qsizetype i, int column) const;
    // The value as a double when it is a finite number (see zm_finiteNumber).
    std::optional<double> finiteNumber(qsizetype i, int column) const;
    // Asks the processor to fetch point `i`'s values under `columns` (`count` of them; -1 for a
    // key no point carries) ahead of their use: a match reads a few values of one point at a
    // random place in a long segment, and fetching them together waits for memory once.
    void prefetch(qsizetype i, const int *columns, qsizetype count) const;
    // The values of `column`, `size()` of them, when the column holds only numbers (doubles;
    // a point without the key has 0 there: ask has()); nullptr for a column of other values.
    const double *reals(int column) const;

    // Point `i` as the dictionary it was read from.
    QVariantMap point(qsizetype i) const;
    // Every point as a dictionary (built anew at every call: for short lists and for callers
    // that hand points on as dictionaries).
    QVariantList toList() const;

    // The memory the columns' arrays take (bytes; texts' characters not counted).
    qsizetype memoryUsage() const;

    // The points' stored form (the binary property list of their dictionaries, in this order,
    // byte for byte as PropertyList::write() writes toList()) as a value made on demand
    // (OnDemandValue): made only when it is read or saved, from these points. Invalid when the
    // points hold what that writer doesn't take (booleans, a key with values of several kinds,
    // other kinds of value) or a date the stored form can't hold.
    QVariant storedValue() const;
    // The points a value of storedValue() is made from; nothing for any other value.
    static std::optional<ZMTrackPoints> fromStoredValue(const QVariant &value);

    struct Data;
    class Builder;

private:
    friend class ZMTrackPointsColumnsBuilder;
    struct StoredForm;
    explicit ZMTrackPoints(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> d;
    const qint64 *m_times = nullptr;
    int m_timestampColumn = -1;
};

// Builds the points straight from their values, one point after another: each point's values
// in ascending key order (the order of a QVariantMap), then endPoint(). The same points as
// fromList() makes of the same dictionaries (integers as qint64). A key is best given by the same
// QString every time.
class ZMTrackPointsBuilder
{
public:
    // `expectedCount`: the number of points, as far as known (room is made for them).
    explicit ZMTrackPointsBuilder(qsizetype expectedCount);
    ~ZMTrackPointsBuilder();
    ZMTrackPointsBuilder(const ZMTrackPointsBuilder &) = delete;
    ZMTrackPointsBuilder &operator=(const ZMTrackPointsBuilder &) = delete;

    void addReal(const QString &key, double value);
    void addInteger(const QString &key, qint64 value);
    // `msecsSinceEpoch`: the time in ms since 1970 (UTC).
    void addDate(const QString &key, qint64 msecsSinceEpoch);
    void addString(const QString &key, const QString &value);
    void endPoint();
    // The points; the builder is empty afterwards.
    ZMTrackPoints finish();

private:
    std::unique_ptr<ZMTrackPoints::Builder> d;
};

// Builds the points column by column, for a caller that has every point at hand and fills them on
// several threads: the columns are added first, then each point's slot of each column is written
// (from any thread, each slot by one thread), then finish(). The same points as ZMTrackPointsBuilder
// makes of the same values, given point by point.
class ZMTrackPointsColumnsBuilder
{
public:
    enum class ValueKind { Real, Integer, Date, Text };

    explicit ZMTrackPointsColumnsBuilder(qsizetype count);
    ~ZMTrackPointsColumnsBuilder();
    ZMTrackPointsColumnsBuilder(const ZMTrackPointsColumnsBuilder &) = delete;
    ZMTrackPointsColumnsBuilder &operator=(const ZMTrackPointsColumnsBuilder &) = delete;

    // Adds the column of `key` (each key once) and gives its number. `everyPoint`: every point
    // carries the key; else only the points marked with setPresent() do (none: no column).
    int addColumn(const QString &key, ValueKind kind, bool everyPoint);
    // A column's slots, one a point, written in place: numbers, integers and dates (ms since
    // 1970), each slot written once, also for a point that lacks the key (0, 0 and NoTime
    // there); and texts (empty unless written).
    double *reals(int column);
    qint64 *integers(int column);
    QString *texts(int column);
    // Point `i` carries the key of `column` (any thread).
    void setPresent(int column, qsizetype i);
    // The points; the builder is empty afterwards.
    ZMTrackPoints finish();

private:
    std::shared_ptr<ZMTrackPoints::Data> d;
};
