/*
 * Asks the GeoNames elevation service for the heights of a batch of positions and turns its
 * plain-text answer into placemarks. process() checks the host, sends one GET with all positions
 * and leaves the reply to placemarksFromReply(), which asks serviceErrorCode() first, because a
 * refusal arrives as text or JSON in place of the numbers. The values carry no position of their
 * own, so the order of the coordinates ties request, reply and placemarks together. The user name
 * is shared by the class and copied into an instance when it is built.
 */
#include "reversegeocode/VKRGGeoNamesAltitudeService.h"

#include "reversegeocode/VKRGGeoNamesService.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "reversegeocode/VKReverseGeocoder.h"

#include <QIODevice>
#include <QLocale>
#include <QTextStream>

namespace {

VKRGClassCredential g_username;
const QString Endpoint = QStringLiteral("geonames");
const char *const Unreachable = "Cannot connect to the GeoNames server";
constexpr double NoData = -32768.0;

// The service's own error code and message in a reply: "ERR:<code>:<message>" or a JSON status.
qint64 serviceErrorCode(const VKRGHttpReply &reply, const QString &text, QString *message)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String("ERR:"))) {
        // The message may itself hold colons, so everything after the second one is joined again:
        // "ERR:12:bad lat: 95" gives code 12 and the message "bad lat: 95".
        const QStringList parts = trimmed.split(QLatin1Char(':'));
        if (parts.size() > 2)
            *message = parts.mid(2).join(QLatin1Char(':'));
        return parts.size() > 1 ? parts.at(1).trimmed().toLongLong() : 0;
    }
    if (!reply.hasData)
        return 0;
    const QVariant status = vkRGDecodeJson(reply.data).toMap().value(QStringLiteral("status"));
    // Text without a status object, such as the normal list of numbers, ends here as code 0.
    if (status.typeId() != QMetaType::QVariantMap)
        return 0;
    *message = vkRGText(status.toMap().value(QStringLiteral("message")));
    return status.toMap().value(QStringLiteral("value")).toLongLong();
}

} // namespace

void VKRGGeoNamesAltitudeService::setGeoNamesUsername(const QString &username)
{
    g_username.set(username);
}

QString VKRGGeoNamesAltitudeService::geoNamesUsername()
{
    return g_username.get();
}

QString VKRGGeoNamesAltitudeService::licenseString()
{
    return vkRGLicenseText(QStringLiteral("GeoNamesAltitudeLicense"));
}

// The name is taken once, so a later setGeoNamesUsername() reaches only services built after it.
VKRGGeoNamesAltitudeService::VKRGGeoNamesAltitudeService()
    : m_username(geoNamesUsername())
{
}

bool VKRGGeoNamesAltitudeService::preFlightCheck(const QVariantMap &, VKError *error)
{
    return vkRGWebPreFlightCheck(Endpoint, Unreachable, error, true);
}

// Needs `error` to be null on entry: the list is handed out only if it still is after the scan.
std::optional<QList<VKPlacemark>> VKRGGeoNamesAltitudeService::placemarksFromReply(const VKRGHttpReply &reply,
                                                                                const QList<VKCoordinate2D> &coordinates,
                                                                                bool personalKey, VKError &error)
{
    std::optional<QList<VKPlacemark>> placemarks;
    const QString text = reply.hasData ? QString::fromUtf8(reply.data) : QString();

    QString message;
    const qint64 code = serviceErrorCode(reply, text, &message);
    if (code != 0) {
        error = vkRGGeoNamesStatusError(code, message, personalKey, true);
    } else if (!reply.hasData || (reply.status != 200 && reply.status != 0)) {
        error = vkReverseGeocodeErrorForService(QStringLiteral("GeoNames"), reply.status, &reply.transportError,
                                                personalKey, QStringLiteral("username"));
    } else {
        // QTextStream reads from a non-const QString, hence the copy; the C locale keeps the
        // decimal point the same whatever the user's locale is.
        QString scanned = text;
        QTextStream stream(&scanned, QIODevice::ReadOnly);
        stream.setLocale(QLocale::c());
        QList<VKPlacemark> list;
        for (const VKCoordinate2D &c : coordinates) {
            double value = 0;
            stream >> value;
            // Too few numbers fail the whole batch, since a partial list would no longer match the
            // request one to one: 3 positions and 2 values give an error, not 2 placemarks.
            if (stream.status() != QTextStream::Ok) {
                error = vkRGServiceError(VKReverseGeocodeErrorIncompleteReply,
                                         "Not enough values in server response");
                list.clear();
                break;
            }
            VKPlacemark placemark(c);
            // The marker is a whole number that a double holds exactly, so == is reliable. The
            // placemark stays in the list without an altitude, which keeps the later values at
            // their own positions.
            if (value == NoData) {
                placemark.setExtendedInfo({{QStringLiteral("error"),
                                            QVariant::fromValue(vkRGServiceError(
                                                VKReverseGeocodeErrorIncompleteReply,
                                                "No valid elevation data at location"))}});
            } else {
                placemark.setAltitude(value);
            }
            list.append(placemark);
        }
        if (error.isNull())
            placemarks = list;
    }
    return placemarks;
}

bool VKRGGeoNamesAltitudeService::process(const VKRGRequest &request)
{
    request.postQuerying(true);
    VKError error;
    std::optional<QList<VKPlacemark>> placemarks;
    const QList<VKCoordinate2D> coordinates = request.coordinates();

    if (!vkReverseGeocodeIsHostAccessible(VKRGWebEndpoints::baseUrl(Endpoint).host())) {
        error = vkRGHostUnreachableError(Unreachable);
    } else {
        VKRGCachedLookup cached;
        QStringList latitudes, longitudes;
        for (const VKCoordinate2D &c : coordinates) {
            latitudes << vkRGEncode(vkRGFormatCoordinate(c.latitude, 0, 4));
            longitudes << vkRGEncode(vkRGFormatCoordinate(c.longitude, 0, 4));
        }
        // arg() with both lists substitutes in one pass, so a percent escape in the latitudes is
        // not mistaken for a place marker.
        QString address = QStringLiteral("/srtm3?lats=%1&lngs=%2")
                              .arg(latitudes.join(QLatin1Char(',')), longitudes.join(QLatin1Char(',')));
        if (!m_username.isNull())
            address += QStringLiteral("&username=") + vkRGEncode(m_username);
        const VKRGHttpReply reply =
            vkRGSendSynchronousRequest(vkRGMakeRequest(vkRGMakeUrl(VKRGWebEndpoints::baseUrl(Endpoint), address)));
        placemarks = placemarksFromReply(reply, coordinates, request.optionBool(QStringLiteral("personalKeyProvided")), error);
        if (placemarks)
            cached.succeeded();
    }

    vkRGPause(0.2);
    if (placemarks)
        request.postPlacemarks(*placemarks);
    else
        request.postError(error.isNull() ? VKError::reverseGeocodeError(VKReverseGeocodeErrorNoResult) : error);
    request.postQuerying(false);
    return placemarks.has_value();
}
