#pragma once
// VKRGGeoNamesAltitudeService ("geonamesAltitude"): ground elevations of up to 20 positions per
// request from the GeoNames SRTM3 service; one placemark per position, in request order, at the
// requested coordinate. The reply is plain text, one number a line; -32768 means no data.
//   GET /srtm3?lats=<lat>,<lat>..&lngs=<lng>,<lng>..[&username=..]

#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKRGService.h"

#include <optional>

struct VKRGHttpReply;

class VKREVERSEGEOCODE_EXPORT VKRGGeoNamesAltitudeService : public VKRGService
{
public:
    static void setGeoNamesUsername(const QString &username);
    static QString geoNamesUsername();

    static uint maxBatchSize() { return 20; }
    static QString licenseString();
    // The reply as one placemark per coordinate (in order); none with `error` set from the
    // service's status, a failed request or too few values.
    static std::optional<QList<VKPlacemark>> placemarksFromReply(const VKRGHttpReply &reply,
                                                                 const QList<VKCoordinate2D> &coordinates, bool personalKey,
                                                                 VKError &error);

    VKRGGeoNamesAltitudeService();
    QString username() const { return m_username; }

    bool process(const VKRGRequest &request) override;
    bool preFlightCheck(const QVariantMap &options, VKError *error) override;

private:
    QString m_username;
};
