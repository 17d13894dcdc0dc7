#include "platform/PropertyList.h"

#include <QByteArrayList>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTimeZone>

#include <plist/plist.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Nesting deeper than this is refused both ways; no real property list comes close.
constexpr int MaximumDepth = 512;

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

QVariant toVariant(plist_t node, int depth, QString *problem)
{
    if (depth > MaximumDepth) {
        *problem = QStringLiteral("The property list is nested too deeply.");
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Binary and XML integers are signed 64-bit; the library hands them out as unsigned.
        return qint64(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(text, qsizetype(length));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        return QByteArray(bytes, qsizetype(length));
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The library splits the stored seconds into a truncated whole part and the magnitude of
        // the fraction, so dates before the reference date come back as (-2, 500000) for -2.5 s.
        // (In the last second before the reference date the sign is lost.)
        const qint64 fraction = qint64(std::llround(std::abs(microseconds) / 1000.0));
        const qint64 ms = qint64(seconds) * 1000 + (seconds < 0 ? -fraction : fraction);
        return QDateTime::fromMSecsSinceEpoch(ms + ReferenceDateOffsetMs, Qt::UTC);
    }
    case PLIST_UID: {
        // Keyed archives use UIDs; they surface as a map {"CF$UID": n} as in XML archives.
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariantMap{{QStringLiteral("CF$UID"), qint64(value)}};
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        list.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t item = plist_array_get_item(node, i);
            if (!item) {
                *problem = QStringLiteral("An array holds a missing item.");
                return {};
            }
            list.append(toVariant(item, depth + 1, problem));
            if (!problem->isEmpty())
                return {};
        }
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return map;
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (!key)
                break;
            const QString name = QString::fromUtf8(key);
            free(key);
            if (!item) {
                *problem = QStringLiteral("A dictionary holds a missing value.");
                break;
            }
            map.insert(name, toVariant(item, depth + 1, problem));
            if (!problem->isEmpty())
                break;
        }
        free(iter);
        return problem->isEmpty() ? QVariant(map) : QVariant();
    }
    case PLIST_NONE:
        break;
    }
    *problem = QStringLiteral("The property list holds a value of an unknown kind.");
    return {};
}

// State of one conversion to a plist tree.
struct WriteContext
{
    bool wholeSecondDates = false; // XML dates carry whole seconds: floor them here
    QString problem;
};

plist_t fromVariant(const QVariant &value, int depth, WriteContext *context);

plist_t arrayFromList(const QVariantList &list, int depth, WriteContext *context)
{
    PlistPtr array(plist_new_array());
    for (const QVariant &item : list) {
        plist_t node = fromVariant(item, depth + 1, context);
        if (!node)
            return nullptr;
        plist_array_append_item(array.get(), node);
    }
    return array.release();
}

template<typename Map>
plist_t dictFromMap(const Map &map, int depth, WriteContext *context)
{
    PlistPtr dict(plist_new_dict());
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

plist_t fromVariant(const QVariant &value, int depth, WriteContext *context)
{
    QString *problem = &context->problem;
    if (depth > MaximumDepth) {
        *problem = QStringLiteral("The value is nested too deeply.");
        return nullptr;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return plist_new_uint(uint64_t(value.toULongLong()));
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        if (v > qulonglong(std::numeric_limits<qint64>::max())) {
            *problem = QStringLiteral("The integer %1 is too large.").arg(v);
            return nullptr;
        }
        return plist_new_uint(v);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) {
            *problem = QStringLiteral("The date is not valid.");
            return nullptr;
        }
        const qint64 ms = date.toMSecsSinceEpoch() - ReferenceDateOffsetMs;
        const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max()) {
            *problem = QStringLiteral("The date %1 is out of range.").arg(date.toString(Qt::ISODate));
            return nullptr;
        }
        const int32_t microseconds = context->wholeSecondDates ? 0 : int32_t((ms - seconds * 1000) * 1000);
        return plist_new_date(int32_t(seconds), microseconds);
    }
    case QMetaType::QVariantList:
        return arrayFromList(value.toList(), depth, context);
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString &s : value.toStringList())
            list.append(s);
        return arrayFromList(list, depth, context);
    }
    case QMetaType::QByteArrayList: {
        QVariantList list;
        for (const QByteArray &b : value.value<QByteArrayList>())
            list.append(b);
        return arrayFromList(list, depth, context);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // {"CF$UID": n} is the map form of a keyed-archive reference (see toVariant).
        if (map.size() == 1 && map.contains(QStringLiteral("CF$UID"))) {
            const QVariant uid = map.value(QStringLiteral("CF$UID"));
            bool ok = false;
            const qint64 n = uid.toLongLong(&ok);
            if (ok && n >= 0 && uid.typeId() != QMetaType::QString)
                return plist_new_uid(uint64_t(n));
        }
        return dictFromMap(map, depth, context);
    }
    case QMetaType::QVariantHash:
        return dictFromMap(value.toHash(), depth, context);
    default:
        break;
    }
    if (!value.isValid())
        *problem = QStringLiteral("A property list can't hold an empty value.");
    else
        *problem = QStringLiteral("A property list can't hold a value of type %1.")
                       .arg(QString::fromLatin1(value.metaType().name()));
    return nullptr;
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
    plist_t raw = nullptr;
    const bool binary = bytes.startsWith("bplist00");
    if (binary)
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    else
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &raw);
    PlistPtr root(raw);
    if (!root) {
        Error::set(error, readError(binary ? QStringLiteral("The binary property list is damaged.")
                                           : QStringLiteral("The data is neither a binary nor an XML property list.")));
        return {};
    }
    QString problem;
    QVariant value = toVariant(root.get(), 0, &problem);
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
    context.wholeSecondDates = format == PropertyListFormat::XML;
    PlistPtr root(fromVariant(value, 0, &context));
    if (!root) {
        Error::set(error, writeError(context.problem));
        return {};
    }
    char *out = nullptr;
    uint32_t length = 0;
    QByteArray bytes;
    if (format == PropertyListFormat::Binary) {
        plist_to_bin(root.get(), &out, &length);
        if (out)
            bytes = QByteArray(out, qsizetype(length));
        plist_to_bin_free(out);
    } else {
        plist_to_xml(root.get(), &out, &length);
        if (out)
            bytes = QByteArray(out, qsizetype(length));
        plist_to_xml_free(out);
    }
    if (bytes.isEmpty())
        Error::set(error, writeError(QStringLiteral("The property list library produced no output.")));
    return bytes;
}

QVariant normalized(const QVariant &value, Error *error)
{
    WriteContext context;
    PlistPtr root(fromVariant(value, 0, &context));
    if (!root) {
        Error::set(error, writeError(context.problem));
        return {};
    }
    QString problem;
    QVariant result = toVariant(root.get(), 0, &problem);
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
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        Error e(ErrorDomain, FileWriteError,
                QStringLiteral("The file “%1” couldn't be saved.").arg(path), file.errorString());
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace PropertyList
