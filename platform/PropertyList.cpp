#include "platform/PropertyList.h"
#include "platform/Memory.h"
#include "platform/ParallelChunks.h"
#include "platform/PropertyListArrayWriter.h"
#include "platform/PropertyListReader.h"
#include "platform/RegularFile.h"

#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include "platform/SaveFile.h"

#include <QDateTime>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QTimeZone>
#include <QUuid>

#include <plist/plist.h>

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Nesting deeper than this is refused both ways.
using PropertyListReader::MaximumDepth;

// Seconds between 1970-01-01 and 2001-01-01 (the property-list reference date).
constexpr qint64 ReferenceDateOffsetMs = 978307200LL * 1000;
// Dates stored as seconds (a double) come back to the millisecond this far from the reference date
// either way, some 31,000 years; further, a double no longer gives every millisecond back.
constexpr qint64 MaximumDateMs = qint64(1000000000000000);

struct PlistDeleter
{
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Error readError(const QString &detail)
{
    return Error(PropertyList::ErrorDomain, PropertyList::ReadError,
                 QStringLiteral("The data is not a valid property list."), detail);
}

Error writeError(const QString &detail)
{
    return Error(PropertyList::ErrorDomain, PropertyList::WriteError,
                 QStringLiteral("The value can't be stored in a property list."), detail);
}

// State of one conversion from QVariant.
struct WriteContext
{
    bool wholeSecondDates = false; // XML dates carry whole seconds: floor them here
    QString problem;
    // XML dates the library can't hold: the marker strings standing in for them are this text
    // followed by their index here, which gives the date's text.
    QString dateMarker;
    QByteArrayList datesByMarker;
};

// The stored seconds since the reference date of a date given in milliseconds since 1970 (whole
// seconds, rounded down, when `wholeSeconds`); false for a date too far off to come back to the
// millisecond (see PropertyList::canHoldDate).
bool dateSeconds(qint64 msecsSinceEpoch, bool wholeSeconds, double *seconds)
{
    if (!PropertyList::canHoldDate(msecsSinceEpoch))
        return false;
    qint64 ms = msecsSinceEpoch - ReferenceDateOffsetMs;
    if (wholeSeconds)
        ms = (ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000)) * 1000;
    *seconds = double(ms) / 1000.0;
    return true;
}

// What a QVariant is as a property-list value.
enum class Kind { Invalid, Bool, Integer, Real, String, Data, Date, Array, Dict, UID };

// Classifies `value`. For Integer and UID `*number` receives the value, for Date `*seconds` the
// seconds since the reference date. Invalid (with context->problem set) for what can't be stored.
Kind classify(const QVariant &value, int depth, WriteContext *context, qint64 *number, double *seconds)
{
    QString *problem = &context->problem;
    if (depth > MaximumDepth) {
        *problem = QStringLiteral("The value is nested too deeply.");
        return Kind::Invalid;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        *number = value.toLongLong();
        return Kind::Integer;
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        if (v > qulonglong(std::numeric_limits<qint64>::max())) {
            *problem = QStringLiteral("The integer %1 is too large.").arg(v);
            return Kind::Invalid;
        }
        *number = qint64(v);
        return Kind::Integer;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QByteArray:
        return Kind::Data;
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) {
            *problem = QStringLiteral("The date is not valid.");
            return Kind::Invalid;
        }
        if (!dateSeconds(date.toMSecsSinceEpoch(), context->wholeSecondDates, seconds)) {
            *problem = QStringLiteral("The date %1 is out of range.").arg(date.toString(Qt::ISODate));
            return Kind::Invalid;
        }
        return Kind::Date;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList:
        return Kind::Array;
    case QMetaType::QVariantMap: {
        // {"CF$UID": n} is the map form of a keyed-archive reference (see toVariant).
        const QVariantMap map = value.toMap();
        if (map.size() == 1 && map.contains(QStringLiteral("CF$UID"))) {
            const QVariant uid = map.value(QStringLiteral("CF$UID"));
            bool ok = false;
            const qint64 n = uid.toLongLong(&ok);
            if (ok && n >= 0 && uid.typeId() != QMetaType::QString) {
                *number = n;
                return Kind::UID;
            }
        }
        return Kind::Dict;
    }
    case QMetaType::QVariantHash:
        return Kind::Dict;
    default:
        break;
    }
    if (!value.isValid())
        *problem = QStringLiteral("A property list can't hold an empty value.");
    else
        *problem = QStringLiteral("A property list can't hold a value of type %1.")
                       .arg(QString::fromLatin1(value.metaType().name()));
    return Kind::Invalid;
}

QVariantList arrayItems(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArrayList) {
        QVariantList list;
        for (const QByteArray &b : value.value<QByteArrayList>())
            list.append(b);
        return list;
    }
    return value.toList(); // QVariantList, QStringList
}

QVariantMap dictItems(const QVariant &value)
{
    return value.toMap(); // QVariantMap, QVariantHash (sorted by key: stable output)
}

// --- Through libplist (XML output) --------------------------------------------------------

plist_t fromVariant(const QVariant &value, int depth, WriteContext *context)
{
    qint64 number = 0;
    double seconds = 0;
    switch (classify(value, depth, context, &number, &seconds)) {
    case Kind::Invalid:
        return nullptr;
    case Kind::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case Kind::Integer:
        return plist_new_uint(uint64_t(number));
    case Kind::Real:
        return plist_new_real(value.toDouble());
    case Kind::String:
        return plist_new_string(value.toString().toUtf8().constData());
    case Kind::Data: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case Kind::Date: {
        const qint64 ms = std::llround(seconds * 1000.0);
        const qint64 whole = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        if (whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())
            return plist_new_date(int32_t(whole), int32_t((ms - whole * 1000) * 1000));
        // The library keeps a date's seconds in 32 bits: a date further from 2001 goes in as a
        // marker string, replaced by the date in the text it writes.
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms + ReferenceDateOffsetMs, Qt::UTC);
        if (date.date().year() < 1 || date.date().year() > 9999) {
            context->problem = QStringLiteral("The date %1 can't be written as text.").arg(date.toMSecsSinceEpoch());
            return nullptr;
        }
        if (context->dateMarker.isEmpty())
            context->dateMarker = QStringLiteral("zm-date-%1-").arg(QUuid::createUuid().toString(QUuid::Id128));
        context->datesByMarker.append(date.toString(Qt::ISODate).toLatin1());
        return plist_new_string((context->dateMarker + QString::number(context->datesByMarker.size() - 1)).toUtf8().constData());
    }
    case Kind::UID:
        return plist_new_uid(uint64_t(number));
    case Kind::Array: {
        PlistPtr array(plist_new_array());
        for (const QVariant &item : arrayItems(value)) {
            plist_t node = fromVariant(item, depth + 1, context);
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node);
        }
        return array.release();
    }
    case Kind::Dict: {
        PlistPtr dict(plist_new_dict());
        const QVariantMap map = dictItems(value);
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t node = fromVariant(it.value(), depth + 1, context);
            if (!node) {
                context->problem = QStringLiteral("Key \"%1\": %2").arg(it.key(), context->problem);
                return nullptr;
            }
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node);
        }
        return dict.release();
    }
    }
    return nullptr;
}

