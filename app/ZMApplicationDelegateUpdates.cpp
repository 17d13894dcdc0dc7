// The application delegate's updates, news and newsletter.
#include "app/ZMApplicationDelegate.h"

#include "app/ZMDeployment.h"
#include "app/ZMDocumentController.h"
#include "platform/UserDefaults.h"
#include "ui/ZMUserDefaults.h"
#include "util/VKDateAdditions.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QUrlQuery>

#include <atomic>

namespace {

// One flag for the whole process, shared by every delegate. promptNewsletter() sets it once the
// question is settled for this run, and the early returns that leave it false let a later call
// decide afresh.
std::atomic<bool> g_newsletterPromptDone{false};

// Builds a URL on the deployed update host, or an empty one that callers take to mean the feature
// is off. A host value without a scheme parses as a mere path, so host() is empty and the result
// is empty too. setPath() replaces whatever path the host value carried.
QUrl onUpdateHost(const QString &path)
{
    const QString host = ZMDeployment::value(ZMDeployment::UpdateHost);
    if (host.isEmpty())
        return {};
    QUrl url(host);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    url.setPath(path);
    return url;
}

} // namespace

// Creates, configures and starts the updater on the first call; later calls return at once. Until
// then the check methods do nothing and their menu items stay disabled.
void ZMApplicationDelegate::loadUpdater()
{
    if (m_updater)
        return;
    m_updater = std::make_unique<RNUpdater>(m_defaults);
    // A key the updater already holds wins; the deployment key only fills the gap.
    if (m_updater->publicEDKey().isEmpty())
        m_updater->setPublicEDKey(ZMDeployment::value(ZMDeployment::UpdatePublicKey));
    m_updater->setFeedURL(onUpdateHost(QStringLiteral("/zemlograf/updates/cast.php")));
    m_updater->setVersionHistoryURL(onUpdateHost(QStringLiteral("/zemlograf/releases/archives7.html")));
    m_updater->setNewsFeedURL(onUpdateHost(QStringLiteral("/zemlograf/updates/news7.xml")));
    m_updater->setDisableInPlaceDowngrades(true);
    // Set before startUpdater(), so that callbacks from the first check already reach this object.
    m_updater->setDelegate(this);
    m_updater->startUpdater();
}

void ZMApplicationDelegate::checkForUpdates(QObject *sender)
{
    if (m_updater)
        m_updater->checkForUpdates(sender);
}

void ZMApplicationDelegate::checkForNews(QObject *)
{
    if (m_updater)
        m_updater->checkForNews();
}

// The validity of the result doubles as the newsletter's on/off switch: the menu item, the prompt
// and signUpForNews() all test it.
QUrl ZMApplicationDelegate::newsletterURL() const
{
    QUrl url = onUpdateHost(QStringLiteral("/newsletter/"));
    if (!url.isValid())
        return {};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("referrer"), QStringLiteral("Zemlograf"));
    url.setQuery(query);
    return url;
}

