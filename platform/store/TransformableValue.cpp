/*
 * Turns a QVariant into bytes with QDataStream and back, accepting a fixed set of kinds in both
 * directions. On the way out, encode() has storable() go through the value and its nested items
 * before anything is written. On the way in, decode() first has Walker go through the raw bytes,
 * checking kinds, lengths, counts and depth without building the value. QDataStream reads the
 * bytes only when that walk ends exactly at the last one. Walker::value() and storable() each hold
 * the list of kinds, so a new kind has to go into both, with the size it has in the stream.
 */
#include "platform/store/TransformableValue.h"

#include <QDataStream>
#include <QIODevice>
#include <QMetaType>
#include <QStringView>

// The stream (big-endian), as QDataStream Qt_6_4 writes a QVariant:
//   quint32 type id, qint8 null flag, then the value:
//   bool, (u)char: 1 byte; (u)short: 2; (u)int: 4; (u)longlong, double, float (written in double
//   precision): 8; QString: quint32 byte count (0xFFFFFFFF null, else even) + UTF-16;
//   QByteArray, QUrl (its encoded form): quint32 count (0xFFFFFFFF null) + bytes; QDate: qint64
//   Julian day; QTime: quint32 ms; QDateTime: QDate, QTime, qint8 time spec (2: + qint32 offset,
//   3: + QTimeZone, a QString id, or "OffsetFromUtc" then id, qint32 offset, name, abbreviation,
//   qint32 territory, comment); QUuid: 16 bytes; QPoint, QSize: 2 x qint32; QRect: 4 x qint32;
//   QPointF, QSizeF: 2 doubles; QRectF: 4 doubles; QColor: qint8 spec + 5 x quint16;
//   lists: quint32 count + items; maps and hashes: quint32 count + (QString key, QVariant) pairs.

namespace {

// A cursor over the bytes that moves forward only. variant() and value() call each other for
// nested items, and the first check that fails ends the whole walk, because every caller passes
// the false on.
class Walker
{
public:
    // The bytes are not copied, so the array must outlive the walker and stay unchanged meanwhile.
    explicit Walker(const QByteArray &bytes) : m_data(reinterpret_cast<const uchar *>(bytes.constData())), m_size(quint64(bytes.size())) {}

    bool variant(int depth);
    bool atEnd() const { return m_position == m_size; }
    QString problem;

private:
    // Returns false so that a check can report and leave in one statement. The first reason is the
    // one kept.
    bool fail(const QString &why)
    {
        if (problem.isEmpty())
            problem = why;
        return false;
    }
    bool skip(quint64 count)
    {
        // Compared with what remains rather than by adding to m_position, since a sum could wrap
        // around. The subtraction can't, as m_position never passes m_size.
        if (count > m_size - m_position)
            return fail(QStringLiteral("The value is cut short."));
        m_position += count;
        return true;
    }
    bool uint32(quint32 *value)
    {
        if (4 > m_size - m_position)
            return fail(QStringLiteral("The value is cut short."));
        *value = quint32(m_data[m_position]) << 24 | quint32(m_data[m_position + 1]) << 16
                 | quint32(m_data[m_position + 2]) << 8 | quint32(m_data[m_position + 3]);
        m_position += 4;
        return true;
    }
    bool int8(qint8 *value)
    {
        if (m_position >= m_size)
            return fail(QStringLiteral("The value is cut short."));
        *value = qint8(m_data[m_position++]);
        return true;
    }
    // A QString; its text in `*text` when asked for.
    bool string(QString *text = nullptr);
    bool bytes();
    // A count of items, each taking at least `minimumItemSize` bytes that must still follow.
    bool count(quint32 *n, quint64 minimumItemSize);
    bool dateTime();
    bool value(int type, int depth);

