#pragma once
// The names under which the credential store keeps the user's own credentials of the geocoding
// services, and which credential each service (by its registry name, as "rgServiceName" holds it)
// takes: both come from the table of services (VKRGServiceTable). The geocoding services pane
// writes them; the reverse-geocoding sheets and the map search read them.

#include "reversegeocode/VKRGServiceTable.h"

#include <QString>

namespace ZMGeocodingCredentials {

inline const QString &BingCredentialsKey = VKRGCredentialKeys::Bing;
inline const QString &GoogleAPIKeyKey = VKRGCredentialKeys::Google;
inline const QString &MapBoxAccessTokenKey = VKRGCredentialKeys::MapBox;
inline const QString &BigDataCloudKeyKey = VKRGCredentialKeys::BigDataCloud;
inline const QString &OpenCageKeyKey = VKRGCredentialKeys::OpenCage;
inline const QString &MapzenSearchKeyKey = VKRGCredentialKeys::Mapzen;
inline const QString &CloudMadeCredentialsKey = VKRGCredentialKeys::CloudMade;
inline const QString &GeoNamesUsernameKey = VKRGCredentialKeys::GeoNames;
// The OpenCage proxy's token of this installation (not a key of the user's).
inline const QString ServiceTokenKey = QStringLiteral("serviceToken");

// The key of the user's own credential for the service `serviceName` ("bing", "openCage",
// "openCageProxy", ...); empty for a service that takes none.
inline QString keyForServiceName(const QString &serviceName)
{
    return VKRGServiceTable::credentialKey(serviceName);
}

} // namespace ZMGeocodingCredentials