// --- Binary writer ---------------------------------------------------------------------------
// The library's binary writer takes quadratic time on large arrays (a track log of 50,000 points
// took seconds), so binary output is written here. The format ("bplist00"):
//   header "bplist00" | objects | offset table | 32-byte trailer
//   object = marker byte (high nibble: kind, low nibble: size or 0xF + an integer object with
//   the size) + payload; 1-, 2- and 4-byte integers are unsigned, 8-byte ones signed; reals and
//   dates are big-endian doubles (dates: seconds since 2001-01-01 UTC); ASCII strings are bytes,
//   others UTF-16BE; arrays and dictionaries hold object references (dictionaries: all keys,
//   then all values); trailer = 6 unused bytes, offset size, reference size, object count, root
//   object, offset-table position (the last three as 8-byte big-endian integers).

int bytesFor(quint64 value)
{
    if (value <= 0xff)
        return 1;
    if (value <= 0xffff)
        return 2;
    if (value <= 0xffffffffULL)
        return 4;
    return 8;
}

int log2Size(int bytes)
{
    return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
}

// Each put* writes at `p` and returns the end of what it wrote; each *Size says how much that is.
char *putBigEndian(char *p, quint64 value, int size)
{
    switch (size) {
    case 1:
        *p = char(value);
        return p + 1;
    case 2:
        qToBigEndian(quint16(value), p);
        return p + 2;
    case 4:
        qToBigEndian(quint32(value), p);
        return p + 4;
    case 8:
        qToBigEndian(quint64(value), p);
        return p + 8;
    default:
        for (int i = size - 1; i >= 0; --i)
            *p++ = char((value >> (8 * i)) & 0xff);
        return p;
    }
}

int integerSize(qint64 value) { return 1 + (value < 0 ? 8 : bytesFor(quint64(value))); }

char *putInteger(char *p, qint64 value)
{
    const int size = value < 0 ? 8 : bytesFor(quint64(value));
    *p++ = char(0x10 | log2Size(size));
    return putBigEndian(p, quint64(value), size);
}

int markerSize(quint64 count) { return count < 15 ? 1 : 1 + integerSize(qint64(count)); }

char *putMarker(char *p, quint8 kind, quint64 count)
{
    if (count < 15) {
        *p++ = char(kind | count);
        return p;
    }
    *p++ = char(kind | 0x0f);
    return putInteger(p, qint64(count));
}

constexpr int DoubleSize = 9;

char *putDouble(char *p, quint8 marker, double value)
{
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    *p++ = char(marker);
    return putBigEndian(p, bits, 8);
}

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// ASCII text as bytes, other text as UTF-16 code units.
qsizetype stringSize(const QString &text, bool ascii)
{
    return markerSize(quint64(text.size())) + text.size() * (ascii ? 1 : 2);
}

char *putString(char *p, const QString &text, bool ascii)
{
    p = putMarker(p, ascii ? 0x50 : 0x60, quint64(text.size()));
    for (QChar c : text) {
        if (ascii)
            *p++ = char(c.unicode());
        else
            p = putBigEndian(p, c.unicode(), 2);
    }
    return p;
}

void appendBigEndian(QByteArray *out, quint64 value, int size)
{
    char bytes[8];
    out->append(bytes, putBigEndian(bytes, value, size) - bytes);
}

void appendInteger(QByteArray *out, qint64 value)
{
    char bytes[9];
    out->append(bytes, putInteger(bytes, value) - bytes);
}

void appendMarker(QByteArray *out, quint8 kind, quint64 count)
{
    char bytes[10];
    out->append(bytes, putMarker(bytes, kind, count) - bytes);
}

void appendDouble(QByteArray *out, quint8 marker, double value)
{
    char bytes[DoubleSize];
    out->append(bytes, putDouble(bytes, marker, value) - bytes);
}

class BinaryWriter
{
public:
    explicit BinaryWriter(WriteContext *context) : m_context(context) {}

    // Adds `value` (and everything in it); its object number, or -1 after an error.
    qint64 add(const QVariant &value, int depth);
    QByteArray finish(quint64 root) const;

private:
    struct Object
    {
        QByteArray encoded;          // scalars: the whole object
        quint8 container = 0;        // 0xA0 array, 0xD0 dictionary, 0 for scalars
        std::vector<quint64> refs;   // containers: members (dictionaries: keys, then values)
    };

    quint64 addString(const QString &text);

    WriteContext *m_context;
    std::vector<Object> m_objects;
    QHash<QString, quint64> m_strings; // keys repeat in every point of a track: store them once
};

quint64 BinaryWriter::addString(const QString &text)
{
    auto it = m_strings.constFind(text);
    if (it != m_strings.cend())
        return it.value();
    Object object;
    const bool ascii = isAscii(text);
    object.encoded.resize(stringSize(text, ascii));
    putString(object.encoded.data(), text, ascii);
    m_objects.push_back(std::move(object));
    const quint64 index = m_objects.size() - 1;
    m_strings.insert(text, index);
    return index;
}