    const uchar *m_data;
    quint64 m_size;
    // Moved only after a check that the bytes are there, so it stays between 0 and m_size.
    quint64 m_position = 0;
};

bool Walker::string(QString *text)
{
    quint32 length = 0;
    if (!uint32(&length))
        return false;
    // The null mark is tested before the parity, because 0xffffffff is odd and would be refused as
    // a length. `*text` is then left as it was.
    if (length == 0xffffffffu)
        return true;
    if (length % 2)
        return fail(QStringLiteral("A text has an odd length."));
    // Kept because skip() moves the position past the text; the loop below reads from here, once
    // skip() has shown that all the bytes exist.
    const quint64 start = m_position;
    if (!skip(length))
        return false;
    if (text) {
        text->resize(qsizetype(length / 2));
        // Two bytes make one UTF-16 unit, the high one first: 0x00 0x41 gives 0x0041, "A".
        for (quint32 i = 0; i < length / 2; ++i)
            (*text)[i] = QChar(char16_t(m_data[start + 2 * i] << 8 | m_data[start + 2 * i + 1]));
    }
    return true;
}

bool Walker::bytes()
{
    quint32 length = 0;
    if (!uint32(&length))
        return false;
    return length == 0xffffffffu || skip(length);
}

bool Walker::count(quint32 *n, quint64 minimumItemSize)
{
    if (!uint32(n))
        return false;
    // Refuses an impossible count before the caller starts its loop. With 12 bytes left and items
    // of at least 5, a count of 2 passes (10) and 3 fails (15). The product is taken in 64 bits,
    // where the largest count times 9 still fits.
    if (quint64(*n) * minimumItemSize > m_size - m_position)
        return fail(QStringLiteral("A list declares more items than the value holds."));
    return true;
}

bool Walker::dateTime()
{
    qint8 spec = 0;
    // The date's 8 bytes and the time's 4, then the time spec that decides what else follows.
    if (!skip(8 + 4) || !int8(&spec))
        return false;
    switch (spec) {
    case Qt::LocalTime:
    case Qt::UTC:
        return true;
    case Qt::OffsetFromUTC:
        return skip(4);
    case Qt::TimeZone: {
        QString id;
        if (!string(&id))
            return false;
        // A named zone is its id alone; only this marker is followed by the zone's separate
        // fields.
        if (id != u"OffsetFromUtc")
            return true;
        return string() && skip(4) && string() && string() && skip(4) && string();
    }
    default:
        return fail(QStringLiteral("A date has an unknown time basis."));
    }
}

bool Walker::value(int type, int depth)
{
    switch (type) {
    // An invalid QVariant ends after its null flag.
    case QMetaType::UnknownType:
        return true;
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return skip(1);
    case QMetaType::Short:
    case QMetaType::UShort:
        return skip(2);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::QTime:
        return skip(4);
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QDate:
    case QMetaType::QPoint:
    case QMetaType::QSize:
        return skip(8);
    // 1 byte of spec and 5 x 2 of components.
    case QMetaType::QColor:
        return skip(11);
    case QMetaType::QUuid:
    case QMetaType::QPointF:
    case QMetaType::QSizeF:
    case QMetaType::QRect:
        return skip(16);
    case QMetaType::QRectF:
        return skip(32);
    case QMetaType::QString:
        return string();
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
        return bytes();
    case QMetaType::QDateTime:
        return dateTime();
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList: {
        quint32 n = 0;
        // The shortest item is its 4-byte count alone, for an empty or null one.
        if (!count(&n, 4))
            return false;
        for (quint32 i = 0; i < n; ++i)
            if (!(type == QMetaType::QStringList ? string() : bytes()))
                return false;
        return true;
    }
    case QMetaType::QVariantList: {
        quint32 n = 0;
        // An item takes at least 5 bytes: 4 of type id and 1 of null flag.
        if (!count(&n, 5))
            return false;
        for (quint32 i = 0; i < n; ++i)
            if (!variant(depth + 1))
                return false;
        return true;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        quint32 n = 0;
        // The shortest pair is an empty key (4) with an invalid value (5).
        if (!count(&n, 4 + 5))
            return false;
        for (quint32 i = 0; i < n; ++i)
            if (!string() || !variant(depth + 1))
                return false;
        return true;
    }
    default:
        break;
    }
    return fail(QStringLiteral("The value is of a kind the program does not store (type %1).").arg(type));
}

bool Walker::variant(int depth)
{
    // Bounds the recursion, whose depth the bytes themselves decide. The outermost value is at
    // depth 0, so one at MaximumDepth still passes.
    if (depth > TransformableValue::MaximumDepth)
        return fail(QStringLiteral("The value is nested too deeply."));
    quint32 type = 0;
    qint8 isNull = 0;
    if (!uint32(&type) || !int8(&isNull))
        return false;
    // Type ids of QMetaType::User and above name their type in the stream: never stored here.
    if (type >= QMetaType::User)
        return fail(QStringLiteral("The value is of a kind the program does not store (type %1).").arg(type));
    // The null flag is read only to get past it: a null value of a valid kind still has its bytes
    // in the stream.
    return value(int(type), depth);
}

// The walker's counterpart for a value in memory, with the same depth limit. `problem` must not be
// null; it is written only on failure.
bool storable(const QVariant &value, int depth, QString *problem)
{
    if (depth > TransformableValue::MaximumDepth) {
        *problem = QStringLiteral("The value is nested too deeply.");
        return false;
    }
    switch (value.typeId()) {
    case QMetaType::QVariantList:
        for (const QVariant &item : value.toList())
            if (!storable(item, depth + 1, problem))
                return false;
        return true;
    case QMetaType::QVariantMap:
        for (const QVariant &item : value.toMap())
            if (!storable(item, depth + 1, problem))
                return false;
        return true;
    case QMetaType::QVariantHash:
        for (const QVariant &item : value.toHash())
            if (!storable(item, depth + 1, problem))
                return false;
        return true;
    // Items of these lists can only be strings or byte arrays, so there is nothing to descend
    // into.
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList:
        return true;
    default:
        break;
    }
    // Scalars: exactly the kinds the walker accepts.
    const int type = value.typeId();
    // A kind listed here but not in Walker::value() would be written by encode() and then refused
    // by decode().
    const bool known = type == QMetaType::UnknownType || type == QMetaType::Bool || type == QMetaType::Char
                       || type == QMetaType::SChar || type == QMetaType::UChar || type == QMetaType::Short
                       || type == QMetaType::UShort || type == QMetaType::Int || type == QMetaType::UInt
                       || type == QMetaType::QTime || type == QMetaType::LongLong || type == QMetaType::ULongLong
                       || type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::QDate
                       || type == QMetaType::QPoint || type == QMetaType::QSize || type == QMetaType::QColor
                       || type == QMetaType::QUuid || type == QMetaType::QPointF || type == QMetaType::QSizeF
                       || type == QMetaType::QRect || type == QMetaType::QRectF || type == QMetaType::QString
                       || type == QMetaType::QByteArray || type == QMetaType::QUrl || type == QMetaType::QDateTime;
    if (!known) {
        *problem = QStringLiteral("A value of type %1 can't be stored.").arg(QString::fromLatin1(value.metaType().name()));
        return false;
    }
    return true;
}

} // namespace

