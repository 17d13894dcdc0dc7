#include "platform/PropertyListReader.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Binary property lists ("bplist00"):
//   "bplist00" | objects | offset table | 32-byte trailer
//   trailer: 5 unused bytes, sort version, offset size (1..8), reference size (1..8), object count,
//   root object number, offset-table position (the last three 8-byte big-endian integers).
//   object: a marker byte, high nibble the kind, low nibble a size (0xF: an integer object with the
//   size follows), then the payload:
//     0x08/0x09 false/true   0x1n integer of 2^n bytes (1, 2 and 4 unsigned, 8 signed; 16 bytes:
//     the low 8)   0x2n real of 2^n bytes (4 or 8)   0x33 date (8-byte double, seconds since
//     2001-01-01 UTC)   0x4n data   0x5n ASCII string   0x6n UTF-16BE string (n code units)
//     0x8n UID of n+1 bytes   0xAn array of n references   0xDn dictionary: n key references,
//     then n value references.
// Every offset, count and reference is checked against the data before it is used; containers
// on the current path may not be entered again (a cycle), and the members read in all may not
// exceed a budget tied to the data's size (shared containers nested into an exponential tree).
// A reader that only checks walks the same way and makes the same checks, but builds no values:
// each object comes back as an empty value of its type.

namespace {

using PropertyListReader::MaximumDepth;

constexpr qint64 ReferenceDateOffsetMs = 978307200LL * 1000;
// Dates further than this from 2001 (about 300,000 years) are refused: no real file holds them.
constexpr double MaximumDateSeconds = 1e13;

bool dateInRange(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) <= MaximumDateSeconds; }

// A date's time in ms since 1970 (for a date in range).
qint64 msecsFromReferenceSeconds(double seconds) { return std::llround(seconds * 1000.0) + ReferenceDateOffsetMs; }

QVariant dateFromReferenceSeconds(double seconds, QString *problem)
{
    if (!dateInRange(seconds)) {
        *problem = QStringLiteral("A date is out of range.");
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(msecsFromReferenceSeconds(seconds), Qt::UTC);
}

class BinaryReader
{
public:
    BinaryReader(const QByteArray &bytes, QString *problem, bool checkOnly = false)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData())), m_size(quint64(bytes.size())), m_problem(problem),
          m_checkOnly(checkOnly)
    {
    }

    QVariant read();
    PropertyListReader::DictionaryArrayRead readDictionaryArray(PropertyListReader::DictionaryArrayVisitor *visitor);

private:
    bool readTrailer();
    // A container's count and the position of its references, checked and charged to the budget.
    bool containerReferences(quint64 number, quint8 marker, quint64 *position, quint64 *count, quint64 references);
    quint64 reference(quint64 position, quint64 i) const
    {
        return uintAt(position + i * quint64(m_refSize), m_refSize);
    }
    // An element of a dictionary array: a shared string for a string object seen before.
    QVariant sharedValue(quint64 number, bool key);
    // A sound real or date of a dictionary array handed to the visitor as it stands; false for
    // any other object, which the general path reads (or explains).
    bool plainEntry(quint64 number, const QString &key, PropertyListReader::DictionaryArrayVisitor *visitor);
    bool fail(const QString &why)
    {
        if (m_problem->isEmpty())
            *m_problem = why;
        return false;
    }
    quint64 uintAt(quint64 position, int size) const
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | m_data[position + quint64(i)];
        return value;
    }
    // The bytes [position, position + length) lie inside the object area.
    bool inObjects(quint64 position, quint64 length) const
    {
        return position <= m_tableOffset && length <= m_tableOffset - position;
    }
    // Reads a marker's count at `*position` (just after the marker byte), moving past it.
    bool readCount(quint8 marker, quint64 *position, quint64 *count);
    bool objectOffset(quint64 object, quint64 *offset);
    // The object is a sound reference to a string (checked no further; false for a bad reference).
    bool isString(quint64 number) const
    {
        if (number >= m_objectCount)
            return false;
        const quint64 offset = uintAt(m_tableOffset + number * quint64(m_offsetSize), m_offsetSize);
        return offset >= 8 && offset < m_tableOffset && (m_data[offset] >> 4 == 0x5 || m_data[offset] >> 4 == 0x6);
    }
    QVariant object(quint64 number, int depth);

    const uchar *m_data;
    quint64 m_size;
    QString *m_problem;
    bool m_checkOnly = false;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
    quint64 m_root = 0;
    quint64 m_budget = 0;             // members that may still be read
    std::vector<bool> m_onPath;       // containers being read (cycle check)
    QHash<quint64, QString> m_strings; // string objects already read (dictionary arrays)
};

