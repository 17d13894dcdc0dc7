#pragma once
// VKRGServiceTable: the one table of the geocoding services. Each row says, for one registry name,
// how the service is made, which web endpoint it talks to (and that endpoint's built-in address),
// which credential of the user's it takes (the credential store key) and how the application
// offers it: its row in the reverse-geocode sheet's menu and its row in the geocoding services
// pane. The factory's registry, the endpoint addresses, the credential keys, the sheet's menu and
// the pane are all read from here: a service is added by one more row (and its class).
//
// Texts are source texts: the sheet translates the menu titles in the context
// "ZMReverseGeocodeSheetViewController", the pane its texts in
// "ZMGeocodingServicesPreferencesViewController".

#include "reversegeocode/VKRGService.h"
#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QList>
#include <QString>

#include <functional>

// The credential store keys of the users' own credentials (kept as they are: stored credentials
// are found under them).
namespace VKRGCredentialKeys {
inline const QString Bing = QStringLiteral("bingCredentials");
inline const QString Google = QStringLiteral("googleAPIKey");
inline const QString MapBox = QStringLiteral("mapBoxAccessToken");
inline const QString BigDataCloud = QStringLiteral("bigDataCloudKey");
inline const QString OpenCage = QStringLiteral("openCageKey");
inline const QString Mapzen = QStringLiteral("mapzenSearchKey");
inline const QString CloudMade = QStringLiteral("cloudmadeCredentials");
inline const QString GeoNames = QStringLiteral("geoNamesUsername");
} // namespace VKRGCredentialKeys

struct VKREVERSEGEOCODE_EXPORT VKRGServiceDescriptor
{
    // When the sheet's menu lists the service.
    enum class MenuRow {
        None,              // never (or within the row of `sharesRowWith`)
        Always,            // always
        WhenRegistered,    // when the factory has a class for the name
        WhenSettingOn,     // when the boolean setting `enablingSetting` is on
        WithCredential,    // when the user's own credential is not empty
        WithStoredCredential, // when the credential store holds the credential's key (even empty)
        WithAnyCredential, // when the user's own or the deployment's shared credential is not empty
        OpenCage,          // OpenCage: the own key, the proxy's token or the shared key (the sheet decides)
    };
    // Which of the pane's two descriptions a row shows.
    enum class PaneCondition {
        None,             // always `paneDescription`
        SharedCredential, // `paneDescription` when the deployment shares a credential, else the other
        DownloadAddress,  // `paneDescription` when the setting `downloadSetting` names an address
    };

    QString name;                  // the registry name ("bing"), as "serviceName" and "rgServiceName" hold it
    VKRGServiceClass serviceClass; // how an instance is made
    QString endpointKey;           // the web endpoint (VKRGWebEndpoints); empty for offline services
    QString defaultBaseUrl;        // the endpoint's built-in address; empty: the deployment supplies it
    QString credentialKey;         // the credential store key of the user's own credential; empty: none
    QString sharedCredential;      // the deployment's shared credential ("geoNames"); empty: none
    // Hands the service class its credential (the own one, else the shared one); unset: none taken.
    std::function<void(const QString &credential)> setCredential;
    // Whether an empty credential is handed over as well (otherwise the class keeps what it had).
    bool setsEmptyCredential = false;
    QString sharesRowWith;         // the service whose menu and pane rows stand for this one too

    // The sheet's menu row.
    MenuRow menuRow = MenuRow::None;
    const char *menuTitle = "";    // "Bing Maps"
    bool needsKey = false;         // the row can be used only with the user's own credential
    QString enablingSetting;       // MenuRow::WhenSettingOn
    QString languageSetting;       // the setting whose language code the row carries; empty: none

    // The pane's row; a service without a pane title has none.
    const char *paneTitle = nullptr;
    const char *paneDescription = "";
    const char *paneOtherDescription = ""; // with a PaneCondition that does not hold
    PaneCondition paneCondition = PaneCondition::None;
    QString downloadSetting;       // PaneCondition::DownloadAddress
    const char *credentialLabel = "";     // "API key:"
    const char *credentialPlaceholder = "";
    const char *signupLabel = "";         // "Get API Key"
    QString signupURL;
    bool paneRowHidden = false;
    int paneOrder = 0;             // rows are shown by this order

    bool hasPaneRow() const { return paneTitle != nullptr; }
};

namespace VKRGServiceTable {

// Every service, in the order of the sheet's menu.
VKREVERSEGEOCODE_EXPORT const QList<VKRGServiceDescriptor> &all();
// The row of `name`; nullptr for a name that is not in the table.
VKREVERSEGEOCODE_EXPORT const VKRGServiceDescriptor *forName(const QString &name);
// The rows with a pane row, in the pane's order.
VKREVERSEGEOCODE_EXPORT QList<const VKRGServiceDescriptor *> paneRows();
// The names the rows of `name` stand for: `name` first, then the services that share its rows.
VKREVERSEGEOCODE_EXPORT QStringList namesInRowOf(const QString &name);
// The built-in address of the endpoint `endpointKey`; empty when none is built in.
VKREVERSEGEOCODE_EXPORT QString defaultBaseUrl(const QString &endpointKey);
// The credential store key of the user's own credential for `name`; empty for none.
VKREVERSEGEOCODE_EXPORT QString credentialKey(const QString &name);
// Every distinct credential store key of the table.
VKREVERSEGEOCODE_EXPORT QStringList credentialKeys();

} // namespace VKRGServiceTable
