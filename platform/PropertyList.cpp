#include "platform/PropertyList.h"
#include "platform/PropertyListReader.h"

#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include "platform/SaveFile.h"

#include <QSaveFile>
#include <QStringList>
#include <QTimeZone>

#include <plist/plist.h>

#include <cmath>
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
        qint64 ms = date.toMSecsSinceEpoch() - ReferenceDateOffsetMs;
        const qint64 wholeSeconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        if (wholeSeconds < std::numeric_limits<int32_t>::min() || wholeSeconds > std::numeric_limits<int32_t>::max()) {
            *problem = QStringLiteral("The date %1 is out of range.").arg(date.toString(Qt::ISODate));
            return Kind::Invalid;
        }
        if (context->wholeSecondDates)
            ms = wholeSeconds * 1000;
        *seconds = double(ms) / 1000.0;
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

void appendBigEndian(QByteArray *out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out->append(char((value >> (8 * i)) & 0xff));
}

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

void appendInteger(QByteArray *out, qint64 value)
{
    const int size = value < 0 ? 8 : bytesFor(quint64(value));
    out->append(char(0x10 | log2Size(size)));
    appendBigEndian(out, quint64(value), size);
}

void appendMarker(QByteArray *out, quint8 kind, quint64 count)
{
    if (count < 15) {
        out->append(char(kind | count));
    } else {
        out->append(char(kind | 0x0f));
        appendInteger(out, qint64(count));
    }
}

void appendDouble(QByteArray *out, quint8 marker, double value)
{
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    out->append(char(marker));
    appendBigEndian(out, bits, 8);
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
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        appendMarker(&object.encoded, 0x50, quint64(text.size()));
        object.encoded.append(text.toLatin1());
    } else {
        appendMarker(&object.encoded, 0x60, quint64(text.size())); // UTF-16 code units
        for (QChar c : text)
            appendBigEndian(&object.encoded, c.unicode(), 2);
    }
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

} // namespace PropertyList
