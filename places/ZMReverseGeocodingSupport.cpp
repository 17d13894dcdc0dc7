#include "places/ZMReverseGeocodingSupport.h"

#include "map/ZMMapViewController.h"
#include "places/ZMGeocodingServicesPreferencesViewController.h"
#include "places/ZMReverseGeocodeSheetViewController.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGOpenCageProxyService.h"
#include "reversegeocode/VKRGServiceTable.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMFeatureSheetFactory.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <utility>

Q_LOGGING_CATEGORY(lcReverseGeocoding, "zemlograf.reversegeocoding")

namespace ZMReverseGeocoding {

namespace {

AlertPresenter &alertPresenter()
{
    static AlertPresenter presenter;
    return presenter;
}

std::function<void(const QString &)> &paneOpener()
{
    static std::function<void(const QString &)> opener;
    return opener;
}

} // namespace

QStringList credentialKeys()
{
    // The users' own credentials of every service in the table, and those of the deployment.
    return VKRGServiceTable::credentialKeys()
           + QStringList{ServiceTokenKey, ProxyDefaultTokenKey, ProxySigningKeyKey,
                         ZMMapViewController::kSharedGeoNamesCredentialKey};
}

QString credential(const QString &key)
{
    return CredentialStore::shared()->value(key).trimmed();
}

QString sharedCredential(const QString &serviceKey)
{
    return ZMMapViewController::credentials()(serviceKey).trimmed();
}

void feedDeploymentSettings()
{
    VKRGOpenCageProxyService::setDefaultServiceToken(credential(ProxyDefaultTokenKey));
    VKRGOpenCageProxyService::setSigningKey(credential(ProxySigningKeyKey));
    // The proxy signs requests with a secret: only ever over https.
    const QString text = UserDefaults::standard()->stringForKey(ProxyURLDefaultsKey).trimmed();
    QUrl url(text, QUrl::StrictMode);
    if (!text.isEmpty() && (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())) {
        qCWarning(lcReverseGeocoding) << "The OpenCage proxy address is not an https address; the proxy is not used.";
        url = QUrl();
    }
    VKRGWebEndpoints::setBaseUrl(QStringLiteral("openCageProxy"), text.isEmpty() ? QUrl() : url);
}

void setAlertPresenter(AlertPresenter presenter)
{
    alertPresenter() = std::move(presenter);
}

int runAlert(const Alert &alert, QWidget *parent)
{
    if (alertPresenter())
        return alertPresenter()(alert);
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), alert.messageText,
                    QMessageBox::NoButton, parent);
    box.setObjectName(alert.name);
    box.setWindowModality(Qt::ApplicationModal);
    box.setInformativeText(alert.informativeText);
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < alert.buttons.size(); ++i) {
        QPushButton *button = box.addButton(alert.buttons.at(i), i == 0 ? QMessageBox::AcceptRole
                                                                         : QMessageBox::RejectRole);
        if (i == 0)
            box.setDefaultButton(button);
        buttons.append(button);
    }
    box.exec();
    const int index = int(buttons.indexOf(box.clickedButton()));
    // Closing the alert otherwise counts as its last (cancelling) button.
    return 1000 + (index < 0 ? int(alert.buttons.size()) - 1 : index);
}

void setServicesPaneOpener(std::function<void(const QString &)> opener)
{
    paneOpener() = std::move(opener);
}

void showServicesPane(const QString &serviceName)
{
    if (paneOpener()) {
        paneOpener()(serviceName);
        return;
    }
    ZMAppServices *app = ZMAppServices::instance();
    if (!app)
        return;
    QWidget *pane = app->showPreferencesPane(ZMGeocodingServicesPreferencesViewController::PanelPath);
    if (auto *services = qobject_cast<ZMGeocodingServicesPreferencesViewController *>(pane); services && !serviceName.isEmpty())
        services->scrollToServiceNamed(serviceName);
}

void watchCredentials(CredentialStore *store)
{
    if (!store)
        return;
    // Once per run, when a credential the user entered cannot be kept: the keyring was unusable
    // when it was entered, or it failed to store it (a keyring that exists but refuses writes).
    const auto tell = [] {
        static bool told = false;
        if (std::exchange(told, true))
            return;
        QTimer::singleShot(0, qApp, [] {
            runAlert({QStringLiteral("keyringUnavailable"),
                      QCoreApplication::translate("ZMReverseGeocoding", "Credentials Are Not Saved"),
                      QCoreApplication::translate("ZMReverseGeocoding",
                                                  "The system keyring cannot be used. User names and keys you enter "
                                                  "are kept until Zemlograf quits and are not saved."),
                      {QCoreApplication::translate("ZMReverseGeocoding", "OK")}});
        });
    };
    QObject::connect(store, &CredentialStore::valueChanged, qApp, [store, tell](const QString &key) {
        // A credential removed needs no keeping; one entered or changed does.
        if (!store->isPersistent() && !store->value(key).isEmpty())
            tell();
    });
    QObject::connect(store, &CredentialStore::keyringUnavailable, qApp, [store, tell](const QString &) {
        // Without a user name or key there is nothing to lose.
        for (const QString &key : store->keys())
            if (!store->value(key).isEmpty())
                return tell();
    });
}

void install()
{
    CredentialStore *store = CredentialStore::shared();
    watchCredentials(store);
    ZMFeatureSheetFactory::setSheetMaker("reverseGeocodeAction", [](ZMProjectWindow *) -> ZMSheetViewController * {
        return new ZMReverseGeocodeSheetViewController;
    });
    // The library gets the stored credentials once launching is under way, before any request, and
    // again whenever one changes: the keyring's values arrive when the keyring answers, which may
    // be after the first window is open. Changes that come together are handed over once.
    static bool feedQueued = false;
    const auto feed = [] {
        if (std::exchange(feedQueued, true))
            return;
        QTimer::singleShot(0, qApp, [] {
            feedQueued = false;
            ZMReverseGeocodeSheetViewController::buildServiceRows(true);
        });
    };
    feed();
    QObject::connect(store, &CredentialStore::valueChanged, qApp, [feed](const QString &key) {
        if (credentialKeys().contains(key))
            feed();
    });
}

} // namespace ZMReverseGeocoding