qint64 BinaryWriter::add(const QVariant &value, int depth)
{
    qint64 number = 0;
    double seconds = 0;
    const Kind kind = classify(value, depth, m_context, &number, &seconds);
    if (kind == Kind::Invalid)
        return -1;
    if (kind == Kind::String)
        return qint64(addString(value.toString()));

    const quint64 index = m_objects.size();
    m_objects.emplace_back();
    switch (kind) {
    case Kind::Bool:
        m_objects[index].encoded.append(char(value.toBool() ? 0x09 : 0x08));
        break;
    case Kind::Integer:
        appendInteger(&m_objects[index].encoded, number);
        break;
    case Kind::Real:
        appendDouble(&m_objects[index].encoded, 0x23, value.toDouble());
        break;
    case Kind::Date:
        appendDouble(&m_objects[index].encoded, 0x33, seconds);
        break;
    case Kind::Data: {
        const QByteArray bytes = value.toByteArray();
        appendMarker(&m_objects[index].encoded, 0x40, quint64(bytes.size()));
        m_objects[index].encoded.append(bytes);
        break;
    }
    case Kind::UID: {
        const int size = bytesFor(quint64(number));
        m_objects[index].encoded.append(char(0x80 | (size - 1)));
        appendBigEndian(&m_objects[index].encoded, quint64(number), size);
        break;
    }
    case Kind::Array: {
        std::vector<quint64> refs;
        const QVariantList items = arrayItems(value);
        refs.reserve(size_t(items.size()));
        for (const QVariant &item : items) {
            const qint64 ref = add(item, depth + 1);
            if (ref < 0)
                return -1;
            refs.push_back(quint64(ref));
        }
        m_objects[index].container = 0xA0;
        m_objects[index].refs = std::move(refs);
        break;
    }
    case Kind::Dict: {
        const QVariantMap map = dictItems(value);
        std::vector<quint64> keys, values;
        keys.reserve(size_t(map.size()));
        values.reserve(size_t(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            keys.push_back(addString(it.key()));
            const qint64 ref = add(it.value(), depth + 1);
            if (ref < 0) {
                m_context->problem = QStringLiteral("Key \"%1\": %2").arg(it.key(), m_context->problem);
                return -1;
            }
            values.push_back(quint64(ref));
        }
        keys.insert(keys.end(), values.begin(), values.end());
        m_objects[index].container = 0xD0;
        m_objects[index].refs = std::move(keys);
        break;
    }
    case Kind::Invalid:
    case Kind::String:
        break;
    }
    return qint64(index);
}

QByteArray BinaryWriter::finish(quint64 root) const
{
    const int refSize = bytesFor(m_objects.empty() ? 0 : m_objects.size() - 1);
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    offsets.reserve(m_objects.size());
    for (const Object &object : m_objects) {
        offsets.push_back(quint64(out.size()));
        if (!object.container) {
            out.append(object.encoded);
            continue;
        }
        const quint64 count = object.container == 0xD0 ? object.refs.size() / 2 : object.refs.size();
        appendMarker(&out, object.container, count);
        for (quint64 ref : object.refs)
            appendBigEndian(&out, ref, refSize);
    }
    const quint64 tableOffset = quint64(out.size());
    const int offsetSize = bytesFor(offsets.empty() ? 0 : offsets.back());
    for (quint64 offset : offsets)
        appendBigEndian(&out, offset, offsetSize);
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(refSize));
    appendBigEndian(&out, m_objects.size(), 8);
    appendBigEndian(&out, root, 8);
    appendBigEndian(&out, tableOffset, 8);
    return out;
}

} // namespace

namespace PropertyList {

bool canHoldDate(qint64 msecsSinceEpoch)
{
    return msecsSinceEpoch >= ReferenceDateOffsetMs - MaximumDateMs && msecsSinceEpoch <= ReferenceDateOffsetMs + MaximumDateMs;
}

QVariant read(const QByteArray &bytes, Error *error)
{
    if (bytes.isEmpty()) {
        Error::set(error, readError(QStringLiteral("The data is empty.")));
        return {};
    }
    if (bytes.size() > qsizetype(std::numeric_limits<uint32_t>::max())) {
        Error::set(error, readError(QStringLiteral("The data is too large.")));
        return {};
    }
    QString problem;
    QVariant value = bytes.startsWith("bplist00") ? PropertyListReader::readBinary(bytes, &problem)
                                                  : PropertyListReader::readXml(bytes, &problem);
    if (!problem.isEmpty()) {
        Error::set(error, readError(problem));
        return {};
    }
    return value;
}

int rootType(const QByteArray &bytes, Error *error)
{
    if (!bytes.startsWith("bplist00") || bytes.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        return read(bytes, error).typeId();
    QString problem;
    const QVariant root = PropertyListReader::checkBinary(bytes, &problem);
    if (!problem.isEmpty()) {
        Error::set(error, readError(problem));
        return 0;
    }
    return root.typeId();
}

QVariant readFile(const QString &path, Error *error)
{
    // Only a regular file: a named pipe in the settings file's place would wait for a writer.
    QFile file;
    if (QString why; !RegularFile::open(file, path, &why)) {
        Error e(ErrorDomain, FileReadError, QStringLiteral("The file “%1” couldn't be opened.").arg(path), why);
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        Error e(ErrorDomain, FileReadError,
                QStringLiteral("The file “%1” couldn't be read.").arg(path), file.errorString());
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        return {};
    }
    Error readFailure;
    QVariant value = read(bytes, &readFailure);
    if (readFailure) {
        readFailure.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, readFailure);
        return {};
    }
    return value;
}

QByteArray write(const QVariant &value, PropertyListFormat format, Error *error)
{
    WriteContext context;
    if (format == PropertyListFormat::Binary) {
        BinaryWriter writer(&context);
        const qint64 root = writer.add(value, 0);
        if (root < 0) {
            Error::set(error, writeError(context.problem));
            return {};
        }
        return writer.finish(quint64(root));
    }
    context.wholeSecondDates = true;
    PlistPtr root(fromVariant(value, 0, &context));
    if (!root) {
        Error::set(error, writeError(context.problem));
        return {};
    }
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &out, &length);
    QByteArray bytes;
    if (out)
        bytes = QByteArray(out, qsizetype(length));
    plist_to_xml_free(out);
    for (qsizetype i = 0; i < context.datesByMarker.size(); ++i)
        bytes.replace("<string>" + (context.dateMarker + QString::number(i)).toUtf8() + "</string>",
                      "<date>" + context.datesByMarker.at(i) + "</date>");
    if (bytes.isEmpty())
        Error::set(error, writeError(QStringLiteral("The property list library produced no output.")));
    return bytes;
}

QVariant normalized(const QVariant &value, Error *error)
{
    const QByteArray bytes = write(value, PropertyListFormat::Binary, error);
    if (bytes.isEmpty())
        return {};
    QString problem;
    QVariant result = PropertyListReader::readBinary(bytes, &problem);
    if (!problem.isEmpty()) {
        Error::set(error, writeError(problem));
        return {};
    }
    return result;
}

bool writeFile(const QString &path, const QVariant &value, PropertyListFormat format, Error *error)
{
    const QByteArray bytes = write(value, format, error);
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    QString reason;
    bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    if (!written) {
        reason = file.errorString();
        file.cancelWriting();
    } else {
        written = zm_commitSaveFile(file, &reason);
    }
    if (!written) {
        Error e(ErrorDomain, FileWriteError, QStringLiteral("The file “%1” couldn't be saved.").arg(path), reason);
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        return false;
    }
    return true;
}

// --- DictionaryArrayWriter -------------------------------------------------------------------
// Numbers the objects as BinaryWriter does for a list of maps: the array first; then for each
// dictionary the dictionary, and for each entry its key (strings are stored once, numbered where
// first met) and its value. The first pass numbers and measures the objects and notes where each
// chunk starts (its first object number and the bytes before it); the second writes each chunk
// there, a string's object where its number comes up again.

