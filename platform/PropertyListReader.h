#pragma once
// The property-list readers behind PropertyList::read: binary ("bplist00") and XML, both our own,
// so that no bytes from a file ever reach a library that asserts on malformed input. Each checks
// every offset, size and reference against the data before using it; anything malformed gives an
// invalid QVariant and a one-line reason in `problem`.
//
// Value mapping as in PropertyList.h; UIDs come back as {"CF$UID": n}.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace PropertyListReader {

// Nesting deeper than this is refused; no real property list comes close.
constexpr int MaximumDepth = 512;

QVariant readBinary(const QByteArray &bytes, QString *problem);
// Makes every check readBinary makes without building the values: an empty value of the root's
// type (invalid, with the reason in `problem`, where readBinary would fail).
QVariant checkBinary(const QByteArray &bytes, QString *problem);
QVariant readXml(const QByteArray &bytes, QString *problem);

// A binary list whose root is an array of dictionaries (such as a track's points), read entry by
// entry without building a dictionary per element: for lists too long to hold as dictionaries.
// Keys reach the visitor as the same QString for every use of the same stored key, and so do
// repeated string values. The checks are those of readBinary.
class DictionaryArrayVisitor
{
public:
    virtual ~DictionaryArrayVisitor() = default;
    // Before the first element: how many there are.
    virtual void begin(qsizetype count) = 0;
    // One entry of the current dictionary, in stored order.
    virtual void entry(const QString &key, const QVariant &value) = 0;
    // A real or a date entry (the bulk of a track's values), handed over without building a
    // QVariant: by default as entry() would get it (a date in UTC, to the millisecond).
    virtual void realEntry(const QString &key, double value) { entry(key, value); }
    virtual void dateEntry(const QString &key, qint64 msecsSinceEpoch)
    {
        entry(key, QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC));
    }
    virtual void endDictionary() = 0;
};
enum class DictionaryArrayRead {
    Read,               // every element went to the visitor
    NotDictionaryArray, // a sound list of another shape (the visitor may have seen some of it)
    Malformed,          // not a property list: `problem` says why
};
DictionaryArrayRead readBinaryDictionaryArray(const QByteArray &bytes, DictionaryArrayVisitor *visitor,
                                              QString *problem);

} // namespace PropertyListReader
