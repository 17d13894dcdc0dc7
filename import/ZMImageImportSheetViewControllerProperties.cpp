// The image property dictionaries of the import: a plain file's base dictionary, the merge with
// its metadata, and the small class operations around them.
#include "import/ZMImageImportSheetViewController.h"

#include "imaging/ZMImageFiles.h"
#include "imaging/ZMImageUtilities.h"
#include "model/Image.h"
#include "util/VKPathAdditions.h"

#include <QUrl>

#include <cmath>

// Tells whether two positions differ. With four usable numbers, a gap above 0.000001 in either
// coordinate counts: 10.0 against 10.0000005 is no difference, 10.0 against 10.00001 is one. If
// any of the four is missing, the answer is true as soon as one of the others is present, and
// false only when all are absent.
bool ZMImageImportSheetViewController::latitude(const QVariant &latitude1, const QVariant &longitude1,
                                                const QVariant &latitude2, const QVariant &longitude2)
{
    auto number = [](const QVariant &value, double *out) {
        if (!value.isValid() || value.isNull())
            return false;
        bool ok = false;
        *out = value.toDouble(&ok);
        // Comparisons with NaN come out false, so a NaN let through would look like an equal
        // coordinate; it counts as absent instead.
        return ok && !std::isnan(*out);
    };
    double a1 = 0, o1 = 0, a2 = 0, o2 = 0;
    const bool has[] = {number(latitude1, &a1), number(longitude1, &o1), number(latitude2, &a2), number(longitude2, &o2)};
    if (has[0] && has[1] && has[2] && has[3])
        return std::fabs(a1 - a2) > 0.000001 || std::fabs(o1 - o2) > 0.000001;
    return has[0] || has[1] || has[2] || has[3];
}

namespace {

// Turns URLs into encoded text and recurses through the two public converters, so URLs nested at
// any depth are reached. Other types pass unchanged.
QVariant plistValue(const QVariant &value, bool *drop, bool inArray)
{
    *drop = false;
    switch (value.metaType().id()) {
    case QMetaType::QUrl: {
        const QString text = value.toUrl().toString(QUrl::FullyEncoded);
        if (text.isEmpty()) {
            *drop = !inArray;
            return QString();
        }
        return text;
    }
    case QMetaType::QVariantMap:
        return ZMImageImportSheetViewController::plistFromDictionary(value.toMap());
    case QMetaType::QVariantList:
        return ZMImageImportSheetViewController::plistFromArray(value.toList());
    default:
        return value;
    }
}

} // namespace

QVariantMap ZMImageImportSheetViewController::plistFromDictionary(const QVariantMap &dictionary)
{
    QVariantMap result;
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
        bool drop = false;
        const QVariant value = plistValue(it.value(), &drop, false);
        if (!drop)
            result.insert(it.key(), value);
    }
    return result;
}

QVariantList ZMImageImportSheetViewController::plistFromArray(const QVariantList &array)
{
    QVariantList result;
    result.reserve(array.size());
    for (const QVariant &element : array) {
        bool drop = false;
        result << plistValue(element, &drop, true);
    }
    return result;
}

// Value 1 and any value other than 0, 2 and 3 give "image".
QString ZMImageImportSheetViewController::stringFromMediaType(qint64 mediaType)
{
    switch (mediaType) {
    case 0:
        return QStringLiteral("unknown");
    case 2:
        return QStringLiteral("movie");
    case 3:
        return QStringLiteral("audio");
    default:
        return QStringLiteral("image");
    }
}