struct DictionaryArrayWriter::Shared
{
    struct Key
    {
        QString text;
        quint64 number = 0; // its object's number once met (0, the array's: not met yet)
        int rank = -1;      // its place in key order, for the keys given up front
        bool ascii = true;
        quint64 size = 0;   // its object's bytes
    };
    std::vector<Key> keys;
    QHash<QString, int> keyIndex;
    QHash<QString, quint64> strings; // keys and string values by their text: object numbers

    // Where each chunk starts, then where the list ends.
    struct Place
    {
        quint64 next = 1;         // the chunk's first object number (0 is the array)
        quint64 dictionaries = 0; // dictionaries before it
        quint64 fixed = 0;        // bytes before it, but the dictionaries' references
        quint64 references = 0;   // dictionaries' references before it
    };
    std::vector<Place> places;
    quint64 lastFixed = 0; // the last object: fixed bytes and references
    quint64 lastReferences = 0;

    // The layout, once measured: where the array's references, the objects after the array and
    // the offset table begin, and the whole size.
    quint64 objectCount = 0;
    quint64 dictionaryCount = 0;
    int refSize = 1;
    int offsetSize = 1;
    quint64 refsOffset = 0;
    quint64 objectsOffset = 0;
    quint64 tableOffset = 0;
    quint64 total = 0;

    // Written whole: the bytes.
    QByteArray bytes;
    char *base = nullptr;

    int addKey(const QString &text)
    {
        Key key;
        key.text = text;
        key.ascii = isAscii(text);
        key.size = quint64(stringSize(text, key.ascii));
        keys.push_back(std::move(key));
        if (!keyIndex.contains(text))
            keyIndex.insert(text, int(keys.size() - 1));
        return int(keys.size() - 1);
    }
    bool inOrder(int a, int b) const
    {
        const Key &x = keys[size_t(a)], &y = keys[size_t(b)];
        return x.rank >= 0 && y.rank >= 0 ? x.rank < y.rank : x.text < y.text;
    }
    quint64 offsetOf(const Place &place) const { return objectsOffset + place.fixed + place.references * quint64(refSize); }
    // Keys given up front.
    void rankKeys(const QStringList &given);
    // The first pass: numbers and measures the chunks, which places them; the problem met.
    QString measure(size_t chunkCount, const ChunkProducer &produce, size_t workers);
    QString layOut();
    // The bytes before the array's references (`refsOffset` of them).
    void putHead(char *at) const;
    // The offset table's first entry (the array's), `offsetSize` bytes, and the trailer, 32.
    void putTableStart(char *at) const { putBigEndian(at, 8, offsetSize); }
    void putTrailer(char *at) const;
    QString startWriting();
    QByteArray finishWriting();
};

struct DictionaryArrayWriter::State
{
    enum class Kind : quint8 { Real, Integer, Date, String };
    struct Entry
    {
        int key;
        Kind kind;
        double number;  // reals, and dates as stored seconds
        qint64 integer; // integers; strings: the index of the text
    };
    struct Numbered
    {
        quint64 key, value;
        bool keyIsNew, valueIsNew, valueAscii;
    };

    Shared *shared = nullptr;
    bool writing = false;
    QString problem;
    std::vector<Entry> entries; // of the dictionary being given
    std::vector<QString> texts; // its string values
    std::vector<Numbered> numbered;
    std::vector<std::pair<QString, int>> keyCache; // keys by their text's address

    quint64 next = 1; // the next object number
    quint64 dictionaries = 0;
    quint64 fixed = 0;
    quint64 references = 0;
    quint64 lastFixed = 0;
    quint64 lastReferences = 0;

    // Second pass: where the chunk is written, and where it must end; where its dictionaries'
    // references and its objects' offsets go (the first of each), and the offset in the list of
    // `objects`, the chunk's first object.
    char *at = nullptr;
    char *endAt = nullptr;
    char *objects = nullptr;
    quint64 objectsOffset = 0;
    char *refs = nullptr;
    quint64 firstDictionary = 0;
    char *table = nullptr;
    quint64 firstObject = 0;
    quint64 endNext = 0;
    quint64 endDictionaries = 0;
    bool dry = false; // numbered as written, nothing written (for the sizes of the last object)

    // First pass on several threads, each chunk measured on its own: `next` counts the objects
    // but the strings, which may be new or not; the first sight in the chunk of each key and
    // string text is noted, with the objects before it, and numbered afterwards in order.
    struct Sighting
    {
        int key; // or -1: a string value
        QString text;
        quint64 objectsBefore;
    };
    bool measuring = false;
    bool unknownKey = false; // a key given by a text the table doesn't hold: measured in order instead
    std::vector<Sighting> sightings;
    std::vector<char> keySeen;
    QSet<QString> stringsSeen;

    State() { entries.reserve(32); }

    void fail(const QString &why)
    {
        if (problem.isEmpty())
            problem = why;
    }
    void failChanged() { fail(QStringLiteral("The dictionaries changed between the passes.")); }
    Shared::Place place() const { return {next, dictionaries, fixed, references}; }
    int keyFor(const QString &text);
    void add(int key, Kind kind, double number, qint64 integer)
    {
        if (key < 0 && unknownKey)
            return;
        if (key < 0 || size_t(key) >= shared->keys.size()) {
            fail(QStringLiteral("Key %1 is not one of the keys given.").arg(key));
            return;
        }
        entries.push_back({key, kind, number, integer});
    }
    quint64 stringNumber(const QString &text, bool *isNew);
    void dictionaryEnded();
    // The second pass's common case, a dictionary of numbers and dates whose keys were written
    // before it: written in one go, with the sizes of references and offsets fixed. False, with
    // nothing done, for any other dictionary.
    bool writePlainDictionary();
    template <int RefSize, int OffsetSize>
    void writePlain(const Shared &s);
    void measureDictionary();
    // Writes the chunk's objects at `objects`, its references at `refs` and its offsets at `table`.
    void startChunk(size_t chunk, char *refs, char *objects, char *table);
    void endChunk();
};

int DictionaryArrayWriter::State::keyFor(const QString &text)
{
    // Keys are mostly the same few constants: found by address before they are looked up. (The
    // cache holds a copy of each, so an address can't be reused by other text while it is there.)
    for (const auto &[cached, index] : keyCache)
        if (cached.constData() == text.constData() && cached.size() == text.size())
            return index;
    Shared &s = *shared;
    int index = s.keyIndex.value(text, -1);
    if (index < 0) {
        if (writing) {
            failChanged();
            return -1;
        }
        if (measuring) { // the table is only read now, on several threads
            unknownKey = true;
            return -1;
        }
        index = s.addKey(text);
    }
    if (keyCache.size() < 64 && !text.isNull())
        keyCache.emplace_back(text, index);
    return index;
}

