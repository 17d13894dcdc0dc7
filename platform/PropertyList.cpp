#include "platform/PropertyList.h"
#include "platform/PropertyListArrayWriter.h"
#include "platform/PropertyListReader.h"

#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include "platform/SaveFile.h"

#include <QSaveFile>
#include <QStringList>
#include <QTimeZone>

#include <plist/plist.h>

#include <QtEndian>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Nesting deeper than this is refused both ways.
using PropertyListReader::MaximumDepth;

// Seconds between 1970-01-01 and 2001-01-01 (the property-list reference date).
constexpr qint64 ReferenceDateOffsetMs = 978307200LL * 1000;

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
};

// The stored seconds since the reference date of a date given in milliseconds since 1970 (whole
// seconds, rounded down, when `wholeSeconds`); false when it lies outside the 32-bit range of
// seconds the XML library keeps.
bool dateSeconds(qint64 msecsSinceEpoch, bool wholeSeconds, double *seconds)
{
    qint64 ms = msecsSinceEpoch - ReferenceDateOffsetMs;
    const qint64 whole = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
        return false;
    if (wholeSeconds)
        ms = whole * 1000;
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
        return plist_new_date(int32_t(whole), int32_t((ms - whole * 1000) * 1000));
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Error e(ErrorDomain, FileReadError,
                QStringLiteral("The file “%1” couldn't be opened.").arg(path), file.errorString());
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
// first met) and its value.

struct DictionaryArrayWriter::State
{
    enum class Kind : quint8 { Real, Integer, Date, String };
    struct Entry
    {
        QString key;
        Kind kind;
        double number = 0; // reals, and dates as stored seconds
        qint64 integer = 0;
        QString text;
    };

    bool writing = false;
    QString problem;
    std::vector<Entry> entries; // of the dictionary being given
    quint64 next = 1;           // the next object number (0 is the array)
    quint64 dictionaries = 0;
    QHash<QString, quint64> strings;
    std::vector<std::pair<QString, quint64>> keyCache; // keys by their text's address

    // First pass: the sizes.
    quint64 fixedBytes = 0;      // everything but the dictionaries' references
    quint64 references = 0;      // dictionaries' references
    quint64 lastFixed = 0;       // the last object: fixed bytes and references
    quint64 lastReferences = 0;

    // Second pass.
    QByteArray bytes;
    quint64 objectCount = 0;
    quint64 dictionaryCount = 0;
    int refSize = 1;
    int offsetSize = 1;
    char *at = nullptr;
    char *objectsEnd = nullptr;
    char *arrayRefs = nullptr;
    char *table = nullptr;

    void fail(const QString &why)
    {
        if (problem.isEmpty())
            problem = why;
    }
    quint64 stringNumber(const QString &text, bool *isNew);
    quint64 keyNumber(const QString &key, bool *isNew);
    static qsizetype valueSize(const Entry &entry, bool ascii)
    {
        switch (entry.kind) {
        case Kind::Real:
        case Kind::Date:
            return DoubleSize;
        case Kind::Integer:
            return integerSize(entry.integer);
        case Kind::String:
            return stringSize(entry.text, ascii);
        }
        return 0;
    }
    char *putValue(char *p, const Entry &entry, bool ascii) const
    {
        switch (entry.kind) {
        case Kind::Real:
            return putDouble(p, 0x23, entry.number);
        case Kind::Date:
            return putDouble(p, 0x33, entry.number);
        case Kind::Integer:
            return putInteger(p, entry.integer);
        case Kind::String:
            return putString(p, entry.text, ascii);
        }
        return p;
    }
    void startWriting();
    QByteArray finishWriting();
    void dictionaryEnded();
};

// The string's object number; numbered (first pass) or known (second) to be new when met first.
quint64 DictionaryArrayWriter::State::stringNumber(const QString &text, bool *isNew)
{
    auto it = strings.constFind(text);
    if (it == strings.cend()) {
        if (writing) {
            fail(QStringLiteral("The dictionaries changed between the passes."));
            *isNew = false;
            return 0;
        }
        it = strings.insert(text, next);
    }
    *isNew = it.value() == next;
    if (*isNew)
        ++next;
    return it.value();
}

// Keys are mostly the same few constants: found by address before they are looked up. (The cache
// holds a copy of each, so an address can't be reused by other text while it is there.)
quint64 DictionaryArrayWriter::State::keyNumber(const QString &key, bool *isNew)
{
    for (const auto &[cached, number] : keyCache) {
        if (cached.constData() == key.constData() && cached.size() == key.size()) {
            *isNew = number == next;
            if (*isNew)
                ++next;
            return number;
        }
    }
    const quint64 number = stringNumber(key, isNew);
    if (keyCache.size() < 64)
        keyCache.emplace_back(key, number);
    return number;
}

void DictionaryArrayWriter::State::startWriting()
{
    objectCount = next;
    dictionaryCount = dictionaries;
    refSize = bytesFor(objectCount - 1);
    const quint64 arrayBytes = quint64(markerSize(dictionaryCount)) + dictionaryCount * quint64(refSize);
    const quint64 objectsSize = 8 + arrayBytes + fixedBytes + references * quint64(refSize);
    const quint64 lastSize = objectCount == 1 ? arrayBytes : lastFixed + lastReferences * quint64(refSize);
    offsetSize = bytesFor(objectsSize - lastSize);
    const quint64 total = objectsSize + objectCount * quint64(offsetSize) + 32;
    if (total > quint64(std::numeric_limits<qsizetype>::max() / 2)) {
        fail(QStringLiteral("The list is too large."));
        return;
    }
    bytes = QByteArray(qsizetype(total), Qt::Uninitialized);
    char *base = bytes.data();
    std::memcpy(base, "bplist00", 8);
    at = putMarker(base + 8, 0xA0, dictionaryCount);
    arrayRefs = at;
    at += dictionaryCount * quint64(refSize);
    objectsEnd = base + objectsSize;
    table = objectsEnd;
    putBigEndian(table, 8, offsetSize); // the array's offset
    // Numbering starts again.
    writing = true;
    next = 1;
    dictionaries = 0;
}

QByteArray DictionaryArrayWriter::State::finishWriting()
{
    if (problem.isEmpty() && (next != objectCount || dictionaries != dictionaryCount || at != objectsEnd))
        fail(QStringLiteral("The dictionaries changed between the passes."));
    if (!problem.isEmpty())
        return {};
    char *p = objectsEnd + objectCount * quint64(offsetSize);
    std::memset(p, 0, 6);
    p += 6;
    *p++ = char(offsetSize);
    *p++ = char(refSize);
    p = putBigEndian(p, objectCount, 8);
    p = putBigEndian(p, 0, 8);
    putBigEndian(p, quint64(objectsEnd - bytes.constData()), 8);
    return std::move(bytes);
}

void DictionaryArrayWriter::State::dictionaryEnded()
{
    if (!writing) { // the second pass must give the same
        for (size_t i = 1; i < entries.size(); ++i)
            if (!(entries[i - 1].key < entries[i].key))
                fail(QStringLiteral("Key \"%1\" is out of order.").arg(entries[i].key));
    }
    if (!problem.isEmpty())
        return;
    struct Numbered
    {
        quint64 key, value;
        bool keyIsNew, valueIsNew, keyAscii, valueAscii;
    };
    Numbered numbered[32];
    std::vector<Numbered> many;
    Numbered *n = numbered;
    if (entries.size() > std::size(numbered)) {
        many.resize(entries.size());
        n = many.data();
    }
    const quint64 dictionary = next++;
    // The sizes of this dictionary and of the objects it adds.
    quint64 fixed = quint64(markerSize(entries.size()));
    quint64 lastObjectFixed = fixed;
    quint64 lastObjectReferences = 2 * entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        Numbered &e = n[i];
        e.key = keyNumber(entry.key, &e.keyIsNew);
        e.keyAscii = e.keyIsNew && isAscii(entry.key);
        if (e.keyIsNew) {
            lastObjectFixed = quint64(stringSize(entry.key, e.keyAscii));
            lastObjectReferences = 0;
            fixed += lastObjectFixed;
        }
        if (entry.kind == Kind::String) {
            e.value = stringNumber(entry.text, &e.valueIsNew);
            e.valueAscii = e.valueIsNew && isAscii(entry.text);
        } else {
            e.value = next++;
            e.valueIsNew = true;
            e.valueAscii = false;
        }
        if (e.valueIsNew) {
            lastObjectFixed = quint64(valueSize(entry, e.valueAscii));
            lastObjectReferences = 0;
            fixed += lastObjectFixed;
        }
    }
    ++dictionaries;
    if (!writing) {
        fixedBytes += fixed;
        references += 2 * entries.size();
        lastFixed = lastObjectFixed;
        lastReferences = lastObjectReferences;
        return;
    }
    if (!problem.isEmpty() || dictionaries > dictionaryCount || next > objectCount
        || quint64(objectsEnd - at) < fixed + 2 * entries.size() * quint64(refSize)) {
        fail(QStringLiteral("The dictionaries changed between the passes."));
        return;
    }
    char *base = bytes.data();
    putBigEndian(arrayRefs + (dictionaries - 1) * quint64(refSize), dictionary, refSize);
    const auto startObject = [&](quint64 number) {
        putBigEndian(table + number * quint64(offsetSize), quint64(at - base), offsetSize);
    };
    startObject(dictionary);
    at = putMarker(at, 0xD0, entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        at = putBigEndian(at, n[i].key, refSize);
    for (size_t i = 0; i < entries.size(); ++i)
        at = putBigEndian(at, n[i].value, refSize);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (n[i].keyIsNew) {
            startObject(n[i].key);
            at = putString(at, entries[i].key, n[i].keyAscii);
        }
        if (n[i].valueIsNew) {
            startObject(n[i].value);
            at = putValue(at, entries[i], n[i].valueAscii);
        }
    }
}

