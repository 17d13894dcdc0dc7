#pragma once
// The "geocoding-services" pane of the preferences: one bordered row per reverse-geocoding service
// with its title and description and, for the services that take a credential, a field that keeps
// it in the credential store (the system keyring) and a button that opens the service's sign-up
// page. Other features open the pane and scroll it to a service (`scrollToServiceNamed`).

#include "ui/ZMPreferencesViewController.h"
#include "ui/ZMViewController.h"

#include <QFrame>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVariantMap>

class QLabel;
class QVBoxLayout;

// A row of the pane: a 1-point border in the separator colour on the control background.
class ZMServiceRowView : public QFrame
{
    Q_OBJECT
public:
    explicit ZMServiceRowView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A credential field: when editing ends, its text becomes the first non-empty line, trimmed (a
// pasted key with a line break after it keeps only the key), and the field stores it under its key
// in the credential store (an empty text removes the credential). Changes made elsewhere show.
class ZMCredentialTextField : public QLineEdit
{
    Q_OBJECT
public:
    ZMCredentialTextField(const QString &credentialKey, QWidget *parent = nullptr);

    QString credentialKey() const { return m_key; }
    // The first line of `text` that is non-empty once trimmed, trimmed; else `text` trimmed.
    static QString cleanedValue(const QString &text);

    // Cleans the text and stores it (also run when editing ends).
    void commit();

private:
    QString m_key;
};

class ZMGeocodingServicesPreferencesViewController : public ZMViewController, public ZMPreferencesViewController
{
    Q_OBJECT
public:
    static inline const QString PanelPath = QStringLiteral("geocoding-services");

    explicit ZMGeocodingServicesPreferencesViewController(QWidget *parent = nullptr);
    QString panelPath() const override { return PanelPath; }

    // Adds the pane to the preferences window (once, at start-up).
    static void registerPane();

    // The pane's rows of the table of services (VKRGServiceTable), in display order. A description
    // promises a shared username or key, or the database's download, only when this build is set up
    // with it.
    static QVariantList serviceDescriptors();

    QScrollArea *scrollView() { loadViewIfNeeded(); return m_scrollView; }
    QHash<QString, QWidget *> rowsByServiceName() { loadViewIfNeeded(); return m_rowsByServiceName; }
    // The credential field of the row of `serviceName`; nullptr when it has none.
    ZMCredentialTextField *credentialFieldForService(const QString &serviceName);

public slots:
    // Brings the service's row into view (on the next turn); names without a row are ignored.
    void scrollToServiceNamed(const QString &serviceName);
    // Opens the sign-up address the button carries.
    void openSignupURL(QObject *sender);

protected:
    void loadView() override;

private:
    QWidget *buildRowForService(const QVariantMap &descriptor);
    QLabel *makeLabelWithString(const QString &text, bool large);

    QPointer<QScrollArea> m_scrollView;
    QPointer<QWidget> m_documentView;
    QPointer<QLabel> m_keyringNotice;
    QHash<QString, QWidget *> m_rowsByServiceName;
};