// The string's object number; numbered (first pass) or known (second) to be new when met first.
quint64 DictionaryArrayWriter::State::stringNumber(const QString &text, bool *isNew)
{
    Shared &s = *shared;
    auto it = std::as_const(s.strings).constFind(text);
    if (it == s.strings.cend()) {
        if (writing) { // the table is only read now, on several threads
            failChanged();
            *isNew = false;
            return 0;
        }
        it = s.strings.insert(text, next);
    }
    *isNew = it.value() == next;
    if (*isNew)
        ++next;
    return it.value();
}

QString DictionaryArrayWriter::Shared::layOut()
{
    const Place &end = places.back();
    objectCount = end.next;
    dictionaryCount = end.dictionaries;
    refSize = bytesFor(objectCount - 1);
    refsOffset = 8 + quint64(markerSize(dictionaryCount));
    objectsOffset = refsOffset + dictionaryCount * quint64(refSize);
    tableOffset = offsetOf(end);
    const quint64 arrayBytes = objectsOffset - 8;
    const quint64 lastSize = objectCount == 1 ? arrayBytes : lastFixed + lastReferences * quint64(refSize);
    offsetSize = bytesFor(tableOffset - lastSize);
    total = tableOffset + objectCount * quint64(offsetSize) + 32;
    if (total > quint64(std::numeric_limits<qsizetype>::max() / 2))
        return QStringLiteral("The list is too large.");
    return {};
}

void DictionaryArrayWriter::Shared::putHead(char *at) const
{
    std::memcpy(at, "bplist00", 8);
    putMarker(at + 8, 0xA0, dictionaryCount);
}

void DictionaryArrayWriter::Shared::putTrailer(char *p) const
{
    std::memset(p, 0, 6);
    p += 6;
    *p++ = char(offsetSize);
    *p++ = char(refSize);
    p = putBigEndian(p, objectCount, 8);
    p = putBigEndian(p, 0, 8);
    putBigEndian(p, tableOffset, 8);
}

QString DictionaryArrayWriter::Shared::startWriting()
{
    if (QString problem = layOut(); !problem.isEmpty())
        return problem;
    bytes = QByteArray(qsizetype(total), Qt::Uninitialized);
    base = bytes.data();
    Memory::prepareForWriting(base, size_t(total));
    putHead(base);
    putTableStart(base + tableOffset);
    return {};
}

QByteArray DictionaryArrayWriter::Shared::finishWriting()
{
    putTrailer(base + tableOffset + objectCount * quint64(offsetSize));
    return std::move(bytes);
}

void DictionaryArrayWriter::State::startChunk(size_t chunk, char *chunkRefs, char *chunkObjects, char *chunkTable)
{
    const Shared &s = *shared;
    const Shared::Place &from = s.places[chunk], &to = s.places[chunk + 1];
    next = from.next;
    dictionaries = from.dictionaries;
    objects = at = chunkObjects;
    objectsOffset = s.offsetOf(from);
    endAt = at + (s.offsetOf(to) - objectsOffset);
    endNext = to.next;
    endDictionaries = to.dictionaries;
    refs = chunkRefs;
    firstDictionary = from.dictionaries;
    table = chunkTable;
    firstObject = from.next;
}

void DictionaryArrayWriter::State::endChunk()
{
    if (!entries.empty())
        fail(QStringLiteral("A dictionary was not ended."));
    if (writing && !dry && (next != endNext || dictionaries != endDictionaries || at != endAt))
        failChanged();
    entries.clear();
    texts.clear();
}

void DictionaryArrayWriter::State::dictionaryEnded()
{
    Shared &s = *shared;
    const size_t count = entries.size();
    if (!writing) { // the second pass must give the same
        for (size_t i = 1; i < count; ++i)
            if (!s.inOrder(entries[i - 1].key, entries[i].key))
                fail(QStringLiteral("Key \"%1\" is out of order.").arg(s.keys[size_t(entries[i].key)].text));
    }
    if (!problem.isEmpty())
        return;
    if (measuring) {
        measureDictionary();
        return;
    }
    if (writing && !dry && writePlainDictionary())
        return;
    if (numbered.size() < count)
        numbered.resize(count);
    Numbered *n = numbered.data();
    const quint64 dictionary = next++;
    // The sizes of this dictionary and of the objects it adds.
    quint64 size = quint64(markerSize(count));
    quint64 lastObjectFixed = size;
    quint64 lastObjectReferences = 2 * count;
    for (size_t i = 0; i < count; ++i) {
        const Entry &entry = entries[i];
        Numbered &e = n[i];
        Shared::Key &key = s.keys[size_t(entry.key)];
        if (key.number) {
            e.key = key.number;
            e.keyIsNew = e.key == next;
            if (e.keyIsNew)
                ++next;
        } else if (!writing) {
            e.key = key.number = stringNumber(key.text, &e.keyIsNew);
        } else {
            failChanged();
            return;
        }
        if (e.keyIsNew) {
            lastObjectFixed = key.size;
            lastObjectReferences = 0;
            size += key.size;
        }
        e.valueAscii = false;
        if (entry.kind == Kind::String) {
            const QString &text = texts[size_t(entry.integer)];
            e.value = stringNumber(text, &e.valueIsNew);
            if (e.valueIsNew) {
                e.valueAscii = isAscii(text);
                lastObjectFixed = quint64(stringSize(text, e.valueAscii));
            }
        } else {
            e.value = next++;
            e.valueIsNew = true;
            lastObjectFixed = entry.kind == Kind::Integer ? quint64(integerSize(entry.integer)) : quint64(DoubleSize);
        }
        if (e.valueIsNew) {
            lastObjectReferences = 0;
            size += lastObjectFixed;
        }
    }
    if (!problem.isEmpty())
        return;
    ++dictionaries;
    if (!writing || dry) {
        fixed += size;
        references += 2 * count;
        lastFixed = lastObjectFixed;
        lastReferences = lastObjectReferences;
        return;
    }
    const int refSize = s.refSize;
    const int offsetSize = s.offsetSize;
    if (dictionaries > endDictionaries || next > endNext || quint64(endAt - at) < size + 2 * count * quint64(refSize)) {
        failChanged();
        return;
    }
    putBigEndian(refs + (dictionaries - 1 - firstDictionary) * quint64(refSize), dictionary, refSize);
    const auto startObject = [&](quint64 number) {
        putBigEndian(table + (number - firstObject) * quint64(offsetSize), objectsOffset + quint64(at - objects), offsetSize);
    };
    startObject(dictionary);
    at = putMarker(at, 0xD0, count);
    for (size_t i = 0; i < count; ++i)
        at = putBigEndian(at, n[i].key, refSize);
    for (size_t i = 0; i < count; ++i)
        at = putBigEndian(at, n[i].value, refSize);
    for (size_t i = 0; i < count; ++i) {
        const Entry &entry = entries[i];
        if (n[i].keyIsNew) {
            const Shared::Key &key = s.keys[size_t(entry.key)];
            startObject(n[i].key);
            at = putString(at, key.text, key.ascii);
        }
        if (!n[i].valueIsNew)
            continue;
        startObject(n[i].value);
        switch (entry.kind) {
        case Kind::Real:
            at = putDouble(at, 0x23, entry.number);
            break;
        case Kind::Date:
            at = putDouble(at, 0x33, entry.number);
            break;
        case Kind::Integer:
            at = putInteger(at, entry.integer);
            break;
        case Kind::String:
            at = putString(at, texts[size_t(entry.integer)], n[i].valueAscii);
            break;
        }
    }
}

