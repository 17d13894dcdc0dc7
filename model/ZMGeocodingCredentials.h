#pragma once
// The names under which the credential store keeps the user's own credentials of the geocoding
// services, and which credential each service (by its registry name, as "rgServiceName" holds it)
// takes. The geocoding services pane writes them; the reverse-geocoding sheets and the map search
// read them.

#include <QHash>
#include <QString>

namespace ZMGeocodingCredentials {

inline const QString BingCredentialsKey = QStringLiteral("bingCredentials");
inline const QString GoogleAPIKeyKey = QStringLiteral("googleAPIKey");
inline const QString MapBoxAccessTokenKey = QStringLiteral("mapBoxAccessToken");
inline const QString BigDataCloudKeyKey = QStringLiteral("bigDataCloudKey");
inline const QString OpenCageKeyKey = QStringLiteral("openCageKey");
inline const QString MapzenSearchKeyKey = QStringLiteral("mapzenSearchKey");
inline const QString CloudMadeCredentialsKey = QStringLiteral("cloudmadeCredentials");
inline const QString GeoNamesUsernameKey = QStringLiteral("geoNamesUsername");
inline const QString ServiceTokenKey = QStringLiteral("serviceToken");

// The key of the user's own credential for the service `serviceName` ("bing", "openCage",
// "openCageProxy", ...); empty for a service that takes none.
inline QString keyForServiceName(const QString &serviceName)
{
    static const QHash<QString, QString> keys = {
        {QStringLiteral("bing"), BingCredentialsKey},
        {QStringLiteral("google"), GoogleAPIKeyKey},
        {QStringLiteral("mapBox"), MapBoxAccessTokenKey},
        {QStringLiteral("bigDataCloud"), BigDataCloudKeyKey},
        {QStringLiteral("openCage"), OpenCageKeyKey},
        {QStringLiteral("openCageProxy"), OpenCageKeyKey},
        {QStringLiteral("mapzenOSM"), MapzenSearchKeyKey},
        {QStringLiteral("cloudMade"), CloudMadeCredentialsKey},
        {QStringLiteral("geonames"), GeoNamesUsernameKey},
    };
    return keys.value(serviceName);
}

} // namespace ZMGeocodingCredentials
