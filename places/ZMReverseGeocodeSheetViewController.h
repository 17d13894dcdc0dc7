#pragma once
// The reverse-geocode settings sheet: the services the stored credentials allow (their class-level
// credentials fed to the library on every rebuild), the service's languages and attribution, the
// offline database's download and the way to the credentials pane; OK checks the batch against
// the service's limits, counts it per service ("rgCounts") and pushes the worker sheet.
//
// The menu is rebuilt whenever a credential in the credential store or "geonamesCitiesEnabled"
// changes, and the buttons follow the offline database ("GeoNamesCitiesFileDidUpdate").

#include "geotag/ZMGeotagSettingsSheetViewController.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>

class ZMReverseGeocodeSheetViewController : public ZMGeotagSettingsSheetViewController
{
    Q_OBJECT
public:
    // The version the offline database must have at least.
    static inline const QString MinimumDatabaseVersion = QStringLiteral("20260506");
    static constexpr int LargeBatchLimit = 100;
    static constexpr int BatchLimit = 1000;

    explicit ZMReverseGeocodeSheetViewController(QWidget *parent = nullptr);
    ~ZMReverseGeocodeSheetViewController() override;

    // The service rows for the current credentials and settings, in menu order. With `feed`, the
    // library's service classes get the credentials and its cached services are dropped.
    static QVariantList buildServiceRows(bool feed);
    // The display name of a language code from the "LanguageCodes" table (the code when missing).
    static QString languageName(const QString &code);

    QVariantList services() const { return m_services; }
    QVariantMap selectedService() const { return m_selectedService; }
    void setSelectedService(const QVariantMap &service);
    QVariantList languages() const { return m_languages; }
    QVariantMap selectedLanguage() const { return m_selectedLanguage; }
    void setSelectedLanguage(const QVariantMap &language);
    bool serviceSupportsLanguageSelection() const { return m_serviceSupportsLanguageSelection; }
    bool canSelectLanguage() const { return m_canSelectLanguage; }
    QString licenseText() const { return m_licenseText; }
    bool okButtonEnabled() const { return m_okButtonEnabled; }

    QComboBox *servicePopUpButton() const { return m_servicePopUp; }
    QComboBox *languagePopUpButton() const { return m_languagePopUp; }
    QPushButton *downloadButton() const { return m_downloadButton; }
    QPushButton *addAPIKeyButton() const { return m_addAPIKeyButton; }
    QPushButton *licenseButton() const { return m_licenseButton; }

public slots:
    void rebuildServices();
    void disableUnavailableServiceMenuItems();
    void setupLanguages();
    void setupDownloadButton();
    void setupLicenseText();
    void showLicense(QObject *sender = nullptr);
    void downloadDatabase(QObject *sender = nullptr);
    void addAPIKey(QObject *sender = nullptr);
    void okSheet(QObject *sender = nullptr) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    QString headerMessageForCount(qsizetype count) const override;

private:
    void selectedServiceChanged();
    void credentialsChanged();
    void fillServicePopUp();
    void fillLanguagePopUp();
    void applyButtonStates();

    QVariantList m_services;
    QVariantMap m_selectedService;
    QVariantList m_languages;
    QVariantMap m_selectedLanguage;
    bool m_serviceSupportsLanguageSelection = false;
    bool m_canSelectLanguage = false;
    QString m_licenseText;
    bool m_okButtonEnabled = true;
    bool m_filling = false;
    quint64 m_databaseObserver = 0;

    QPointer<QComboBox> m_servicePopUp;
    QPointer<QComboBox> m_languagePopUp;
    QPointer<QPushButton> m_licenseButton;
    QPointer<QPushButton> m_downloadButton;
    QPointer<QPushButton> m_addAPIKeyButton;
};