namespace {
template <int Size>
char *putBigEndianSized(char *p, quint64 value)
{
    if constexpr (Size == 1)
        *p = char(value);
    else if constexpr (Size == 2)
        qToBigEndian(quint16(value), p);
    else if constexpr (Size == 4)
        qToBigEndian(quint32(value), p);
    else
        qToBigEndian(quint64(value), p);
    return p + Size;
}
} // namespace

bool DictionaryArrayWriter::State::writePlainDictionary()
{
    const Shared &s = *shared;
    for (const Entry &entry : entries) {
        const quint64 key = s.keys[size_t(entry.key)].number;
        if (entry.kind == Kind::String || key == 0 || key >= next)
            return false;
    }
    const auto sized = [&](auto refSize) {
        switch (s.offsetSize) {
        case 1: writePlain<decltype(refSize)::value, 1>(s); return;
        case 2: writePlain<decltype(refSize)::value, 2>(s); return;
        case 4: writePlain<decltype(refSize)::value, 4>(s); return;
        default: writePlain<decltype(refSize)::value, 8>(s); return;
        }
    };
    switch (s.refSize) {
    case 1: sized(std::integral_constant<int, 1>()); break;
    case 2: sized(std::integral_constant<int, 2>()); break;
    case 4: sized(std::integral_constant<int, 4>()); break;
    default: sized(std::integral_constant<int, 8>()); break;
    }
    return true;
}

// The same bytes as dictionaryEnded() writes for such a dictionary: the dictionary's object,
// then one object per value in entry order, numbered one after another.
template <int RefSize, int OffsetSize>
void DictionaryArrayWriter::State::writePlain(const Shared &s)
{
    const size_t count = entries.size();
    quint64 size = quint64(markerSize(count));
    for (const Entry &entry : entries)
        size += entry.kind == Kind::Integer ? quint64(integerSize(entry.integer)) : quint64(DoubleSize);
    const quint64 dictionary = next;
    if (dictionaries + 1 > endDictionaries || dictionary + 1 + count > endNext
        || quint64(endAt - at) < size + 2 * count * quint64(RefSize)) {
        failChanged();
        return;
    }
    putBigEndianSized<RefSize>(refs + (dictionaries - firstDictionary) * quint64(RefSize), dictionary);
    char *offsets = table + (dictionary - firstObject) * quint64(OffsetSize);
    offsets = putBigEndianSized<OffsetSize>(offsets, objectsOffset + quint64(at - objects));
    char *p = putMarker(at, 0xD0, count);
    for (const Entry &entry : entries)
        p = putBigEndianSized<RefSize>(p, s.keys[size_t(entry.key)].number);
    for (size_t i = 0; i < count; ++i)
        p = putBigEndianSized<RefSize>(p, dictionary + 1 + i);
    for (const Entry &entry : entries) {
        offsets = putBigEndianSized<OffsetSize>(offsets, objectsOffset + quint64(p - objects));
        switch (entry.kind) {
        case Kind::Real:
            p = putDouble(p, 0x23, entry.number);
            break;
        case Kind::Date:
            p = putDouble(p, 0x33, entry.number);
            break;
        case Kind::Integer:
            p = putInteger(p, entry.integer);
            break;
        case Kind::String:
            break; // not here (writePlainDictionary())
        }
    }
    at = p;
    next = dictionary + 1 + count;
    ++dictionaries;
}

void DictionaryArrayWriter::State::measureDictionary()
{
    const Shared &s = *shared;
    const size_t count = entries.size();
    ++next; // the dictionary
    fixed += quint64(markerSize(count));
    references += 2 * count;
    if (keySeen.size() < s.keys.size())
        keySeen.resize(s.keys.size());
    for (const Entry &entry : entries) {
        if (!keySeen[size_t(entry.key)]) {
            keySeen[size_t(entry.key)] = 1;
            sightings.push_back({entry.key, {}, next});
        }
        if (entry.kind == Kind::String) {
            const QString &text = texts[size_t(entry.integer)];
            if (!stringsSeen.contains(text)) {
                stringsSeen.insert(text);
                sightings.push_back({-1, text, next});
            }
            continue;
        }
        ++next;
        fixed += entry.kind == Kind::Integer ? quint64(integerSize(entry.integer)) : quint64(DoubleSize);
    }
    ++dictionaries;
}

DictionaryArrayWriter::DictionaryArrayWriter() : d(std::make_unique<State>()) {}
DictionaryArrayWriter::~DictionaryArrayWriter() = default;

QByteArray DictionaryArrayWriter::write(const Producer &produce, Error *error)
{
    return write({}, 1, [&](DictionaryArrayWriter &writer, size_t) { produce(writer); }, error, 1);
}

void DictionaryArrayWriter::Shared::rankKeys(const QStringList &given)
{
    keys.reserve(size_t(given.size()));
    for (const QString &key : given)
        addKey(key); // a key given twice is looked up by its text as its first
    // Ranks in key order; the same text the same rank (a dictionary can't hold it twice).
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[size_t(a)].text < keys[size_t(b)].text; });
    int rank = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i == 0 || keys[size_t(order[i - 1])].text < keys[size_t(order[i])].text)
            ++rank;
        keys[size_t(order[i])].rank = rank;
    }
}

