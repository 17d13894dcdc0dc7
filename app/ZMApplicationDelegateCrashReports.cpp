// The application delegate's crash reporting: the consent question, the coordinator, and the
// feedback form offered after a crash.
#include "app/ZMApplicationDelegate.h"

#include "app/VKCrashReportingCoordinator.h"
#include "app/VKFeedbackClient.h"
#include "app/ZMDeployment.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainWindowController.h"
#include "platform/UserDefaults.h"
#include "platform/VKCrashClient.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMUserDefaults.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

// The stored key has three states: true starts reporting, false keeps it off, and an absent key
// means no final answer yet. That is why contains() is tested before the value is read:
// boolForKey() alone could not tell a "No" from a question never answered.
void ZMApplicationDelegate::initializeVigil()
{
    if (m_defaults->contains(SendCrashReportsKey)) {
        if (m_defaults->boolForKey(SendCrashReportsKey))
            startVigilCoordinator();
        return;
    }
    // Not asked yet. Without the crash service's address a "Yes" would promise reports that are
    // never sent: no question then.
    if (!ZMDeployment::has(ZMDeployment::CrashReportAddress))
        return;
    // A count of 0 ends here, so the question waits for a later launch; a count of 1 is enough to
    // go on.
    if (ZMUserDefaults::daysActivelyUsed(m_defaults) <= 0)
        return;
    QPointer<ZMApplicationDelegate> self(this);
    QTimer::singleShot(CrashReportingConsentDelayMs, this, [self] {
        if (self)
            self->promptForCrashReportingConsent();
    });
}

void ZMApplicationDelegate::promptForCrashReportingConsent()
{
    QMessageBox alert;
    alert.setObjectName(QStringLiteral("crashReportingConsentAlert"));
    alert.setIcon(QMessageBox::Question);
    alert.setText(tr("Help us improve Zemlograf."));
    alert.setInformativeText(tr("Allow Zemlograf to automatically upload anonymized reports should Zemlograf ever crash.\n\n"
                                "You may change this setting at any time in Zemlograf settings."));
    QPushButton *yes = alert.addButton(tr("Yes"), QMessageBox::AcceptRole);
    // As the single button with the reject role, this is also what Escape or closing the box
    // chooses, so dismissing the question never counts as a "No".
    alert.addButton(tr("Maybe Later"), QMessageBox::RejectRole);
    QPushButton *no = alert.addButton(tr("No"), QMessageBox::DestructiveRole);
    alert.setDefaultButton(yes);
    alert.exec();
    // "Maybe Later" matches neither branch: the key stays absent and initializeVigil() can ask
    // again at the next launch.
    if (alert.clickedButton() == yes) {
        m_defaults->setValue(SendCrashReportsKey, true);
        startVigilCoordinator();
    } else if (alert.clickedButton() == no) {
        m_defaults->setValue(SendCrashReportsKey, false);
    }
}

void ZMApplicationDelegate::startVigilCoordinator()
{
    // A coordinator once made is kept, so a repeated call neither replaces nor restarts it.
    if (m_vigilCoordinator)
        return;
    m_vigilCoordinator = std::make_unique<VKCrashReportingCoordinator>(m_crashClient, m_defaults);
    QPointer<ZMApplicationDelegate> self(this);
    // Set before start(), so that a crash reported as early as during that call still finds its
    // handler.
    m_vigilCoordinator->setOnCrashDetected([self](const QString &eventId) {
        if (self)
            self->vigilOfferFeedbackForEventId(eventId);
    });
    m_vigilCoordinator->start();
}

void ZMApplicationDelegate::vigilOfferFeedbackForEventId(const QString &eventId)
{
    if (!m_vigilCoordinator)
        return;
    // The project window the user works in, else the window in front (possibly none).
    QWidget *window = m_activeDocumentWindowController ? static_cast<QWidget *>(m_activeDocumentWindowController->window()) : nullptr;
    // Reached with no tracked controller, and also when the controller has no window.
    if (!window)
        window = QApplication::activeWindow();
    m_vigilCoordinator->presentFeedbackForEventId(eventId, window, sharedFeedbackClient());
}

// Held weakly, so the caller keeps ownership. It is read when startVigilCoordinator() makes the
// coordinator; a client set afterwards does not reach that one.
void ZMApplicationDelegate::setCrashClient(VKCrashClient *client) { m_crashClient = client; }
