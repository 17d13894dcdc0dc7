// The table of geocoding services, walked row by row: every service is made by the factory, its
// endpoint has the built-in address, its credential key is the one the credentials header gives and
// the sheet watches, and it gets its row in the reverse-geocode sheet's menu and in the geocoding
// services pane, with the credential field under its key.
#include "model/ZMGeocodingCredentials.h"
#include "places/ZMGeocodingServicesPreferencesViewController.h"
#include "places/ZMReverseGeocodeSheetViewController.h"
#include "places/ZMReverseGeocodingSupport.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKRGServiceTable.h"
#include "reversegeocode/VKRGWebSupport.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

using Pane = ZMGeocodingServicesPreferencesViewController;
using MenuRow = VKRGServiceDescriptor::MenuRow;

TEST(VKRGServiceTable, EveryServiceReachesFactoryEndpointCredentialsMenuAndPane)
{
    // Every credential of the table set and the offline database on: every menu row is listed.
    CredentialStore *store = CredentialStore::shared();
    QHash<QString, QString> kept;
    for (const QString &key : ZMReverseGeocoding::credentialKeys())
        kept.insert(key, store->value(key));
    for (const QString &key : VKRGServiceTable::credentialKeys())
        store->setValue(key, QStringLiteral("k-") + key);
    const QString citiesSetting = QStringLiteral("geonamesCitiesEnabled");
    const QVariant citiesWas = UserDefaults::standard()->value(citiesSetting);
    UserDefaults::standard()->setValue(citiesSetting, true);

    QHash<QString, QVariantMap> menu;
    for (const QVariant &row : ZMReverseGeocodeSheetViewController::buildServiceRows(false))
        menu.insert(row.toMap().value(QStringLiteral("serviceName")).toString(), row.toMap());
    QHash<QString, QVariantMap> paneDescriptors;
    for (const QVariant &item : Pane::serviceDescriptors())
        for (const QString &name : item.toMap().value(QStringLiteral("serviceNames")).toStringList())
            paneDescriptors.insert(name, item.toMap());
    Pane pane;
    const QHash<QString, QWidget *> paneRows = pane.rowsByServiceName();
    const QMap<QString, VKRGServiceClass> classes = VKRGServiceFactory::implementationClasses();

    ASSERT_FALSE(VKRGServiceTable::all().isEmpty());
    QSet<QString> names;
    for (const VKRGServiceDescriptor &service : VKRGServiceTable::all()) {
        SCOPED_TRACE(service.name.toStdString());
        EXPECT_FALSE(names.contains(service.name)) << "listed twice";
        names.insert(service.name);
        EXPECT_EQ(VKRGServiceTable::forName(service.name), &service);

        // Made by the factory.
        ASSERT_TRUE(classes.contains(service.name));
        EXPECT_EQ(classes.value(service.name).className, service.serviceClass.className);
        EXPECT_TRUE(classes.value(service.name).isValid());

        // Its endpoint's address.
        if (!service.defaultBaseUrl.isEmpty()) {
            EXPECT_FALSE(service.endpointKey.isEmpty());
            EXPECT_EQ(VKRGWebEndpoints::baseUrl(service.endpointKey), QUrl(service.defaultBaseUrl));
        }

        // Its credential.
        EXPECT_EQ(ZMGeocodingCredentials::keyForServiceName(service.name), service.credentialKey);
        if (!service.credentialKey.isEmpty())
            EXPECT_TRUE(ZMReverseGeocoding::credentialKeys().contains(service.credentialKey));

        // Its menu row (a service sharing another's row is found under its own name or that one's).
        const VKRGServiceDescriptor *rowOwner =
            service.sharesRowWith.isEmpty() ? &service : VKRGServiceTable::forName(service.sharesRowWith);
        ASSERT_NE(rowOwner, nullptr);
        if (rowOwner->menuRow == MenuRow::None) {
            EXPECT_FALSE(menu.contains(service.name));
        } else {
            const QStringList rowNames = VKRGServiceTable::namesInRowOf(rowOwner->name);
            const auto it = std::find_if(rowNames.begin(), rowNames.end(), [&](const QString &name) { return menu.contains(name); });
            ASSERT_NE(it, rowNames.end()) << "no menu row";
            EXPECT_EQ(menu.value(*it).value(QStringLiteral("serviceTitle")).toString(), QString::fromUtf8(rowOwner->menuTitle));
        }

        // Its pane row, with the credential field under its key.
        if (!rowOwner->hasPaneRow()) {
            EXPECT_FALSE(paneDescriptors.contains(service.name));
            EXPECT_FALSE(paneRows.contains(service.name));
            continue;
        }
        ASSERT_TRUE(paneDescriptors.contains(service.name));
        EXPECT_EQ(paneDescriptors.value(service.name).value(QStringLiteral("serviceTitle")).toString(),
                  QString::fromUtf8(rowOwner->paneTitle));
        if (rowOwner->paneRowHidden) {
            EXPECT_FALSE(paneRows.contains(service.name));
            continue;
        }
        ASSERT_TRUE(paneRows.contains(service.name));
        ZMCredentialTextField *field = pane.credentialFieldForService(service.name);
        if (rowOwner->credentialKey.isEmpty()) {
            EXPECT_EQ(field, nullptr);
        } else {
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->credentialKey(), service.credentialKey);
            EXPECT_EQ(field->text(), QStringLiteral("k-") + service.credentialKey);
        }
    }

    UserDefaults::standard()->setValue(citiesSetting, citiesWas);
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        store->setValue(it.key(), it.value());
}
