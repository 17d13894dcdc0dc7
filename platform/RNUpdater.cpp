/*
 * Checks a signed feed for a newer release, and a second signed feed for news, and shows the
 * result in windows kept for reuse. Both checks follow one path: a guard on address and key, a
 * busy flag, the download of the feed and then of its signature, verification, and only then
 * parsing, so unverified bytes don't reach a parser. Errors travel back as an Error beside empty
 * data and end up at the delegate, while a signal marks the end of a check. Callbacks run later on
 * the event loop, hence the guarded pointers to the updater.
 */
#include "platform/RNUpdater.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <memory>

namespace {

// 4 MiB (4194304 bytes), applied by get() to each download separately, so to the signature as well
// as to the feed.
constexpr int MaximumFeedSize = 4 * 1024 * 1024;

Error updaterError(int code, const QString &message, const QString &suggestion = {})
{
    return Error(RNUpdater::ErrorDomain, code, message, suggestion);
}

// Release notes and news come from the network: they may link out, but load nothing.
class OfflineTextBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;
    // An invalid variant tells the browser that nothing was found, so images and style sheets
    // named in the HTML stay unloaded, whether remote or local. Text given to setHtml() doesn't
    // pass through here and is shown as usual.
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// The gate for links clicked in either window and for the download page. Addresses with another
// scheme, such as file: or http:, are dropped without a message.
void openInBrowser(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        QDesktopServices::openUrl(url);
}

// Also turns double quotes into entities, which showNewsWindow() needs when it puts a link inside
// a quoted href attribute.
QString escaped(const QString &text) { return text.toHtmlEscaped(); }

} // namespace

// A null `defaults` falls back to the shared standard ones. The hourly timer is only set up here;
// it runs once startUpdater() has been called.
RNUpdater::RNUpdater(UserDefaults *defaults, QObject *parent) : QObject(parent), m_defaults(defaults ? defaults : UserDefaults::standard())
{
    // Automatic checks look every hour whether a day has passed since the last one.
    m_scheduler.setInterval(3600 * 1000);
    connect(&m_scheduler, &QTimer::timeout, this, &RNUpdater::automaticCheckIfDue);
}

// The two windows are created without a parent, so QObject ownership doesn't free them. One that
// was never opened is null, and deleting null does nothing.
RNUpdater::~RNUpdater()
{
    delete m_updateWindow;
    delete m_newsWindow;
}

QString RNUpdater::currentVersion() const
{
    return m_currentVersion.isEmpty() ? QCoreApplication::applicationVersion() : m_currentVersion;
}

