#pragma once
// The altitude lookup settings sheet: the elevation service that can be used with the GeoNames
// user name at hand (the user's own, from the credential store, else the deployment's shared one),
// its attribution, the large-batch advice, and OK, which pushes the run. Without any user name the
// sheet says that one is needed, offers "Add Username…" and OK stays disabled.

#include "geotag/ZMGeotagSettingsSheetViewController.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <functional>

class ZMAltitudeLookupSheetViewController : public ZMGeotagSettingsSheetViewController
{
    Q_OBJECT
public:
    // The credential-store key of the user's own GeoNames user name.
    static inline const QString UsernameKey = QStringLiteral("geoNamesUsername");
    static constexpr int LargeBatchLimit = 100;

    explicit ZMAltitudeLookupSheetViewController(QWidget *parent = nullptr);

    // The offered service rows (none or one) for the current user names.
    static QVariantList servicesForUsernames(const QString &ownUsername, const QString &sharedUsername);

    QVariantList services() const { return m_services; }
    QVariantMap selectedService() const { return m_selectedService; }
    QString licenseText() const { return m_licenseText; }
    QPushButton *addAPIKeyButton() const { return m_addAPIKeyButton; }
    QLabel *credentialMessageField() const { return m_credentialMessage; }

    // The large-batch question; answers true to go on. Replaceable for tests.
    using LargeBatchQuestion = std::function<bool(QWidget *parent)>;
    static void setLargeBatchQuestion(LargeBatchQuestion question);

public slots:
    void okSheet(QObject *sender = nullptr) override;
    void addAPIKey(QObject *sender = nullptr);
    void showLicense(QObject *sender = nullptr);
    void rebuildServices();

protected:
    void loadView() override;
    void viewDidLoad() override;
    QString headerMessageForCount(qsizetype count) const override;
    // The header line, and OK enabled only with a service.
    void updateImagesCountDisplay() override;

private:
    void setSelectedService(const QVariantMap &service);
    void setupAddKeyButton();
    void setupLicenseText();

    QVariantList m_services;
    QVariantMap m_selectedService;
    QString m_licenseText;
    QPointer<QComboBox> m_servicePopUp;
    QPointer<QLabel> m_credentialMessage;
    QPointer<QPushButton> m_licenseButton;
    QPointer<QPushButton> m_addAPIKeyButton;
};
