/*
 * Builds the rows describing the geocoding services once, on first use, and answers the other
 * queries by scanning them. makeTable() fills the list, all() holds it for the rest of the
 * process, and every lookup goes through all(), so they share one read-only table and need no lock
 * of their own. The factory copies the creation functions from it into its registry, while the
 * lookups resolve endpoint addresses, credential keys and rows by exact string match. Row order
 * matters: it is the menu order, and it decides which row wins when two share an endpoint key.
 */
#include "reversegeocode/VKRGServiceTable.h"

#include "reversegeocode/VKRGBigDataCloudService.h"
#include "reversegeocode/VKRGBingService.h"
#include "reversegeocode/VKRGCloudMadeService.h"
#include "reversegeocode/VKRGCoreLocationService.h"
#include "reversegeocode/VKRGGeoNamesAltitudeService.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGGeoNamesLocalService.h"
#include "reversegeocode/VKRGGeoNamesService.h"
#include "reversegeocode/VKRGGoogleService.h"
#include "reversegeocode/VKRGMapBoxService.h"
#include "reversegeocode/VKRGMapzenService.h"
#include "reversegeocode/VKRGNominatimService.h"
#include "reversegeocode/VKRGOpenCageProxyService.h"
#include "reversegeocode/VKRGOpenCageService.h"

#include <algorithm>