// Checks an Ed25519 signature over the exact bytes of `data`. The key is Base64 text; the
// signature may be 64 raw bytes or Base64 text. Undecodable input, wrong sizes and OpenSSL
// failures all give false, just as a mismatch does.
bool RNUpdater::verifySignature(const QByteArray &data, const QByteArray &signature, const QString &publicKey)
{
    const QByteArray key = QByteArray::fromBase64(publicKey.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QByteArray raw = signature;
    // Size tells the two forms apart: 64 bytes encoded as Base64 take 88 characters, so a 64-byte
    // input can't be the text form of a full signature. A failed decode leaves an empty array,
    // which the size test below turns down.
    if (raw.size() != 64)
        raw = QByteArray::fromBase64(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (key.size() != 32 || raw.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes internally, so OpenSSL wants a null digest here and the whole message in one
    // EVP_DigestVerify call rather than in pieces.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL reports a mismatch as 0 and other errors possibly as
    // negative numbers, which would count as true in a plain test.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(raw.constData()), size_t(raw.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
           == 1;
}

// Returns the highest version above `current`, whatever the order in the feed. An empty result has
// two meanings: with `error` set the feed was unreadable, with `error` untouched there is nothing
// newer. For a current 1.2 and entries 1.2.0, 1.10 and 1.4, the first is skipped as equal, 1.10 is
// taken, and 1.4 doesn't replace it because segments compare as numbers.
std::optional<RNUpdater::Release> RNUpdater::newestRelease(const QByteArray &feed, const QVersionNumber &current, Error *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(feed, &parseError);
    const QJsonValue releases = document.object().value(QStringLiteral("releases"));
    if (parseError.error != QJsonParseError::NoError || !releases.isArray()) {
        if (error)
            *error = updaterError(FeedDamaged, QObject::tr("The update information can't be read."));
        return std::nullopt;
    }
    std::optional<Release> newest;
    for (const QJsonValue &value : releases.toArray()) {
        const QJsonObject entry = value.toObject();
        Release release;
        release.versionString = entry.value(QStringLiteral("version")).toString();
        // 1.2 and 1.2.0 are the same version.
        release.version = QVersionNumber::fromString(release.versionString).normalized();
        // An entry that isn't an object, or has no readable version, arrives here with a null
        // version and is skipped; it doesn't spoil the rest of the feed.
        if (release.version.isNull() || QVersionNumber::compare(release.version, current.normalized()) <= 0)
            continue;
        release.date = QDate::fromString(entry.value(QStringLiteral("date")).toString(), Qt::ISODate);
        release.notes = entry.value(QStringLiteral("notes")).toString();
        release.url = QUrl(entry.value(QStringLiteral("url")).toString());
        if (!newest || QVersionNumber::compare(release.version, newest->version) > 0)
            newest = release;
    }
    return newest;
}

// Collects the items in feed order. It is all or nothing: an XML error anywhere discards the items
// already read. A well-formed feed without items gives an empty list and no error, which
// showNewsWindow() reports as no news.
QList<RNUpdater::NewsItem> RNUpdater::parseNews(const QByteArray &feed, Error *error)
{
    QList<NewsItem> items;
    QXmlStreamReader reader(feed);
    NewsItem item;
    bool inItem = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("item")) {
                // Starts from a blank item so that a missing title, text or link isn't inherited
                // from the previous one. A missing or unreadable date stays invalid and is left
                // out of the window.
                item = NewsItem();
                item.date = QDate::fromString(reader.attributes().value(QLatin1String("date")).toString(), Qt::ISODate);
                inItem = true;
            } else if (inItem && name == QLatin1String("title")) {
                // readElementText() moves on to the closing tag, so the loop continues after the
                // element. By default it raises an error on nested elements, so markup inside a
                // title makes the whole feed fail.
                item.title = reader.readElementText();
            } else if (inItem && name == QLatin1String("text")) {
                item.text = reader.readElementText();
            } else if (inItem && name == QLatin1String("link")) {
                item.link = QUrl(reader.readElementText().trimmed());
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item")) {
            // Stored at the closing tag, when the child elements have been read. Clearing `inItem`
            // makes the loop ignore a title, text or link that stands outside an item, such as a
            // title for the whole feed.
            items << item;
            inItem = false;
        }
    }
    if (reader.hasError()) {
        if (error)
            *error = updaterError(FeedDamaged, QObject::tr("The news can't be read."));
        return {};
    }
    return items;
}

// False while a check is running, so a menu item asking through validateUserInterfaceItem() is
// disabled for that time. Otherwise it needs an https address with a host and a key that decodes
// to 32 bytes, the size of an Ed25519 public key.
bool RNUpdater::canCheckForUpdates() const
{
    return !m_checkingUpdates && m_feedURL.scheme() == QLatin1String("https") && !m_feedURL.host().isEmpty()
           && QByteArray::fromBase64(m_publicEDKey.toLatin1()).size() == 32;
}

bool RNUpdater::canCheckForNews() const
{
    return !m_checkingNews && m_newsFeedURL.scheme() == QLatin1String("https") && !m_newsFeedURL.host().isEmpty()
           && QByteArray::fromBase64(m_publicEDKey.toLatin1()).size() == 32;
}

// Decides by the item's "action" property. A null item, or one with another action, gets the
// answer for the update check.
bool RNUpdater::validateUserInterfaceItem(QObject *item) const
{
    const QByteArray action = item ? item->property("action").toByteArray() : QByteArray();
    if (action == "checkForNews")
        return canCheckForNews();
    return canCheckForUpdates();
}

// Further calls do nothing. The zero timer runs the first look from the event loop, after the
// caller has returned; the hourly timer alone would leave it an hour away.
void RNUpdater::startUpdater()
{
    if (m_started)
        return;
    m_started = true;
    m_scheduler.start();
    QTimer::singleShot(0, this, &RNUpdater::automaticCheckIfDue);
}

// The setting is read again at every tick, so switching automatic checks on or off needs no
// restart of the timer. Without a stored date, as before the first check, the check is due.
void RNUpdater::automaticCheckIfDue()
{
    if (!m_defaults->boolForKey(AutomaticallyChecksKey) || !canCheckForUpdates())
        return;
    const QDateTime last = m_defaults->dateForKey(LastCheckTimeKey);
    const QDateTime now = QDateTime::currentDateTime();
    // A last check "in the future" (the clock was set back) counts as due.
    if (last.isValid() && last <= now && last.secsTo(now) < CheckInterval)
        return;
    checkForUpdatesInBackground();
}

void RNUpdater::checkForUpdates(QObject *) { runUpdateCheck(true); }

void RNUpdater::checkForUpdatesInBackground() { runUpdateCheck(false); }

// `userInitiated` is passed to the delegate with a failure and decides whether being up to date is
// worth an alert. A newer release opens the window in both cases.
void RNUpdater::runUpdateCheck(bool userInitiated)
{
    // Must come before canCheckForUpdates(), which is also false during a check: a second click
    // would otherwise be reported as a missing address. This return emits no signal, since the
    // running check will emit its own.
    if (m_checkingUpdates)
        return;
    if (!canCheckForUpdates()) {
        const Error error = updaterError(NoUsableFeed, tr("This copy of the program has no secure address to check for updates."));
        if (m_delegate)
            m_delegate->updaterDidFailWithError(this, error, userInitiated);
        emit updateCheckFinished(false);
        return;
    }
    m_checkingUpdates = true;
    // Stored at the start, so a failed check counts too and the automatic one waits a full
    // interval before it tries again.
    m_defaults->setValue(LastCheckTimeKey, QDateTime::currentDateTime());
    const QMap<QString, QString> headers = m_delegate ? m_delegate->httpHeadersForUpdaterRequests() : QMap<QString, QString>();
    QPointer<RNUpdater> self(this);
    fetchSigned(m_feedURL, headers, [self, userInitiated](const QByteArray &feed, const Error &fetchError) {
        if (!self)
            return;
        // Cleared before the delegate is told, so canCheckForUpdates() already gives the idle
        // answer inside its methods.
        self->m_checkingUpdates = false;
        Error error = fetchError;
        std::optional<Release> release;
        if (error.code() == 0)
            release = newestRelease(feed, QVersionNumber::fromString(self->currentVersion()), &error);
        if (error.code() != 0) {
            if (self->m_delegate)
                self->m_delegate->updaterDidFailWithError(self, error, userInitiated);
            emit self->updateCheckFinished(false);
            return;
        }
        // Set before the window opens, because the download button reads it. When nothing newer
        // was found, this also clears an earlier offer.
        self->m_offer = release;
        if (self->m_delegate)
            self->m_delegate->updaterDidFinishCheckingForUpdates(self);
        if (release)
            self->showUpdateWindow(*release);
        else if (userInitiated)
            self->showUpToDate();
        emit self->updateCheckFinished(true);
    });
}

// Runs like runUpdateCheck(), but stores no time of the last check and reports failures as
// user-initiated, since no timer leads here.
void RNUpdater::checkForNews()
{
    if (m_checkingNews)
        return;
    if (!canCheckForNews()) {
        const Error error = updaterError(NoUsableFeed, tr("This copy of the program has no secure address to check for news."));
        if (m_delegate)
            m_delegate->updaterDidFailNewsCheckWithError(this, error, true);
        emit newsCheckFinished(false);
        return;
    }
    m_checkingNews = true;
    RNNewsFeedParameters parameters;
    if (m_delegate)
        m_delegate->newsFeedParametersForUpdater(this, &parameters);
    QPointer<RNUpdater> self(this);
    fetchSigned(m_newsFeedURL, parameters.httpHeaders(), [self](const QByteArray &feed, const Error &fetchError) {
        if (!self)
            return;
        self->m_checkingNews = false;
        Error error = fetchError;
        QList<NewsItem> items;
        if (error.code() == 0)
            items = parseNews(feed, &error);
        if (error.code() != 0) {
            if (self->m_delegate)
                self->m_delegate->updaterDidFailNewsCheckWithError(self, error, true);
            emit self->newsCheckFinished(false);
            return;
        }
        self->m_news = items;
        if (self->m_delegate)
            self->m_delegate->updaterDidFinishCheckingForNews(self);
        self->showNewsWindow();
        emit self->newsCheckFinished(true);
    });
}

// Calls `done` once when the reply finishes, with either data or an error. The connection has the
// updater as its context, so if that is destroyed first, `done` isn't called at all.
void RNUpdater::get(const QUrl &url, const QMap<QString, QString> &headers, Fetched done)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // A redirect may never leave https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30000);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl finalUrl = reply->url();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300 || finalUrl.scheme() != QLatin1String("https")) {
            // The status is 0 when no HTTP answer arrived, as after a timeout, and then Qt's own
            // text is used. A 404 instead reads "The server answered with status 404."
            const QString reason = status >= 300 ? tr("The server answered with status %1.").arg(status) : reply->errorString();
            done({}, updaterError(DownloadFailed, tr("The update information could not be downloaded: %1").arg(reason),
                                  tr("Please check your internet connection and try again later.")));
            return;
        }
        // Asks for one byte more than allowed: getting it proves the reply is too large, whereas
        // reading exactly the limit couldn't tell a full feed from a cut one.
        const QByteArray data = reply->read(MaximumFeedSize + 1);
        if (data.size() > MaximumFeedSize) {
            done({}, updaterError(FeedDamaged, tr("The update information is too large.")));
            return;
        }
        done(data, Error());
    });
}