namespace TransformableValue {

bool isStorable(const QVariant &value, QString *problem)
{
    QString why;
    const bool ok = storable(value, 0, &why);
    // Assigned on success too, which clears an earlier message.
    if (problem)
        *problem = why;
    return ok;
}

QByteArray encode(const QVariant &value, Error *error)
{
    QString problem;
    // Checked before the stream exists, so a refusal returns an empty array. A stored value has at
    // least 5 bytes, even an invalid QVariant.
    if (!storable(value, 0, &problem)) {
        Error::set(error, Error(ErrorDomain, UnsupportedValue, QStringLiteral("The value can't be stored."), problem));
        return {};
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The same version as in decode(); the sizes Walker expects belong to it as well.
    out.setVersion(QDataStream::Qt_6_4);
    out << value;
    return bytes;
}

QVariant decode(const QByteArray &bytes, Error *error)
{
    Walker walker(bytes);
    if (!walker.variant(0) || !walker.atEnd()) {
        // Each failure inside the walk leaves a reason, so none here means that the walk succeeded
        // but stopped early. A bool takes 4 + 1 + 1 = 6 bytes, for example; a seventh is refused.
        if (walker.problem.isEmpty())
            walker.problem = QStringLiteral("Bytes follow the value.");
        Error::set(error, Error(ErrorDomain, DamagedValue, QStringLiteral("A stored value is damaged."), walker.problem));
        return {};
    }
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    QVariant value;
    in >> value;
    // QDataStream has to agree with the walk: a read that fails, or that takes fewer bytes, counts
    // as damage too.
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        Error::set(error, Error(ErrorDomain, DamagedValue, QStringLiteral("A stored value is damaged."),
                                QStringLiteral("The value can't be read.")));
        // An invalid QVariant is also what a stored invalid value decodes to, so the result alone
        // doesn't tell failure from success.
        return {};
    }
    return value;
}

} // namespace TransformableValue