void ZMApplicationDelegate::signUpForNews(QObject *)
{
    const QUrl url = newsletterURL();
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

void ZMApplicationDelegate::resetNewsletterRunFlagForTesting() { g_newsletterPromptDone = false; }

// Runs the checks in order and asks at most once they all pass. A negative secondsSinceLaunch
// means the real time since launch is measured; tests can pass their own time and date.
void ZMApplicationDelegate::promptNewsletter(double secondsSinceLaunch, const QDateTime &now)
{
    if (g_newsletterPromptDone)
        return;
    // Nothing to sign up for without the maker's host.
    if (!newsletterURL().isValid())
        return;
    // A refusal here holds for the rest of the run, unlike the checks below, which leave the flag
    // unset so that a later call tries again.
    if (!ZMUserDefaults::zemlografMayPrompt(m_defaults, now)) {
        g_newsletterPromptDone = true;
        return;
    }
    if (m_defaults->boolForKey(NewsletterSuppressedKey) || m_defaults->boolForKey(NewsletterSubscribedKey))
        return;
    // The limit itself is still too early: the prompt needs strictly more seconds than
    // NewsletterPromptAfterSeconds.
    if ((secondsSinceLaunch < 0 ? vk_timeIntervalSinceLaunch() : secondsSinceLaunch) <= NewsletterPromptAfterSeconds)
        return;

    QMessageBox alert;
    alert.setObjectName(QStringLiteral("newsletterAlert"));
    alert.setIcon(QMessageBox::Information);
    alert.setText(tr("Sign up for News from Varnok Software"));
    alert.setInformativeText(tr("We hope you enjoy using %1. Don't forget to sign up for our low traffic newsletter to receive news about "
                                "applications, tips & tricks, and special offers.")
                                 .arg(applicationName()));
    QPushButton *ok = alert.addButton(tr("OK"), QMessageBox::AcceptRole);
    alert.addButton(tr("Later"), QMessageBox::RejectRole);
    QPushButton *noThanks = alert.addButton(tr("No, Thanks"), QMessageBox::DestructiveRole);
    alert.setDefaultButton(ok);
    alert.exec();
    // Only "No, Thanks" suppresses the prompt for good. "Later", which Escape also chooses as the
    // sole reject button, stores no such choice, and OK opens the page without marking the user as
    // subscribed.
    if (alert.clickedButton() == noThanks)
        m_defaults->setValue(NewsletterSuppressedKey, true);
    else if (alert.clickedButton() == ok)
        signUpForNews(m_documentController);
    // Recorded for all three answers, with the same date that zemlografMayPrompt() judged.
    m_defaults->setValue(NewsletterPromptedKey, true);
    ZMUserDefaults::zemlografDidPrompt(m_defaults, now);
    g_newsletterPromptDone = true;
}

// The user's order decides, not the shipped one. With user languages "fr-FR", "de-AT" and shipped
// "en", "de", "fr" finds no match and "de" gives "DE". No match, or an empty list, gives "EN".
QString ZMApplicationDelegate::acceptLanguage(const QStringList &userLanguages, const QStringList &shippedLanguages)
{
    for (const QString &language : userLanguages) {
        const QString code = language.left(2).toLower();
        if (shippedLanguages.contains(code))
            return code.toUpper();
    }
    return QStringLiteral("EN");
}

QStringList ZMApplicationDelegate::shippedLanguages()
{
    // English is listed by hand, so it counts as shipped even without a translation file.
    QStringList languages{QStringLiteral("en")};
    const QStringList translations = QDir(QStringLiteral(":/translations")).entryList({QStringLiteral("zemlograf_*.qm")}, QDir::Files);
    for (const QString &file : translations)
        languages << file.mid(int(qstrlen("zemlograf_")), 2).toLower();
    // The prefix has 10 characters, so "zemlograf_de.qm" gives "de". Regional files of one
    // language give the same code twice, which a contains() test does not mind.
    return languages;
}

// Fixed when this source file is compiled, so an incremental build that skips it keeps the earlier
// date.
QString ZMApplicationDelegate::buildDate()
{
    // The compiler's form: "Aug  4 2026".
    return QStringLiteral(__DATE__);
}

QMap<QString, QString> ZMApplicationDelegate::httpHeadersForUpdaterRequests()
{
    QMap<QString, QString> headers;
    const QString uuid = updateUUID();
    // Without an identifier the header is left out rather than sent empty.
    if (!uuid.isEmpty())
        headers.insert(QStringLiteral("varnok-uuid"), uuid);
    headers.insert(QStringLiteral("accept-language"), acceptLanguage(QLocale().uiLanguages(), shippedLanguages()));
    headers.insert(QStringLiteral("x-app-name"), applicationName());
    headers.insert(QStringLiteral("x-app-version"), QCoreApplication::applicationVersion());
    headers.insert(QStringLiteral("x-app-date"), buildDate());
    return headers;
}

void ZMApplicationDelegate::newsFeedParametersForUpdater(RNUpdater *, RNNewsFeedParameters *parameters)
{
    if (parameters)
        parameters->setHttpHeaders(httpHeadersForUpdaterRequests());
}

void ZMApplicationDelegate::updaterDidFinishCheckingForUpdates(RNUpdater *) { qInfo("Zemlograf: Finished checking for updates"); }

// Every failure is logged, but only a check the user asked for raises an alert.
void ZMApplicationDelegate::updaterDidFailWithError(RNUpdater *, const Error &error, bool userInitiated)
{
    qWarning().noquote() << QStringLiteral("Zemlograf: Update check failed (userInitiated=%1): %2").arg(userInitiated ? 1 : 0).arg(error.description());
    if (!userInitiated) {
        qInfo("Zemlograf: Background update check failed silently");
        return;
    }
    // The two-argument arg() fills both places in one pass, so a "%2" inside the message is not
    // replaced.
    const QString text = error.recoverySuggestion().isEmpty() ? error.message()
                                                              : tr("%1\n\n%2").arg(error.message(), error.recoverySuggestion());
    // Queued so that the updater's callback returns before the modal alert runs its own event
    // loop. The text is copied because the error reference need not outlive the callback, and with
    // this as context the call is dropped if the delegate is destroyed first.
    QMetaObject::invokeMethod(this, [text] {
        QMessageBox alert(QMessageBox::Warning, QString(), tr("Update Check Failed"), QMessageBox::Ok);
        alert.setObjectName(QStringLiteral("updateCheckFailedAlert"));
        alert.setInformativeText(text);
        alert.exec();
    }, Qt::QueuedConnection);
}

void ZMApplicationDelegate::updaterDidFinishCheckingForNews(RNUpdater *) { qInfo("Zemlograf: Finished checking for news"); }

// Handled like a failed update check, except that the alert shows the message alone, without the
// recovery suggestion.
void ZMApplicationDelegate::updaterDidFailNewsCheckWithError(RNUpdater *, const Error &error, bool userInitiated)
{
    qWarning().noquote() << QStringLiteral("Zemlograf: News check failed (userInitiated=%1): %2").arg(userInitiated ? 1 : 0).arg(error.description());
    if (!userInitiated)
        return;
    const QString text = error.message();
    QMetaObject::invokeMethod(this, [text] {
        QMessageBox alert(QMessageBox::Warning, QString(), tr("News Check Failed"), QMessageBox::Ok);
        alert.setObjectName(QStringLiteral("newsCheckFailedAlert"));
        alert.setInformativeText(text);
        alert.exec();
    }, Qt::QueuedConnection);
}
