// Replies of the web reverse-geocoding services, as each service's parser reads them: the first
// byte picks the HTTP status, the second whether a body came, whether the key is the user's own and
// how many positions an elevation request asked for; the rest is the body. Every parser gets every
// input. A placemark comes with no error, and the elevation service answers one placemark per
// position asked for, or none.
#include "../FuzzTarget.h"

#include "reversegeocode/VKRGBigDataCloudService.h"
#include "reversegeocode/VKRGBingService.h"
#include "reversegeocode/VKRGCloudMadeService.h"
#include "reversegeocode/VKRGGeoNamesAltitudeService.h"
#include "reversegeocode/VKRGGeoNamesService.h"
#include "reversegeocode/VKRGGoogleService.h"
#include "reversegeocode/VKRGMapBoxService.h"
#include "reversegeocode/VKRGMapzenService.h"
#include "reversegeocode/VKRGNominatimService.h"
#include "reversegeocode/VKRGWebSupport.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace {

void expectConsistent(const std::optional<VKPlacemark> &placemark, const VKError &error, const char *service)
{
    if (placemark && !error.isNull()) {
        std::fprintf(stderr, "zmfuzz: %s\n", service);
        zmfuzz::fail("a service's parser answered a placemark and an error");
    }
}

} // namespace

ZM_FUZZ_TARGET(geocoding_reply)
{
    zmfuzz::initialize();
    static const int statuses[] = {200, 200, 200, 200, 0, 400, 401, 402, 403, 404, 429, 500, 503, 999, -1, 200};
    VKRGHttpReply reply;
    reply.status = size > 0 ? statuses[data[0] % 16] : 200;
    const quint8 flags = size > 1 ? data[1] : 0x02;
    reply.hasData = (flags & 0x02) != 0;
    const bool personalKey = (flags & 0x01) != 0;
    if (size > 2)
        reply.data = zmfuzz::bytes(data + 2, size - 2);
    if (reply.status == 0)
        reply.transportError = VKError(QStringLiteral("NSURLErrorDomain"), -1001);

    const QVariant decoded = vkRGDecodeJson(reply.data);
    using Parser = std::optional<VKPlacemark> (*)(const QVariant &, VKError &);
    const std::pair<const char *, Parser> parsers[] = {
        {"bing", &VKRGBingService::placemarkFromReply},           {"cloudMade", &VKRGCloudMadeService::placemarkFromReply},
        {"google", &VKRGGoogleService::placemarkFromReply},       {"mapzen", &VKRGMapzenService::placemarkFromReply},
        {"nominatim", &VKRGNominatimService::placemarkFromReply}, {"mapBox", &VKRGMapBoxService::placemarkFromReply},
        {"openCage", &vkRGOpenCagePlacemark},
    };
    for (const auto &[name, parse] : parsers) {
        VKError error;
        expectConsistent(parse(decoded, error), error, name);
    }
    {
        VKError error;
        expectConsistent(VKRGBigDataCloudService::placemarkFromReply({48.1, 11.5}, decoded, error), error, "bigDataCloud");
    }
    {
        VKError error;
        expectConsistent(VKRGGeoNamesService::placemarkFromReply(reply, personalKey, error), error, "geonames");
    }
    {
        VKError error;
        expectConsistent(vkRGOpenCageInterpretReply(reply, personalKey, error), error, "openCage reply");
    }
    {
        QList<VKCoordinate2D> coordinates;
        for (int i = 0; i < 1 + (flags >> 2) % 20; ++i)
            coordinates.append({double(i), double(-i)});
        VKError error;
        const std::optional<QList<VKPlacemark>> placemarks =
            VKRGGeoNamesAltitudeService::placemarksFromReply(reply, coordinates, personalKey, error);
        if (placemarks && (placemarks->size() != coordinates.size() || !error.isNull()))
            zmfuzz::fail("the elevation service answered other than one placemark per position");
        if (!placemarks && error.isNull())
            zmfuzz::fail("the elevation service answered nothing without an error");
    }
    return 0;
}