// Hands the feed to `done` only after its signature has been verified; until then the bytes stay
// in the callbacks. For an address that isn't https, `done` runs before this method returns.
void RNUpdater::fetchSigned(const QUrl &url, const QMap<QString, QString> &headers, Fetched done)
{
    if (url.scheme() != QLatin1String("https")) {
        done({}, updaterError(NoUsableFeed, tr("The update information is only read over a secure connection.")));
        return;
    }
    QPointer<RNUpdater> self(this);
    get(url, headers, [self, url, headers, done](const QByteArray &feed, const Error &error) {
        if (!self)
            return;
        if (error.code() != 0) {
            done({}, error);
            return;
        }
        QUrl signatureUrl = url;
        // Only the path changes, so a query stays in place: /feed.json?a=1 becomes
        // /feed.json.sig?a=1. It starts from the configured address, not from one the feed request
        // was redirected to.
        signatureUrl.setPath(url.path() + QStringLiteral(".sig"));
        self->get(signatureUrl, headers, [self, feed, done](const QByteArray &signature, const Error &signatureError) {
            if (!self)
                return;
            if (signatureError.code() != 0) {
                // Replaces the download error, so a timeout on the signature is also reported as
                // SignatureMissing. Either way the feed already fetched is dropped.
                done({}, updaterError(SignatureMissing, tr("The update information has no signature, so it can't be trusted.")));
                return;
            }
            if (!verifySignature(feed, signature, self->m_publicEDKey)) {
                done({}, updaterError(SignatureInvalid, tr("The update information is not signed by the maker, so it is not used.")));
                return;
            }
            done(feed, Error());
        });
    });
}