bool BinaryReader::readCount(quint8 marker, quint64 *position, quint64 *count)
{
    if ((marker & 0x0f) != 0x0f) {
        *count = marker & 0x0f;
        return true;
    }
    if (!inObjects(*position, 1))
        return fail(QStringLiteral("An object's size lies outside the data."));
    const quint8 sizeMarker = m_data[*position];
    if ((sizeMarker & 0xf0) != 0x10 || (sizeMarker & 0x0f) > 3)
        return fail(QStringLiteral("An object's size is not an integer."));
    const int size = 1 << (sizeMarker & 0x0f);
    if (!inObjects(*position + 1, quint64(size)))
        return fail(QStringLiteral("An object's size lies outside the data."));
    *count = uintAt(*position + 1, size);
    *position += 1 + quint64(size);
    return true;
}

bool BinaryReader::objectOffset(quint64 object, quint64 *offset)
{
    if (object >= m_objectCount)
        return fail(QStringLiteral("An object reference is out of range."));
    *offset = uintAt(m_tableOffset + object * quint64(m_offsetSize), m_offsetSize);
    if (*offset < 8 || *offset >= m_tableOffset)
        return fail(QStringLiteral("An object offset is out of range."));
    return true;
}

bool BinaryReader::readTrailer()
{
    if (m_size < 8 + 32)
        return fail(QStringLiteral("The binary property list is too short."));
    const quint64 trailer = m_size - 32;
    m_offsetSize = m_data[trailer + 6];
    m_refSize = m_data[trailer + 7];
    m_objectCount = uintAt(trailer + 8, 8);
    const quint64 root = uintAt(trailer + 16, 8);
    m_tableOffset = uintAt(trailer + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
        return fail(QStringLiteral("The binary property list's trailer is damaged."));
    // Every object takes at least one byte, so there are never more objects than bytes.
    if (m_objectCount == 0 || m_objectCount > trailer || root >= m_objectCount || m_tableOffset < 9
        || m_tableOffset > trailer || m_objectCount * quint64(m_offsetSize) > trailer - m_tableOffset)
        return fail(QStringLiteral("The binary property list's trailer is damaged."));
    m_root = root;
    m_budget = 4 * m_size + 1024;
    m_onPath.assign(size_t(m_objectCount), false);
    return true;
}

QVariant BinaryReader::read()
{
    if (!readTrailer())
        return {};
    return object(m_root, 0);
}

bool BinaryReader::containerReferences(quint64 number, quint8 marker, quint64 *position, quint64 *count,
                                       quint64 references)
{
    if (!readCount(marker, position, count))
        return false;
    if (*count > m_tableOffset)
        return fail(QStringLiteral("A container's references lie outside the data."));
    references = references * *count;
    if (!inObjects(*position, references * quint64(m_refSize)))
        return fail(QStringLiteral("A container's references lie outside the data."));
    if (m_onPath[size_t(number)])
        return fail(QStringLiteral("The property list refers to itself."));
    if (references > m_budget)
        return fail(QStringLiteral("The property list repeats its containers too often."));
    m_budget -= references;
    return true;
}

QVariant BinaryReader::sharedValue(quint64 number, bool key)
{
    // Keys and repeated texts (a fix type, a name) are one object each in a list written by us.
    constexpr qsizetype kMostShared = 4096;
    const auto found = m_strings.constFind(number);
    if (found != m_strings.cend())
        return *found;
    QVariant value = object(number, 2);
    if (value.typeId() == QMetaType::QString && (key || m_strings.size() < kMostShared))
        m_strings.insert(number, value.toString());
    return value;
}

bool BinaryReader::plainEntry(quint64 number, const QString &key, PropertyListReader::DictionaryArrayVisitor *visitor)
{
    if (number >= m_objectCount)
        return false;
    const quint64 offset = uintAt(m_tableOffset + number * quint64(m_offsetSize), m_offsetSize);
    if (offset < 8 || offset >= m_tableOffset)
        return false;
    const quint8 marker = m_data[offset];
    if (marker != 0x23 && marker != 0x33 && marker != 0x22)
        return false;
    const int size = marker == 0x22 ? 4 : 8;
    if (!inObjects(offset + 1, quint64(size)))
        return false;
    double value = 0;
    if (size == 4) {
        const quint32 bits = quint32(uintAt(offset + 1, 4));
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        value = f;
    } else {
        const quint64 bits = uintAt(offset + 1, 8);
        std::memcpy(&value, &bits, sizeof value);
    }
    if (marker != 0x33) {
        visitor->realEntry(key, value);
        return true;
    }
    if (!dateInRange(value))
        return false;
    visitor->dateEntry(key, msecsFromReferenceSeconds(value));
    return true;
}

PropertyListReader::DictionaryArrayRead BinaryReader::readDictionaryArray(PropertyListReader::DictionaryArrayVisitor *visitor)
{
    using Result = PropertyListReader::DictionaryArrayRead;
    if (!readTrailer())
        return Result::Malformed;
    quint64 position = 0;
    if (!objectOffset(m_root, &position))
        return Result::Malformed;
    quint8 marker = m_data[position++];
    if (marker >> 4 != 0xA)
        return Result::NotDictionaryArray;
    quint64 count = 0;
    if (!containerReferences(m_root, marker, &position, &count, 1))
        return Result::Malformed;
    m_onPath[size_t(m_root)] = true;
    struct KnownKey
    {
        quint64 number = std::numeric_limits<quint64>::max();
        QString text;
    };
    std::vector<KnownKey> keys; // by place in the dictionary
    visitor->begin(qsizetype(count));
    const quint64 elements = position;
    for (quint64 i = 0; i < count; ++i) {
        const quint64 element = reference(elements, i);
        if (!objectOffset(element, &position))
            return Result::Malformed;
        marker = m_data[position++];
        if (marker >> 4 != 0xD)
            return Result::NotDictionaryArray;
        quint64 entries = 0;
        if (!containerReferences(element, marker, &position, &entries, 2))
            return Result::Malformed;
        m_onPath[size_t(element)] = true;
        if (keys.size() < entries)
            keys.resize(size_t(entries));
        for (quint64 e = 0; e < entries; ++e) {
            // The points of a list share their key objects, mostly in the same order: the key at
            // this place in the last dictionary is usually the one here.
            KnownKey &known = keys[size_t(e)];
            const quint64 keyNumber = reference(position, e);
            if (known.number != keyNumber) {
                const QVariant key = sharedValue(keyNumber, true);
                if (m_problem->isEmpty() && key.typeId() != QMetaType::QString)
                    fail(QStringLiteral("A dictionary key is not a string."));
                if (!m_problem->isEmpty())
                    return Result::Malformed;
                known = {keyNumber, *static_cast<const QString *>(key.constData())};
            }
            // Reals and dates go over as they stand; only strings are shared.
            const quint64 valueNumber = reference(position, entries + e);
            if (plainEntry(valueNumber, known.text, visitor))
                continue;
            const QVariant value = isString(valueNumber) ? sharedValue(valueNumber, false) : object(valueNumber, 2);
            if (!m_problem->isEmpty())
                return Result::Malformed;
            visitor->entry(known.text, value);
        }
        m_onPath[size_t(element)] = false;
        visitor->endDictionary();
    }
    return Result::Read;
}

QVariant BinaryReader::object(quint64 number, int depth)
{
    if (depth > MaximumDepth) {
        fail(QStringLiteral("The property list is nested too deeply."));
        return {};
    }
    quint64 position = 0;
    if (!objectOffset(number, &position))
        return {};
    const quint8 marker = m_data[position++];
    const quint8 low = marker & 0x0f;
    switch (marker >> 4) {
    case 0x0:
        if (marker == 0x08 || marker == 0x09)
            return marker == 0x09;
        break;
    case 0x1: {
        if (low > 4)
            break;
        const int size = 1 << low;
        if (!inObjects(position, quint64(size))) {
            fail(QStringLiteral("An integer lies outside the data."));
            return {};
        }
        // Integers of 16 bytes hold the value in their low 8 bytes.
        return qint64(uintAt(position + quint64(size > 8 ? size - 8 : 0), size > 8 ? 8 : size));
    }
    case 0x2:
    case 0x3: {
        const bool date = marker >> 4 == 0x3;
        if ((date && low != 3) || (!date && low != 2 && low != 3))
            break;
        const int size = 1 << low;
        if (!inObjects(position, quint64(size))) {
            fail(QStringLiteral("A number lies outside the data."));
            return {};
        }
        double value = 0;
        if (size == 4) {
            const quint32 bits = quint32(uintAt(position, 4));
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            value = f;
        } else {
            const quint64 bits = uintAt(position, 8);
            std::memcpy(&value, &bits, sizeof value);
        }
        if (date && m_checkOnly) {
            dateFromReferenceSeconds(value, m_problem); // only its range
            return QDateTime();
        }
        return date ? dateFromReferenceSeconds(value, m_problem) : QVariant(value);
    }
    case 0x4:
    case 0x5:
    case 0x6: {
        quint64 count = 0;
        if (!readCount(marker, &position, &count))
            return {};
        const int unit = marker >> 4 == 0x6 ? 2 : 1;
        if (count > m_tableOffset || !inObjects(position, count * quint64(unit))) {
            fail(QStringLiteral("A string or data object lies outside the data."));
            return {};
        }
        const char *bytes = reinterpret_cast<const char *>(m_data + position);
        if (m_checkOnly)
            return marker >> 4 == 0x4 ? QVariant(QByteArray()) : QVariant(QString());
        if (marker >> 4 == 0x4)
            return QByteArray(bytes, qsizetype(count));
        if (marker >> 4 == 0x5)
            return QString::fromUtf8(bytes, qsizetype(count));
        QString text(qsizetype(count), Qt::Uninitialized);
        for (quint64 i = 0; i < count; ++i)
            text[qsizetype(i)] = QChar(char16_t(uintAt(position + 2 * i, 2)));
        return text;
    }
    case 0x8: {
        const int size = low + 1;
        if (size > 8 || !inObjects(position, quint64(size)))
            break;
        if (m_checkOnly)
            return QVariantMap();
        return QVariantMap{{QStringLiteral("CF$UID"), qint64(uintAt(position, size))}};
    }
    case 0xA:
    case 0xD: {
        const bool dictionary = marker >> 4 == 0xD;
        quint64 count = 0;
        if (!containerReferences(number, marker, &position, &count, dictionary ? 2 : 1))
            return {};
        m_onPath[size_t(number)] = true;
        auto reference = [&](quint64 i) { return this->reference(position, i); };
        QVariant result;
        if (m_checkOnly) {
            for (quint64 i = 0; i < count && m_problem->isEmpty(); ++i) {
                if (dictionary && object(reference(i), depth + 1).typeId() != QMetaType::QString) {
                    fail(QStringLiteral("A dictionary key is not a string."));
                    break;
                }
                object(reference(dictionary ? count + i : i), depth + 1);
            }
            result = dictionary ? QVariant(QVariantMap()) : QVariant(QVariantList());
        } else if (dictionary) {
            QVariantMap map;
            for (quint64 i = 0; i < count && m_problem->isEmpty(); ++i) {
                const QVariant key = object(reference(i), depth + 1);
                if (key.typeId() != QMetaType::QString) {
                    fail(QStringLiteral("A dictionary key is not a string."));
                    break;
                }
                const QVariant value = object(reference(count + i), depth + 1);
                if (m_problem->isEmpty())
                    map.insert(key.toString(), value);
            }
            result = map;
        } else {
            QVariantList list;
            list.reserve(qsizetype(count));
            for (quint64 i = 0; i < count && m_problem->isEmpty(); ++i)
                list.append(object(reference(i), depth + 1));
            result = list;
        }
        m_onPath[size_t(number)] = false;
        return m_problem->isEmpty() ? result : QVariant();
    }
    default:
        break;
    }
    fail(QStringLiteral("The property list holds an object of an unknown kind (0x%1).")
             .arg(marker, 2, 16, QLatin1Char('0')));
    return {};
}

// ---- XML ------------------------------------------------------------------------------------
// <plist version="1.0"> around one value: <dict> (<key> then a value, repeated), <array>,
// <string>, <integer> (decimal, or hexadecimal after "0x"; values above the signed range wrap,
// as unsigned 64-bit integers do), <real>, <date> (ISO 8601, UTC), <data> (Base64), <true/>,
// <false/>. A dictionary of the single key "CF$UID" stays a dictionary ({"CF$UID": n} is also how
// binary UIDs come back).

class XmlReader
{
public:
    XmlReader(const QByteArray &bytes, QString *problem) : m_xml(bytes), m_problem(problem) {}

    QVariant read();

private:
    bool fail(const QString &why)
    {
        if (m_problem->isEmpty())
            *m_problem = why;
        return false;
    }
    // Moves to the next start or end element, skipping whitespace and comments. False at the end
    // of the data, on an error or on other text.
    bool nextElement();
    QVariant value(int depth);
    QVariant scalar(QStringView name, const QString &text);

    QXmlStreamReader m_xml;
    QString *m_problem;
};

bool XmlReader::nextElement()
{
    while (!m_xml.atEnd()) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
            return true;
        case QXmlStreamReader::Characters:
            if (!m_xml.isWhitespace())
                return fail(QStringLiteral("Text stands outside a value."));
            break;
        case QXmlStreamReader::Invalid:
            return fail(m_xml.errorString());
        default:
            break;
        }
    }
    if (m_xml.hasError())
        return fail(m_xml.errorString());
    return fail(QStringLiteral("The property list ends too early."));
}