namespace {

using Descriptor = VKRGServiceDescriptor;
using MenuRow = VKRGServiceDescriptor::MenuRow;
using PaneCondition = VKRGServiceDescriptor::PaneCondition;

// Makes a row with just its name and creation functions; what the caller leaves unset keeps the
// defaults, meaning no endpoint, no credential, no menu row and no pane row. No T is constructed
// here, only a function that can do so later. T must derive from VKRGService and be
// default-constructible.
template<class T>
Descriptor service(const QString &name, const QString &className)
{
    Descriptor d;
    d.name = name;
    // of<T>() picks up the optional static members T declares. The factory finds the service by
    // the row's name, so className plays no part in that lookup.
    d.serviceClass = VKRGServiceClass::of<T>(className);
    return d;
}

// Each row is completed in a local variable and then copied into the list, so a field set after
// its "table <<" would not reach the table. The factory can trigger this function while it holds
// its non-recursive registry lock, so nothing here may call the factory's registry functions, or
// the thread would deadlock.
QList<Descriptor> makeTable()
{
    QList<Descriptor> table;

    Descriptor coreLocation = service<VKRGCoreLocationService>(QStringLiteral("coreLocation"), QStringLiteral("VKRGCoreLocationService"));
    coreLocation.menuRow = MenuRow::WhenRegistered;
    // Menu and pane texts are string literals, so the stored pointers stay valid for the whole
    // process. They are also the keys under which translations are found: a changed wording needs
    // its translations updated too.
    coreLocation.menuTitle = "System Geocoder (offline)";
    coreLocation.paneTitle = "System Geocoder (offline)";
    coreLocation.paneDescription = "Uses the city database that comes with Zemlograf — no account, no setup and no "
                                   "network connection required. It names the nearest town and its region and "
                                   "country.";
    // The pane position is independent of the place in this list. The values run from 0 here to 5
    // for mapBox.
    coreLocation.paneOrder = 0;
    table << coreLocation;

    Descriptor bing = service<VKRGBingService>(QStringLiteral("bing"), QStringLiteral("VKRGBingService"));
    bing.endpointKey = QStringLiteral("bing");
    bing.defaultBaseUrl = QStringLiteral("https://dev.virtualearth.net");
    bing.credentialKey = VKRGCredentialKeys::Bing;
    // Stores the static setter without calling it, so building the table changes no credentials.
    // The same holds for the other setCredential assignments.
    bing.setCredential = &VKRGBingService::setBingCredentials;
    bing.menuRow = MenuRow::WithCredential;
    bing.menuTitle = "Bing Maps";
    // No shared credential is named for this row, so the user's own key is the only one it can be
    // offered with.
    bing.needsKey = true;
    table << bing;

    Descriptor cloudMade = service<VKRGCloudMadeService>(QStringLiteral("cloudMade"), QStringLiteral("VKRGCloudMadeService"));
    cloudMade.endpointKey = QStringLiteral("cloudMade");
    cloudMade.defaultBaseUrl = QStringLiteral("http://geocoding.cloudmade.com");
    cloudMade.credentialKey = VKRGCredentialKeys::CloudMade;
    cloudMade.setCredential = &VKRGCloudMadeService::setCloudMadeCredentials;
    // With this flag an emptied credential also reaches the class, replacing the earlier one. Rows
    // that leave it false, such as bing, keep the earlier value instead.
    cloudMade.setsEmptyCredential = true;
    cloudMade.menuRow = MenuRow::WithStoredCredential;
    cloudMade.menuTitle = "CloudMade";
    table << cloudMade;

    Descriptor geoNames = service<VKRGGeoNamesService>(QStringLiteral("geonames"), QStringLiteral("VKRGGeoNamesService"));
    geoNames.endpointKey = QStringLiteral("geonames");
    geoNames.defaultBaseUrl = QStringLiteral("https://secure.geonames.org");
    geoNames.credentialKey = VKRGCredentialKeys::GeoNames;
    // Spelled with a capital N, unlike the name and endpoint key "geonames". String comparison is
    // case-sensitive, so the two spellings are not interchangeable.
    geoNames.sharedCredential = QStringLiteral("geoNames");
    geoNames.setCredential = &VKRGGeoNamesService::setGeoNamesUsername;
    // Either credential is enough to list the row, which is why needsKey stays false here.
    geoNames.menuRow = MenuRow::WithAnyCredential;
    geoNames.menuTitle = "GeoNames";
    geoNames.languageSetting = QStringLiteral("geoNamesLanguageCode");
    geoNames.paneTitle = "GeoNames";
    // Selects between the two texts below: the first promises a shared username, the second asks
    // for one of the user's own. An edit to one usually has to be weighed against the other.
    geoNames.paneCondition = PaneCondition::SharedCredential;
    geoNames.paneDescription = "The free GeoNames web service. Zemlograf includes a username shared by all its "
                               "users, so the service works right away. A personal username is only needed when "
                               "the shared quota runs out; creating one is free and gives you a quota of your "
                               "own. Paid credits raise the limits and support the GeoNames project.";
    geoNames.paneOtherDescription = "The free GeoNames web service. It needs a GeoNames username of your own: create "
                                    "one with Get Username (it is free), turn on the free web services on your GeoNames "
                                    "account page, and enter the username here. Paid credits raise the limits and "
                                    "support the GeoNames project.";
    geoNames.credentialLabel = "Username:";
    geoNames.credentialPlaceholder = "Your GeoNames username";
    geoNames.signupLabel = "Get Username";
    geoNames.signupURL = QStringLiteral("https://www.geonames.org/login");
    geoNames.paneOrder = 1;
    table << geoNames;

    Descriptor cities = service<VKRGGeoNamesCitiesService>(QStringLiteral("geonamesCities"), QStringLiteral("VKRGGeoNamesCitiesService"));
    // This offline row has no endpoint key and no credential, so a setting decides whether it is
    // listed.
    cities.menuRow = MenuRow::WhenSettingOn;
    cities.menuTitle = "Zemlograf (offline, fastest)";
    cities.enablingSetting = QStringLiteral("geonamesCitiesEnabled");
    cities.paneTitle = "Zemlograf Offline";
    // The first description mentions a downloadable newer version, so it must show only when a
    // download address is configured; the other text leaves that sentence out.
    cities.paneCondition = PaneCondition::DownloadAddress;
    cities.downloadSetting = QStringLiteral("geonamesCitiesDownloadURL");
    cities.paneDescription = "Fully offline reverse geocoding built into Zemlograf, powered by GeoNames data. "
                             "The database ships with Zemlograf and works instantly without a network "
                             "connection; a newer version is a download of about 15 MB. Results may differ "
                             "slightly from the online GeoNames service due to differences in how each "
                             "service resolves ambiguous locations.";
    cities.paneOtherDescription = "Fully offline reverse geocoding built into Zemlograf, powered by GeoNames data. "
                                  "The database ships with Zemlograf and works instantly without a network "
                                  "connection. Results may differ slightly from the online GeoNames service due to "
                                  "differences in how each service resolves ambiguous locations.";
    cities.paneOrder = 2;
    table << cities;

    Descriptor google = service<VKRGGoogleService>(QStringLiteral("google"), QStringLiteral("VKRGGoogleService"));
    google.endpointKey = QStringLiteral("google");
    google.defaultBaseUrl = QStringLiteral("https://maps.googleapis.com");
    google.credentialKey = VKRGCredentialKeys::Google;
    google.setCredential = &VKRGGoogleService::setGoogleAPIKey;
    google.menuRow = MenuRow::WithCredential;
    google.menuTitle = "Google Maps";
    google.needsKey = true;
    table << google;

    Descriptor openCage = service<VKRGOpenCageService>(QStringLiteral("openCage"), QStringLiteral("VKRGOpenCageService"));
    openCage.endpointKey = QStringLiteral("openCage");
    openCage.defaultBaseUrl = QStringLiteral("https://api.opencagedata.com");
    openCage.credentialKey = VKRGCredentialKeys::OpenCage;
    openCage.sharedCredential = QStringLiteral("openCage");
    openCage.setCredential = &VKRGOpenCageService::setOpenCageUserKey;
    openCage.setsEmptyCredential = true;
    // Own key, proxy token and shared key can each make this row usable, which none of the general
    // conditions expresses.
    openCage.menuRow = MenuRow::OpenCage;
    openCage.menuTitle = "OpenCage";
    openCage.paneTitle = "OpenCage";
    openCage.paneCondition = PaneCondition::SharedCredential;
    openCage.paneDescription = "Combines data from multiple sources for accurate worldwide coverage. Zemlograf "
                               "works out of the box through a shared OpenCage key. Adding your own API key "
                               "gives you a dedicated quota and uninterrupted processing.";
    openCage.paneOtherDescription = "Combines data from multiple sources for accurate worldwide coverage. It needs an "
                                    "OpenCage API key of your own: get one with Get API Key and enter it here.";
    openCage.credentialLabel = "API key:";
    openCage.credentialPlaceholder = "Your OpenCage API key";
    openCage.signupLabel = "Get API Key";
    openCage.signupURL = QStringLiteral("https://opencagedata.com/users/sign_up");
    openCage.paneOrder = 3;
    table << openCage;

    // The proxy takes the OpenCage key's place; its token is fed by the sheet's OpenCage row.
    Descriptor proxy = service<VKRGOpenCageProxyService>(QStringLiteral("openCageProxy"), QStringLiteral("VKRGOpenCageProxyService"));
    // There is no built-in address for this key, so defaultBaseUrl("openCageProxy") returns an
    // empty string.
    proxy.endpointKey = QStringLiteral("openCageProxy");
    // The same store key as the openCage row, so one stored credential belongs to both names;
    // credentialKeys() lists it once.
    proxy.credentialKey = VKRGCredentialKeys::OpenCage;
    // Must equal the other row's name exactly. It makes namesInRowOf("openCage") return "openCage"
    // and then "openCageProxy", while this row has no menu or pane row itself.
    proxy.sharesRowWith = QStringLiteral("openCage");
    table << proxy;

    Descriptor mapzen = service<VKRGMapzenService>(QStringLiteral("mapzenOSM"), QStringLiteral("VKRGMapzenService"));
    mapzen.endpointKey = QStringLiteral("mapzenOSM");
    mapzen.defaultBaseUrl = QStringLiteral("https://search.mapzen.com");
    mapzen.credentialKey = VKRGCredentialKeys::Mapzen;
    mapzen.setCredential = &VKRGMapzenService::setMapzenSearchKey;
    mapzen.setsEmptyCredential = true;
    mapzen.menuRow = MenuRow::WithStoredCredential;
    mapzen.menuTitle = "Mapzen OSM";
    table << mapzen;

    Descriptor mapBox = service<VKRGMapBoxService>(QStringLiteral("mapBox"), QStringLiteral("VKRGMapBoxService"));
    mapBox.endpointKey = QStringLiteral("mapBox");
    mapBox.defaultBaseUrl = QStringLiteral("https://api.mapbox.com");
    mapBox.credentialKey = VKRGCredentialKeys::MapBox;
    mapBox.setCredential = &VKRGMapBoxService::setMapBoxAccessToken;
    mapBox.menuRow = MenuRow::WithCredential;
    mapBox.menuTitle = "Mapbox";
    mapBox.needsKey = true;
    mapBox.paneTitle = "Mapbox";
    mapBox.paneDescription = "Pay-as-you-go geocoding service from Mapbox. Because Zemlograf saves the results "
                             "to your photos, it uses the Permanent Geocoding API, which is priced higher than "
                             "the standard tier. Results may only be used for personal or internal business "
                             "purposes — redistribution or sublicensing is not permitted.";
    mapBox.credentialLabel = "Access token:";
    mapBox.credentialPlaceholder = "Your Mapbox access token";
    mapBox.signupLabel = "Get API Key";
    mapBox.signupURL = QStringLiteral("https://www.mapbox.com/");
    // hasPaneRow() tests the title alone, so paneRows() still returns this row; the flag is left
    // for its caller to read.
    mapBox.paneRowHidden = true;
    mapBox.paneOrder = 5;
    table << mapBox;

    Descriptor bigDataCloud = service<VKRGBigDataCloudService>(QStringLiteral("bigDataCloud"), QStringLiteral("VKRGBigDataCloudService"));
    bigDataCloud.endpointKey = QStringLiteral("bigDataCloud");
    bigDataCloud.defaultBaseUrl = QStringLiteral("https://api-bdc.net");
    bigDataCloud.credentialKey = VKRGCredentialKeys::BigDataCloud;
    bigDataCloud.setCredential = &VKRGBigDataCloudService::setBigDataCloudKey;
    bigDataCloud.setsEmptyCredential = true;
    // Listed even without a key, unlike the other rows with needsKey, which appear once a
    // credential exists.
    bigDataCloud.menuRow = MenuRow::Always;
    bigDataCloud.menuTitle = "BigDataCloud";
    bigDataCloud.needsKey = true;
    bigDataCloud.paneTitle = "BigDataCloud";
    bigDataCloud.paneDescription = "Fast commercial service that resolves coordinates to administrative areas — "
                                   "country, region, and city rather than street addresses — with worldwide "
                                   "coverage that includes seas and remote regions. Coordinates are processed and "
                                   "never stored. Requires your own API key, available free after sign-up.";
    bigDataCloud.credentialLabel = "API key:";
    bigDataCloud.credentialPlaceholder = "Your BigDataCloud API key";
    bigDataCloud.signupLabel = "Get API Key";
    bigDataCloud.signupURL = QStringLiteral("https://www.bigdatacloud.com/free-api");
    bigDataCloud.paneOrder = 4;
    table << bigDataCloud;

    // Services without a row of their own in the application's menus.
    Descriptor nominatim = service<VKRGNominatimService>(QStringLiteral("nominatim"), QStringLiteral("VKRGNominatimService"));
    nominatim.endpointKey = QStringLiteral("nominatim");
    nominatim.defaultBaseUrl = QStringLiteral("https://nominatim.openstreetmap.org");
    table << nominatim;

    Descriptor altitude = service<VKRGGeoNamesAltitudeService>(QStringLiteral("geonamesAltitude"), QStringLiteral("VKRGGeoNamesAltitudeService"));
    // Shares the endpoint of the geonames row, so both names resolve to one address. The address
    // is copied from the local geoNames, which appending to the table left intact.
    altitude.endpointKey = QStringLiteral("geonames");
    altitude.defaultBaseUrl = geoNames.defaultBaseUrl;
    table << altitude;

    // Defaults are enough here: the factory can create the service by name, but it has no
    // endpoint, credential or row in menu or pane.
    table << service<VKRGGeoNamesLocalService>(QStringLiteral("geonamesLocal"), QStringLiteral("VKRGGeoNamesLocalService"));
    return table;
}

} // namespace