QString DictionaryArrayWriter::Shared::measure(size_t chunkCount, const ChunkProducer &produce, size_t workers)
{
    QString problem;
    bool measured = false;
    if (workers > 1 && chunkCount > 1) {
        // First pass on several threads: each chunk measured on its own, then the strings and
        // keys seen numbered in order, which places the chunks.
        struct Measure
        {
            Place size;
            std::vector<State::Sighting> sightings;
            QString problem;
            bool unknownKey = false;
        };
        std::vector<Measure> measures(chunkCount);
        Parallel::forEachChunk(chunkCount, workers, [&](size_t chunk) {
            DictionaryArrayWriter writer;
            State &state = *writer.d;
            state.shared = this;
            state.measuring = true;
            state.next = 0;
            state.keySeen.assign(keys.size(), 0);
            produce(writer, chunk);
            state.endChunk();
            Measure &m = measures[chunk];
            m.size = state.place();
            m.sightings = std::move(state.sightings);
            m.problem = std::exchange(state.problem, QString());
            m.unknownKey = std::exchange(state.unknownKey, false);
        });
        const bool unknownKey = std::any_of(measures.begin(), measures.end(), [](const Measure &m) { return m.unknownKey; });
        if (!unknownKey) {
            measured = true;
            for (const Measure &m : measures) {
                if (!m.problem.isEmpty()) {
                    problem = m.problem;
                    break;
                }
            }
            Place at;
            places.reserve(chunkCount + 1);
            for (size_t chunk = 0; chunk < chunkCount && problem.isEmpty(); ++chunk) {
                places.push_back(at);
                const Measure &m = measures[chunk];
                quint64 added = 0;
                for (const State::Sighting &sighting : m.sightings) {
                    Key *key = sighting.key >= 0 ? &this->keys[size_t(sighting.key)] : nullptr;
                    const QString &text = key ? key->text : sighting.text;
                    auto it = strings.constFind(text);
                    if (it == strings.cend()) {
                        it = strings.insert(text, at.next + sighting.objectsBefore + added);
                        ++added;
                        at.fixed += key ? key->size : quint64(stringSize(text, isAscii(text)));
                    }
                    if (key && !key->number)
                        key->number = it.value();
                }
                at.next += m.size.next + added;
                at.dictionaries += m.size.dictionaries;
                at.fixed += m.size.fixed;
                at.references += m.size.references;
            }
            places.push_back(at);
            // The last object's size: the last dictionary numbered again.
            for (size_t chunk = places.size() - 1; chunk-- > 0 && problem.isEmpty();) {
                if (measures[chunk].size.dictionaries == 0)
                    continue;
                DictionaryArrayWriter writer;
                State &state = *writer.d;
                state.shared = this;
                state.writing = state.dry = true;
                state.next = places[chunk].next;
                state.dictionaries = places[chunk].dictionaries;
                produce(writer, chunk);
                state.endChunk();
                if (state.next != places[chunk + 1].next)
                    state.failChanged();
                lastFixed = state.lastFixed;
                lastReferences = state.lastReferences;
                problem = state.problem;
                break;
            }
        }
    }

    // First pass, in order.
    if (!measured) {
        places.clear();
        DictionaryArrayWriter writer;
        State &state = *writer.d;
        state.shared = this;
        places.reserve(chunkCount + 1);
        for (size_t chunk = 0; chunk < chunkCount && state.problem.isEmpty(); ++chunk) {
            places.push_back(state.place());
            produce(writer, chunk);
            state.endChunk();
        }
        places.push_back(state.place());
        lastFixed = state.lastFixed;
        lastReferences = state.lastReferences;
        problem = state.problem;
    }
    return problem;
}

namespace {
size_t writerThreads(int threads)
{
    return threads > 0 ? size_t(threads) : std::clamp<size_t>(size_t(QThread::idealThreadCount()), 1, 8);
}
// Lists shorter than this are written on the calling thread alone.
constexpr quint64 ShortList = 16384;
} // namespace

QByteArray DictionaryArrayWriter::write(const QStringList &keys, size_t chunkCount, const ChunkProducer &produce,
                                        Error *error, int threads)
{
    Shared s;
    s.rankKeys(keys);
    const size_t workers = writerThreads(threads);
    QString problem = s.measure(chunkCount, produce, workers);
    if (problem.isEmpty())
        problem = s.startWriting();

    // Second pass: each chunk at its place, on several threads for a long list.
    if (problem.isEmpty()) {
        std::vector<QString> problems(chunkCount);
        char *const refs = s.base + s.refsOffset, *const objects = s.base, *const table = s.base + s.tableOffset;
        Parallel::forEachChunk(chunkCount, s.dictionaryCount < ShortList ? 1 : workers, [&](size_t chunk) {
            DictionaryArrayWriter writer;
            State &state = *writer.d;
            state.shared = &s;
            state.writing = true;
            const Shared::Place &from = s.places[chunk];
            state.startChunk(chunk, refs + from.dictionaries * quint64(s.refSize), objects + s.offsetOf(from),
                             table + from.next * quint64(s.offsetSize));
            produce(writer, chunk);
            state.endChunk();
            problems[chunk] = std::exchange(state.problem, QString());
        });
        for (const QString &p : problems) {
            if (!p.isEmpty()) {
                problem = p;
                break;
            }
        }
    }
    if (!problem.isEmpty()) {
        Error::set(error, writeError(problem));
        return {};
    }
    return s.finishWriting();
}

struct DictionaryArrayWriter::Layout::Data
{
    Shared shared;
    ChunkProducer produce;
    size_t workers = 1;
};

DictionaryArrayWriter::Layout::Layout() : d(std::make_unique<Data>()) {}
DictionaryArrayWriter::Layout::~Layout() = default;

quint64 DictionaryArrayWriter::Layout::size() const { return d->shared.total; }

std::unique_ptr<DictionaryArrayWriter::Layout> DictionaryArrayWriter::layOut(const QStringList &keys, size_t chunkCount,
                                                                             ChunkProducer produce, Error *error, int threads)
{
    std::unique_ptr<Layout> layout(new Layout);
    Layout::Data &d = *layout->d;
    d.produce = std::move(produce);
    d.workers = writerThreads(threads);
    d.shared.rankKeys(keys);
    QString problem = d.shared.measure(chunkCount, d.produce, d.workers);
    if (problem.isEmpty())
        problem = d.shared.layOut();
    if (!problem.isEmpty()) {
        Error::set(error, writeError(problem));
        return nullptr;
    }
    return layout;
}

