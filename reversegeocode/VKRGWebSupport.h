#pragma once
// What the web geocoding services share: where each endpoint is (configuration, so tests can point
// a service at a local server), the coordinate texts, percent-encoded addresses, the synchronous
// GET on the worker thread, JSON decoding, the pause after each lookup and the lookup frame
// (querying true, host test, lookup, pause, result step, querying false).
//
// Endpoint keys and their built-in addresses: the services' rows in VKRGServiceTable ("geonames"
// serves both GeoNames services; "openCageProxy" has no default: the deployment supplies it).

#include "reversegeocode/VKError.h"
#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QByteArray>
#include <QMutex>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

class VKRGRequest;

namespace VKRGWebEndpoints {
// Scheme, host and port of an endpoint ("https://api.opencagedata.com"); empty when unknown.
VKREVERSEGEOCODE_EXPORT QUrl baseUrl(const QString &key);
// Points an endpoint elsewhere; an empty URL restores the default.
VKREVERSEGEOCODE_EXPORT void setBaseUrl(const QString &key, const QUrl &url);
} // namespace VKRGWebEndpoints

// Time-out of one request (milliseconds; 110 s unless changed, e.g. by tests).
VKREVERSEGEOCODE_EXPORT void vkRGSetRequestTimeout(int milliseconds);
VKREVERSEGEOCODE_EXPORT int vkRGRequestTimeout();
// Factor applied to every service's pause after a lookup (1 unless changed, e.g. by tests).
VKREVERSEGEOCODE_EXPORT void vkRGSetPauseScale(double factor);
VKREVERSEGEOCODE_EXPORT void vkRGPause(double seconds);

// `value` with at least `minDecimals` and at most `maxDecimals` digits after the point, in the C
// locale, without grouping: (48.1, 5, 10) -> "48.10000", (48.123456, 0, 4) -> "48.1235".
VKREVERSEGEOCODE_EXPORT QString vkRGFormatCoordinate(double value, int minDecimals, int maxDecimals);

// A value percent-encoded for a URL path segment or query value (only unreserved characters stay).
VKREVERSEGEOCODE_EXPORT QString vkRGEncode(const QString &value);
// The URL for `base` followed by `pathAndQuery`, which holds already-encoded values.
VKREVERSEGEOCODE_EXPORT QUrl vkRGMakeUrl(const QUrl &base, const QString &pathAndQuery);

// A GET request with the services' cache policy and time-out.
VKREVERSEGEOCODE_EXPORT QNetworkRequest vkRGMakeRequest(const QUrl &url);

struct VKRGHttpReply
{
    QByteArray data;
    bool hasData = false;  // a reply came back (its body may be empty)
    int status = 0;        // HTTP status, 0 when no reply came
    VKError transportError; // set when no reply came
};

// Sends `request` and blocks the calling worker thread until the reply, the time-out or a
// transport failure. Answers are kept in a disk cache in the user's cache folder
// ($XDG_CACHE_HOME/Varnok/Zemlograf/geocoding), so a repeated request is answered from there; the
// values of the credentials in an address ("key", "api_key", "access_token", "username",
// "subkey") are stored only as digests.
VKREVERSEGEOCODE_EXPORT VKRGHttpReply vkRGSendSynchronousRequest(const QNetworkRequest &request);

// One lookup on the calling thread: the answers fetched while it lives stay in the cache only when
// `succeeded()` was called (an answer the service reads as an error would be given again and again).
class VKREVERSEGEOCODE_EXPORT VKRGCachedLookup
{
public:
    VKRGCachedLookup();
    ~VKRGCachedLookup();
    VKRGCachedLookup(const VKRGCachedLookup &) = delete;
    VKRGCachedLookup &operator=(const VKRGCachedLookup &) = delete;
    void succeeded() { m_succeeded = true; }

private:
    bool m_succeeded = false;
};

// The folder of the answers' cache; an empty text keeps no cache, a null one goes back to the
// user's cache folder (tests).
VKREVERSEGEOCODE_EXPORT void vkRGSetReplyCacheDirectory(const QString &directory);

// The reply body decoded as JSON (map, list or scalar); invalid with `errorText` set on failure.
VKREVERSEGEOCODE_EXPORT QVariant vkRGDecodeJson(const QByteArray &data, QString *errorText = nullptr);
// Logs "Failed to decode JSON. Error: %@".
VKREVERSEGEOCODE_EXPORT void vkRGLogJsonFailure(const QString &errorText);

// A JSON value as text: null for an absent or null value.
VKREVERSEGEOCODE_EXPORT QString vkRGText(const QVariant &value);
// `map`'s value at a dotted key path ("geometry.coordinates").
VKREVERSEGEOCODE_EXPORT QVariant vkRGValueForKeyPath(const QVariant &map, const QString &keyPath);