namespace VKRGServiceTable {

const QList<VKRGServiceDescriptor> &all()
{
    // Initialisation of a local static is thread-safe, so concurrent first callers get one
    // finished table. Since it is never modified afterwards, references and pointers to its rows
    // stay valid.
    static const QList<VKRGServiceDescriptor> table = makeTable();
    return table;
}

// The returned pointer refers to the shared table and must not be deleted. Matching is exact and
// case-sensitive.
const VKRGServiceDescriptor *forName(const QString &name)
{
    for (const VKRGServiceDescriptor &descriptor : all())
        if (descriptor.name == name)
            return &descriptor;
    return nullptr;
}

// Returns pointers into the shared table, not copies, in a fresh list the caller may change.
QList<const VKRGServiceDescriptor *> paneRows()
{
    QList<const VKRGServiceDescriptor *> rows;
    for (const VKRGServiceDescriptor &descriptor : all())
        if (descriptor.hasPaneRow())
            rows << &descriptor;
    // Yields coreLocation, geonames, geonamesCities, openCage, bigDataCloud, mapBox: bigDataCloud
    // (4) moves ahead of mapBox (5) although it was added later. The stable sort keeps rows with
    // equal paneOrder in table order.
    std::stable_sort(rows.begin(), rows.end(), [](const VKRGServiceDescriptor *a, const VKRGServiceDescriptor *b) {
        return a->paneOrder < b->paneOrder;
    });
    return rows;
}

QStringList namesInRowOf(const QString &name)
{
    // The name itself goes in without a lookup, so a service that shares its row with no other,
    // such as "bing", yields a list of one.
    QStringList names{name};
    for (const VKRGServiceDescriptor &descriptor : all())
        if (descriptor.sharesRowWith == name)
            names << descriptor.name;
    return names;
}

QString defaultBaseUrl(const QString &endpointKey)
{
    // Offline rows hold an empty endpointKey, so an empty argument would match them; it is
    // answered before the scan.
    if (endpointKey.isEmpty())
        return {};
    // The first row with both the key and an address wins. A row lacking an address is passed
    // over, so another row with the same key can still supply it.
    for (const VKRGServiceDescriptor &descriptor : all())
        if (descriptor.endpointKey == endpointKey && !descriptor.defaultBaseUrl.isEmpty())
            return descriptor.defaultBaseUrl;
    return {};
}

QString credentialKey(const QString &name)
{
    const VKRGServiceDescriptor *descriptor = forName(name);
    // An unknown name and a service without a credential both give an empty string; use forName()
    // to tell them apart.
    return descriptor ? descriptor->credentialKey : QString();
}

QStringList credentialKeys()
{
    QStringList keys;
    // Nine rows carry a credential key but eight keys result, because "openCageKey" occurs twice.
    // Keys keep the order of their first appearance.
    for (const VKRGServiceDescriptor &descriptor : all())
        if (!descriptor.credentialKey.isEmpty() && !keys.contains(descriptor.credentialKey))
            keys << descriptor.credentialKey;
    return keys;
}

} // namespace VKRGServiceTable