// Builds the window on first use and returns the same one afterwards; closing it only hides it.
// showUpdateWindow() finds the labels and the browser by object name and uses them without a null
// test, so the names must match in both places.
QDialog *RNUpdater::updateWindow()
{
    if (!m_updateWindow) {
        auto *window = new QDialog(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("updateWindow"));
        window->setWindowTitle(tr("Software Update"));
        auto *layout = new QVBoxLayout(window);
        auto *heading = new QLabel(window);
        heading->setObjectName(QStringLiteral("updateHeading"));
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        auto *text = new QLabel(window);
        text->setObjectName(QStringLiteral("updateText"));
        text->setWordWrap(true);
        auto *notes = new OfflineTextBrowser(window);
        notes->setObjectName(QStringLiteral("releaseNotes"));
        // Keeps the browser from following links itself. It still emits anchorClicked, which leads
        // to openInBrowser() and its https test.
        notes->setOpenLinks(false);
        connect(notes, &QTextBrowser::anchorClicked, this, &openInBrowser);
        notes->setMinimumSize(460, 240);
        auto *buttons = new QDialogButtonBox(window);
        QPushButton *download = buttons->addButton(tr("Show Download Page"), QDialogButtonBox::AcceptRole);
        download->setObjectName(QStringLiteral("showDownloadPage"));
        buttons->addButton(tr("Later"), QDialogButtonBox::RejectRole);
        // Reads the offer at the click, not when the window is built, because later checks reuse
        // the window. An offer with an empty or invalid address leads to the version history
        // instead.
        connect(download, &QPushButton::clicked, this, [this] {
            if (m_offer)
                openInBrowser(m_offer->url.isValid() && !m_offer->url.isEmpty() ? m_offer->url : m_versionHistoryURL);
            m_updateWindow->hide();
        });
        connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::hide);
        layout->addWidget(heading);
        layout->addWidget(text);
        layout->addWidget(notes, 1);
        layout->addWidget(buttons);
        m_updateWindow = window;
    }
    return m_updateWindow;
}