// "VKReverseGeocode" 1011 with the service's unreachable-host text.
VKREVERSEGEOCODE_EXPORT VKError vkRGHostUnreachableError(const char *text);
// "VKReverseGeocode" with `code` and `text` localized, "%1"/"%d"-style placeholder filled with `argument`.
VKREVERSEGEOCODE_EXPORT VKError vkRGServiceError(qint64 code, const char *text, const QString &argument = QString());

// The lookup frame of a single-placemark web service: posts querying true, tests the host of
// `endpointKey` (1011 with `unreachableText` when it cannot be reached), runs `lookup`, pauses
// `pauseSeconds`, posts the placemark or the error (1000 when none), then querying false.
VKREVERSEGEOCODE_EXPORT bool vkRGRunWebLookup(const VKRGRequest &request, const QString &endpointKey,
                                              const char *unreachableText, double pauseSeconds,
                                              const std::function<std::optional<VKPlacemark>(VKError &error)> &lookup);

// The lookup of a service that words its failures itself (Bing Maps, CloudMade, Google,
// Nominatim): GET `pathAndQuery` on the endpoint; a status other than 200, or no reply, gives
// `errorText` filled with the status (the status is the code, 0 without a reply); otherwise the
// body is decoded as JSON (a failure is logged and an empty reply read) and handed to `parse`.
VKREVERSEGEOCODE_EXPORT std::optional<VKPlacemark>
vkRGOwnTextJsonLookup(const QString &endpointKey, const QString &pathAndQuery, const char *errorText,
                      const std::function<std::optional<VKPlacemark>(const QVariant &reply, VKError &error)> &parse,
                      VKError &error);

// The whole lookup of a keyed service that words its failures itself (Bing Maps, CloudMade, Google):
// the frame with a 0.1 s pause around vkRGOwnTextJsonLookup, whose path and query `address` makes
// from the request's latitude and longitude (5 to 10 decimals) and `credential`, all percent-encoded.
VKREVERSEGEOCODE_EXPORT bool
vkRGRunKeyedOwnTextLookup(const VKRGRequest &request, const QString &endpointKey, const char *unreachableText,
                          const QString &credential,
                          const std::function<QString(const QString &latitude, const QString &longitude,
                                                      const QString &key)> &address,
                          const char *errorText,
                          const std::function<std::optional<VKPlacemark>(const QVariant &reply, VKError &error)> &parse);

// The pre-flight check of a web service: whether the endpoint's host can be reached.
// `clearsErrorOnSuccess` stores "no error" into `error` on success.
VKREVERSEGEOCODE_EXPORT bool vkRGWebPreFlightCheck(const QString &endpointKey, const char *unreachableText,
                                                   VKError *error, bool clearsErrorOnSuccess);

// One process-wide credential of a service class: none until set; copies in and out.
class VKREVERSEGEOCODE_EXPORT VKRGClassCredential
{
public:
    void set(const QString &value);
    // Null when never set (or set to a null string).
    QString get() const;

private:
    mutable QMutex m_lock;
    QString m_value;
};

// The user's preferred languages as OpenCage takes them: at most six, each with a quality from 1
// down to 0.5 ("en-US;q=1, de;q=0.9") for "Accept-Language", and the "&lt=" suffix of the address.
struct VKRGPreferredLanguages
{
    QByteArray acceptLanguage;
    QString addressSuffix;
};
VKREVERSEGEOCODE_EXPORT VKRGPreferredLanguages vkRGPreferredLanguagesForOpenCage();

// The language part of an OpenCage address for a request's "languageCode": "&language=<code>"
// ("local" is sent as "native"), or for anything not offered the user's preferred languages, whose
// "Accept-Language" value is stored into `acceptLanguage` (left empty otherwise).
VKREVERSEGEOCODE_EXPORT QString vkRGOpenCageLanguagePart(const QStringList &supportedCodes, const QString &languageCode,
                                                         QByteArray *acceptLanguage);

// The OpenCage reply (decoded, code 200) as a placemark: the first result's geometry and
// components; none and `error` 1023 when it has no position, none without error when there is no
// result.
VKREVERSEGEOCODE_EXPORT std::optional<VKPlacemark> vkRGOpenCagePlacemark(const QVariant &reply, VKError &error);
// What OpenCage (and its proxy) make of a reply: the placemark, or the error for its status.
VKREVERSEGEOCODE_EXPORT std::optional<VKPlacemark> vkRGOpenCageInterpretReply(const VKRGHttpReply &reply,
                                                                            bool personalKey, VKError &error);