QVariant XmlReader::scalar(QStringView name, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (name == u"string")
        return text;
    if (name == u"integer") {
        bool ok = false;
        QVariant result;
        const bool negative = trimmed.startsWith(QLatin1Char('-'));
        QStringView digits = QStringView(trimmed).mid(negative || trimmed.startsWith(QLatin1Char('+')) ? 1 : 0);
        int base = 10;
        if (digits.startsWith(u"0x") || digits.startsWith(u"0X")) {
            digits = digits.mid(2);
            base = 16;
        }
        const qulonglong magnitude = digits.isEmpty() || digits.startsWith(u'-') || digits.startsWith(u'+') ? 0 : digits.toULongLong(&ok, base);
        if (ok && negative && magnitude > qulonglong(std::numeric_limits<qint64>::max()) + 1)
            ok = false;
        if (!ok) {
            fail(QStringLiteral("“%1” is not an integer.").arg(trimmed.left(40)));
            return {};
        }
        return negative ? qint64(0ULL - magnitude) : qint64(magnitude);
    }
    if (name == u"real") {
        bool ok = false;
        const QString lower = trimmed.toLower();
        double value = 0;
        if (lower == u"nan")
            value = std::numeric_limits<double>::quiet_NaN(), ok = true;
        else if (lower == u"inf" || lower == u"+inf" || lower == u"infinity" || lower == u"+infinity")
            value = std::numeric_limits<double>::infinity(), ok = true;
        else if (lower == u"-inf" || lower == u"-infinity")
            value = -std::numeric_limits<double>::infinity(), ok = true;
        else
            value = trimmed.toDouble(&ok);
        if (!ok) {
            fail(QStringLiteral("“%1” is not a number.").arg(trimmed.left(40)));
            return {};
        }
        return value;
    }
    if (name == u"date") {
        QDateTime date = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
        if (!date.isValid()) {
            fail(QStringLiteral("“%1” is not a date.").arg(trimmed.left(40)));
            return {};
        }
        if (date.timeSpec() == Qt::LocalTime)
            date.setTimeSpec(Qt::UTC);
        return date.toUTC();
    }
    if (name == u"data") {
        QByteArray base64 = trimmed.toLatin1();
        base64.replace(' ', QByteArray()).replace('\n', QByteArray()).replace('\r', QByteArray()).replace('\t', QByteArray());
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            fail(QStringLiteral("A data value is not Base64."));
            return {};
        }
        return *decoded;
    }
    fail(QStringLiteral("<%1> is not a property-list value.").arg(name.left(40)));
    return {};
}