void RNUpdater::showUpdateWindow(const Release &release)
{
    QDialog *window = updateWindow();
    const QString name = QCoreApplication::applicationName();
    window->findChild<QLabel *>(QStringLiteral("updateHeading"))->setText(tr("A new version of %1 is available!").arg(name));
    // All three values go into one arg() call, which fills the places in a single pass; a percent
    // sign in a version string therefore can't be taken for another place.
    window->findChild<QLabel *>(QStringLiteral("updateText"))
        ->setText(tr("%1 %2 is now available—you have %3. Install it with your system's package manager.")
                      .arg(name, release.versionString, currentVersion()));
    // Shown as HTML, unlike the news texts, which are escaped.
    window->findChild<QTextBrowser *>(QStringLiteral("releaseNotes"))->setHtml(release.notes);
    window->show();
    window->raise();
}

// A new alert each time. open() returns at once, so the caller goes on to emit its signal while
// the alert is showing, and the alert deletes itself when closed.
void RNUpdater::showUpToDate()
{
    auto *alert = new QMessageBox(QMessageBox::Information, QString(), tr("You're up to date!"), QMessageBox::Ok);
    alert->setInformativeText(tr("%1 %2 is currently the newest version available.").arg(QCoreApplication::applicationName(), currentVersion()));
    alert->setObjectName(QStringLiteral("upToDateAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

QDialog *RNUpdater::newsWindow()
{
    if (!m_newsWindow) {
        auto *window = new QDialog(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("newsWindow"));
        window->setWindowTitle(tr("News"));
        auto *layout = new QVBoxLayout(window);
        auto *page = new OfflineTextBrowser(window);
        page->setObjectName(QStringLiteral("newsPage"));
        page->setOpenLinks(false);
        connect(page, &QTextBrowser::anchorClicked, this, &openInBrowser);
        page->setMinimumSize(420, 280);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
        connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::hide);
        layout->addWidget(page, 1);
        layout->addWidget(buttons);
        m_newsWindow = window;
    }
    return m_newsWindow;
}

// Rebuilds the whole page from `m_news` each time. Titles and texts are escaped and appear as
// plain text, so the only markup is what this method adds.
void RNUpdater::showNewsWindow()
{
    QString html;
    if (m_news.isEmpty())
        html = QStringLiteral("<p>%1</p>").arg(escaped(tr("There is no news.")));
    for (const NewsItem &item : std::as_const(m_news)) {
        html += QStringLiteral("<h3>%1</h3>").arg(escaped(item.title));
        if (item.date.isValid())
            html += QStringLiteral("<p><i>%1</i></p>").arg(escaped(QLocale().toString(item.date, QLocale::LongFormat)));
        html += QStringLiteral("<p>%1</p>").arg(escaped(item.text));
        // Other links are left out rather than shown dead. Address and label go into one arg()
        // call because an encoded address may contain %2F, whose %2 a second call would take for
        // the label's place.
        if (item.link.scheme() == QLatin1String("https"))
            html += QStringLiteral("<p><a href=\"%1\">%2</a></p>").arg(escaped(item.link.toString(QUrl::FullyEncoded)), escaped(tr("More…")));
    }
    QDialog *window = newsWindow();
    window->findChild<QTextBrowser *>(QStringLiteral("newsPage"))->setHtml(html);
    window->show();
    window->raise();
}