DictionaryArrayWriter::DictionaryArrayWriter() : d(std::make_unique<State>()) {}
DictionaryArrayWriter::~DictionaryArrayWriter() = default;

QByteArray DictionaryArrayWriter::write(const Producer &produce, Error *error)
{
    DictionaryArrayWriter writer;
    State &s = *writer.d;
    produce(writer);
    if (!s.entries.empty())
        s.fail(QStringLiteral("A dictionary was not ended."));
    if (s.problem.isEmpty())
        s.startWriting();
    if (s.problem.isEmpty())
        produce(writer);
    if (!s.entries.empty())
        s.fail(QStringLiteral("A dictionary was not ended."));
    QByteArray bytes = s.finishWriting();
    if (bytes.isEmpty())
        Error::set(error, writeError(s.problem));
    return bytes;
}

void DictionaryArrayWriter::addReal(const QString &key, double value)
{
    d->entries.push_back({key, State::Kind::Real, value, 0, {}});
}

void DictionaryArrayWriter::addInteger(const QString &key, qint64 value)
{
    d->entries.push_back({key, State::Kind::Integer, 0, value, {}});
}

void DictionaryArrayWriter::addDate(const QString &key, qint64 msecsSinceEpoch)
{
    double seconds = 0;
    if (!dateSeconds(msecsSinceEpoch, false, &seconds))
        d->fail(QStringLiteral("The date %1 is out of range.")
                    .arg(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODate)));
    d->entries.push_back({key, State::Kind::Date, seconds, 0, {}});
}

void DictionaryArrayWriter::addString(const QString &key, const QString &value)
{
    d->entries.push_back({key, State::Kind::String, 0, 0, value});
}

void DictionaryArrayWriter::endDictionary()
{
    if (d->problem.isEmpty())
        d->dictionaryEnded();
    d->entries.clear();
}

} // namespace PropertyList
