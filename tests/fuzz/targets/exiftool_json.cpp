// ExifTool's JSON answer about a photo ("-j"), as the photo reader merges it: the photo's tag
// dictionary, after its sidecar's when the answer holds two.
#include "../FuzzTarget.h"

#include "imaging/ZMImageUtilities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

// Builds the image properties from the parsed answer twice, first without a sidecar and then with
// the one found, if any; a latitude or longitude that results must be finite. Input that is not a
// JSON array, or an empty one, ends the run early.
ZM_FUZZ_TARGET(exiftool_json)
{
    const QJsonDocument document = QJsonDocument::fromJson(zmfuzz::bytes(data, size));
    if (!document.isArray())
        return 0;
    const QJsonArray answer = document.array();
    if (answer.isEmpty())
        return 0;
    const QString path = QStringLiteral("/nonexistent/zmfuzz/photo.jpg");
    std::optional<QVariantMap> sidecar;
    QVariantMap photo = answer.first().toObject().toVariantMap();
    // Of two entries [A, B], A becomes the sidecar and B the photo; a lone A stays the photo.
    if (answer.size() > 1) {
        sidecar = photo;
        photo = answer.at(1).toObject().toVariantMap();
    }
    for (const std::optional<QVariantMap> &first : {std::optional<QVariantMap>(), sidecar}) {
        QVariantMap cameraSetupInfo;
        const QVariantMap properties = ZMImageUtilities::imagePropertiesForFile(path, photo, first, &cameraSetupInfo);
        for (const char *key : {"latitude", "longitude"}) {
            const QVariant value = properties.value(QLatin1String(key));
            if (value.isValid() && !std::isfinite(value.toDouble()))
                zmfuzz::fail("a position read as a number that is not finite");
        }
    }
    return 0;
}
