#pragma once
// What the reverse-geocoding sheets share: the credential keys of the services and how they reach
// the library's service classes, the alerts of the feature (replaceable, so that tests can answer
// them), and the way to the geocoding services pane. `install` adds the sheet's maker and feeds the
// library once at launch (the pane registers itself with the other panes).

#include "model/ZMGeocodingCredentials.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QWidget;

class CredentialStore;

namespace ZMReverseGeocoding {

// The user's own credentials (credential store keys).
using ZMGeocodingCredentials::BigDataCloudKeyKey;
using ZMGeocodingCredentials::BingCredentialsKey;
using ZMGeocodingCredentials::CloudMadeCredentialsKey;
using ZMGeocodingCredentials::GeoNamesUsernameKey;
using ZMGeocodingCredentials::GoogleAPIKeyKey;
using ZMGeocodingCredentials::MapBoxAccessTokenKey;
using ZMGeocodingCredentials::MapzenSearchKeyKey;
using ZMGeocodingCredentials::OpenCageKeyKey;
using ZMGeocodingCredentials::ServiceTokenKey;
// The deployment's: the OpenCage proxy's default token and signing key (the shared GeoNames name
// is ZMMapViewController::kSharedGeoNamesCredentialKey).
inline const QString ProxyDefaultTokenKey = QStringLiteral("openCageProxyDefaultToken");
inline const QString ProxySigningKeyKey = QStringLiteral("openCageProxySigningKey");
// The setting naming the proxy's address (https only; empty: no proxy).
inline const QString ProxyURLDefaultsKey = QStringLiteral("openCageProxyURL");

// Every credential key the feature reads; a change of any of them rebuilds the service menu.
QStringList credentialKeys();

// The stored credential (trimmed; empty when none).
QString credential(const QString &key);
// The deployment's shared credential for "geoNames" or "openCage" (empty when none).
QString sharedCredential(const QString &serviceKey);

// Feeds the class-level settings that do not depend on the service menu: the proxy's address,
// default token and signing key. Run at launch and by every rebuild of the menu.
void feedDeploymentSettings();

// An application-modal alert: its first button answers 1000, the second 1001 and so on.
struct Alert
{
    QString name; // what it is, for tests ("largeBatch", "credentialsRejected", ...)
    QString messageText;
    QString informativeText;
    QStringList buttons;
};
using AlertPresenter = std::function<int(const Alert &alert)>;
int runAlert(const Alert &alert, QWidget *parent = nullptr);
// Tests: replaces how alerts are shown (empty: the real alert).
void setAlertPresenter(AlertPresenter presenter);

// Opens the preferences at the pane "geocoding-services" and scrolls it to `serviceName` (when
// not empty). Tests may replace it.
void showServicesPane(const QString &serviceName);
void setServicesPaneOpener(std::function<void(const QString &serviceName)> opener);

// Tells the user, at most once per run, when a credential entered or changed in `store` cannot be
// kept because the system keyring cannot be used. Nothing is said while no credential is entered.
void watchCredentials(CredentialStore *store);

// Installs the sheet's maker ("reverseGeocodeAction"), watches the program's credentials
// (watchCredentials), and feeds the library.
void install();

} // namespace ZMReverseGeocoding
