#pragma once
// The map pane of the project window. For now it shows a calm empty surface with a caption; the
// map itself comes with the map subsystem.

#include "shell/ZMMainWindowViewController.h"

#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

class QLabel;
struct ZMMapProviderClass;

// Answers a shared credential (the fallback account of a web service) for a service key, or a
// null string when there is none.
using ZMSharedCredentialLookup = std::function<QString(const QString &serviceKey)>;

class ZMMapViewController : public ZMMainWindowViewController
{
    Q_OBJECT
public:
    explicit ZMMapViewController(QWidget *parent = nullptr);
    ~ZMMapViewController() override;

    // Stores the pane's settings in the project before a save (the pane base's hook first).
    void persistConfiguration(ManagedObjectContext *context) override;

    QLabel *captionLabel() const { return m_captionLabel; }

    // ---- Provider registry (one per process, main thread) ----------------------------------------
    // Enters a provider class under its provider name, replacing an earlier class of that name;
    // a class that does not adopt the provider interface is ignored.
    static void registerProvider(const ZMMapProviderClass &providerClass);
    static QStringList providerNames();
    static std::optional<ZMMapProviderClass> classForProviderName(const QString &providerName);
    // [{"providerName", "displayName"}] of the enabled, available providers, sorted by display
    // name; worked out on the first call and kept for the run.
    static QVariantList mapProviderDictionaries();
    // The shared credentials: "geoNames" answers the shared GeoNames user name kept in the
    // credential store under kSharedGeoNamesCredentialKey (null when not set); other keys null.
    static ZMSharedCredentialLookup credentials();
    static inline const QString kSharedGeoNamesCredentialKey = QStringLiteral("sharedGeoNamesUsername");

private:
    QLabel *m_captionLabel = nullptr;
};
