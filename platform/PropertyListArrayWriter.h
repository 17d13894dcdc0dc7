#pragma once
// PropertyList::DictionaryArrayWriter: an array of small dictionaries of scalars in the binary
// form, byte for byte as PropertyList::write() writes the same QVariantList of QVariantMaps,
// without building them: for long lists such as track points.
//
// The producer gives the dictionaries in order, each as its entries in ascending key order (the
// order of QVariantMap) followed by endDictionary(). It is called twice (the first pass numbers
// and measures the objects, the second writes them into a buffer of the exact size) and must give
// the same dictionaries both times.

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace PropertyList {

class DictionaryArrayWriter
{
public:
    using Producer = std::function<void(DictionaryArrayWriter &)>;
    // The bytes, or empty with `error` set (a date out of range, keys out of order, a producer
    // that gave something else the second time).
    static QByteArray write(const Producer &produce, Error *error = nullptr);

    void addReal(const QString &key, double value);
    void addInteger(const QString &key, qint64 value);
    void addDate(const QString &key, qint64 msecsSinceEpoch);
    void addString(const QString &key, const QString &value);
    void endDictionary();

    ~DictionaryArrayWriter();

private:
    DictionaryArrayWriter();
    struct State;
    std::unique_ptr<State> d;
};

} // namespace PropertyList