bool DictionaryArrayWriter::Layout::write(const Piece &piece, Error *error) const
{
    const Shared &s = d->shared;
    const size_t chunkCount = s.places.size() - 1;
    // A chunk's references, objects and offsets, each where the chunk's place says.
    struct Buffer
    {
        std::unique_ptr<char[]> data;
        size_t capacity = 0;
        size_t size = 0;
        char *sized(size_t n)
        {
            if (n > capacity) {
                data.reset(new char[n]);
                capacity = n;
            }
            size = n;
            return data.get();
        }
    };
    struct Made
    {
        Buffer refs, objects, table;
        QString problem;
        bool done = false;
    };
    const auto make = [&](size_t chunk, Made &m) {
        const Shared::Place &from = s.places[chunk], &to = s.places[chunk + 1];
        char *refs = m.refs.sized((to.dictionaries - from.dictionaries) * quint64(s.refSize));
        char *objects = m.objects.sized(s.offsetOf(to) - s.offsetOf(from));
        char *table = m.table.sized((to.next - from.next) * quint64(s.offsetSize));
        DictionaryArrayWriter writer;
        State &state = *writer.d;
        state.shared = const_cast<Shared *>(&s); // only read while writing (as by write() above)
        state.writing = true;
        state.startChunk(chunk, refs, objects, table);
        d->produce(writer, chunk);
        state.endChunk();
        m.problem = std::exchange(state.problem, QString());
    };
    const auto give = [&](size_t chunk, const Made &m) {
        const Shared::Place &from = s.places[chunk];
        const std::pair<quint64, const Buffer *> pieces[] = {
            {s.refsOffset + from.dictionaries * quint64(s.refSize), &m.refs},
            {s.offsetOf(from), &m.objects},
            {s.tableOffset + from.next * quint64(s.offsetSize), &m.table},
        };
        for (const auto &[offset, buffer] : pieces)
            if (buffer->size > 0 && !piece(offset, QByteArrayView(buffer->data.get(), qsizetype(buffer->size))))
                return false;
        return true;
    };

    char head[32];
    s.putHead(head);
    if (!piece(0, QByteArrayView(head, qsizetype(s.refsOffset))))
        return false;
    QString problem;
    bool given = true;
    const size_t window = s.dictionaryCount < ShortList ? 1 : std::min(2 * d->workers, chunkCount);
    if (window <= 1) {
        Made m;
        for (size_t chunk = 0; chunk < chunkCount && given && problem.isEmpty(); ++chunk) {
            make(chunk, m);
            problem = m.problem;
            given = problem.isEmpty() && give(chunk, m);
        }
    } else {
        // Chunks are made by the helpers, at most `window` ahead of the one given here. The
        // helpers wait for a free place and this thread for its next chunk, each on its own
        // condition: woken together for every chunk, the helpers would only compete for the lock.
        std::vector<Made> made(window);
        std::mutex lock;
        std::condition_variable placeFree, chunkMade;
        size_t nextToMake = 0, givenCount = 0;
        bool stop = false;
        const auto help = [&] {
            for (;;) {
                size_t chunk;
                {
                    std::unique_lock guard(lock);
                    placeFree.wait(guard, [&] { return stop || nextToMake >= chunkCount || nextToMake < givenCount + window; });
                    if (stop || nextToMake >= chunkCount)
                        return;
                    chunk = nextToMake++;
                }
                Made &m = made[chunk % window];
                make(chunk, m);
                bool waitedFor;
                {
                    std::lock_guard guard(lock);
                    m.done = true;
                    waitedFor = chunk == givenCount;
                }
                if (waitedFor)
                    chunkMade.notify_one();
            }
        };
        std::vector<std::thread> helpers;
        for (size_t i = 0; i < std::max<size_t>(d->workers, 1); ++i) {
            try {
                helpers.emplace_back(help);
            } catch (const std::system_error &) {
                break;
            }
        }
        for (size_t chunk = 0; chunk < chunkCount && given && problem.isEmpty(); ++chunk) {
            Made &m = made[chunk % window];
            // A chunk no helper has taken yet (none could be made, or they are all busy or
            // waiting for their turn on a loaded machine) is made here rather than waited for.
            bool here = false;
            {
                std::unique_lock guard(lock);
                if (nextToMake == chunk) {
                    ++nextToMake;
                    here = true;
                } else {
                    chunkMade.wait(guard, [&] { return m.done; });
                }
            }
            if (here)
                make(chunk, m);
            problem = m.problem;
            given = problem.isEmpty() && give(chunk, m);
            {
                std::lock_guard guard(lock);
                m.done = false;
                ++givenCount;
                stop = !given || !problem.isEmpty();
            }
            // One more place is free (or, stopping, every helper is to end).
            if (stop)
                placeFree.notify_all();
            else
                placeFree.notify_one();
        }
        {
            std::lock_guard guard(lock);
            stop = true;
        }
        placeFree.notify_all();
        for (std::thread &helper : helpers)
            helper.join();
    }
    if (!problem.isEmpty()) {
        Error::set(error, writeError(problem));
        return false;
    }
    if (!given)
        return false;
    char tail[8 + 32];
    s.putTableStart(tail);
    s.putTrailer(tail + 8);
    return piece(s.tableOffset, QByteArrayView(tail, s.offsetSize))
        && piece(s.tableOffset + s.objectCount * quint64(s.offsetSize), QByteArrayView(tail + 8, 32));
}

void DictionaryArrayWriter::addReal(const QString &key, double value)
{
    d->add(d->keyFor(key), State::Kind::Real, value, 0);
}

void DictionaryArrayWriter::addInteger(const QString &key, qint64 value)
{
    d->add(d->keyFor(key), State::Kind::Integer, 0, value);
}

void DictionaryArrayWriter::addDate(const QString &key, qint64 msecsSinceEpoch)
{
    addDate(d->keyFor(key), msecsSinceEpoch);
}

void DictionaryArrayWriter::addString(const QString &key, const QString &value)
{
    addString(d->keyFor(key), value);
}

void DictionaryArrayWriter::addReal(int key, double value)
{
    d->add(key, State::Kind::Real, value, 0);
}

void DictionaryArrayWriter::addInteger(int key, qint64 value)
{
    d->add(key, State::Kind::Integer, 0, value);
}

void DictionaryArrayWriter::addDate(int key, qint64 msecsSinceEpoch)
{
    double seconds = 0;
    if (!dateSeconds(msecsSinceEpoch, false, &seconds))
        d->fail(QStringLiteral("The date %1 is out of range.")
                    .arg(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODate)));
    d->add(key, State::Kind::Date, seconds, 0);
}

bool DictionaryArrayWriter::canWriteDate(qint64 msecsSinceEpoch) { return canHoldDate(msecsSinceEpoch); }

void DictionaryArrayWriter::addString(int key, const QString &value)
{
    d->texts.push_back(value);
    d->add(key, State::Kind::String, 0, qint64(d->texts.size() - 1));
}

void DictionaryArrayWriter::endDictionary()
{
    if (d->problem.isEmpty())
        d->dictionaryEnded();
    d->entries.clear();
    d->texts.clear();
}

bool DictionaryArrayWriter::isWriting() const
{
    return d->writing && !d->dry;
}

} // namespace PropertyList