QVariant XmlReader::value(int depth)
{
    if (depth > MaximumDepth) {
        fail(QStringLiteral("The property list is nested too deeply."));
        return {};
    }
    const QString name = m_xml.name().toString();
    if (name == u"true" || name == u"false") {
        if (!nextElement() || !m_xml.isEndElement()) {
            fail(QStringLiteral("<%1/> holds something.").arg(name));
            return {};
        }
        return name == u"true";
    }
    if (name == u"array") {
        QVariantList list;
        while (nextElement() && m_xml.isStartElement()) {
            list.append(value(depth + 1));
            if (!m_problem->isEmpty())
                return {};
        }
        return m_problem->isEmpty() ? QVariant(list) : QVariant();
    }
    if (name == u"dict") {
        QVariantMap map;
        while (nextElement() && m_xml.isStartElement()) {
            if (m_xml.name() != u"key") {
                fail(QStringLiteral("A dictionary holds a value without a key."));
                return {};
            }
            const QString key = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (m_xml.hasError()) {
                fail(m_xml.errorString());
                return {};
            }
            if (!nextElement() || !m_xml.isStartElement()) {
                fail(QStringLiteral("The key “%1” has no value.").arg(key.left(40)));
                return {};
            }
            const QVariant item = value(depth + 1);
            if (!m_problem->isEmpty())
                return {};
            map.insert(key, item);
        }
        return m_problem->isEmpty() ? QVariant(map) : QVariant();
    }
    const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (m_xml.hasError()) {
        fail(m_xml.errorString());
        return {};
    }
    return scalar(name, text);
}

QVariant XmlReader::read()
{
    if (!nextElement() || !m_xml.isStartElement()) {
        fail(QStringLiteral("The data is neither a binary nor an XML property list."));
        return {};
    }
    const bool wrapped = m_xml.name() == u"plist";
    if (wrapped && (!nextElement() || !m_xml.isStartElement())) {
        fail(QStringLiteral("The property list holds no value."));
        return {};
    }
    QVariant result = value(0);
    if (!m_problem->isEmpty())
        return {};
    if (wrapped && (!nextElement() || !m_xml.isEndElement())) {
        fail(QStringLiteral("The property list holds more than one value."));
        return {};
    }
    // Only comments and whitespace may follow.
    while (!m_xml.atEnd()) {
        const auto token = m_xml.readNext();
        if (token == QXmlStreamReader::Invalid) {
            // Premature end is the only error possible after a complete document.
            if (m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                fail(m_xml.errorString());
            break;
        }
        if (token == QXmlStreamReader::StartElement || (token == QXmlStreamReader::Characters && !m_xml.isWhitespace())) {
            fail(QStringLiteral("Something follows the property list."));
            break;
        }
    }
    return m_problem->isEmpty() ? result : QVariant();
}

} // namespace

namespace PropertyListReader {

QVariant readBinary(const QByteArray &bytes, QString *problem)
{
    BinaryReader reader(bytes, problem);
    QVariant value = reader.read();
    return problem->isEmpty() ? value : QVariant();
}

DictionaryArrayRead readBinaryDictionaryArray(const QByteArray &bytes, DictionaryArrayVisitor *visitor, QString *problem)
{
    BinaryReader reader(bytes, problem);
    const DictionaryArrayRead result = reader.readDictionaryArray(visitor);
    return problem->isEmpty() ? result : DictionaryArrayRead::Malformed;
}

QVariant checkBinary(const QByteArray &bytes, QString *problem)
{
    BinaryReader reader(bytes, problem, true);
    QVariant value = reader.read();
    return problem->isEmpty() ? value : QVariant();
}

QVariant readXml(const QByteArray &bytes, QString *problem)
{
    XmlReader reader(bytes, problem);
    QVariant value = reader.read();
    return problem->isEmpty() ? value : QVariant();
}

} // namespace PropertyListReader
