#pragma once
// RNUpdater: looks for newer versions of the program and for the maker's news. On this platform
// the installed program belongs to the package manager: the updater offers a newer version with
// its release notes and a link for the browser, and downloads, installs and relaunches nothing.
//
// Both feeds are fetched over https only (redirects to plain http are refused) together with a
// detached signature, "<feed URL>.sig" (64 bytes, raw or as Base64): an Ed25519 signature of the
// feed's exact bytes by the public key set with setPublicEDKey (32 bytes as 44 Base64 characters).
// A feed is read only after its signature was verified.
//
// Update feed (JSON): {"releases": [{"version": "1.2.0", "date": "2026-08-04",
//                                     "notes": "<p>…</p>", "url": "https://…"}]}
// News feed (XML):    <news><item date="2026-08-04"><title>…</title><text>…</text>
//                            <link>https://…</link></item>…</news>
//
// Only versions above the running one are offered. Automatic checks ("RNAutomaticallyChecksForUpdates")
// run at most once a day ("RNLastCheckTime"); their failures are reported to the delegate as not
// started by the user.

#include "platform/Error.h"

#include <QByteArray>
#include <QDate>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <functional>
#include <optional>

class QDialog;
class QNetworkAccessManager;
class RNUpdater;
class UserDefaults;

// Parameters of news-feed requests, handed to the delegate before each news check.
class RNNewsFeedParameters
{
public:
    QMap<QString, QString> httpHeaders() const { return m_httpHeaders; }
    void setHttpHeaders(const QMap<QString, QString> &headers) { m_httpHeaders = headers; }

private:
    QMap<QString, QString> m_httpHeaders;
};

class RNUpdaterDelegate
{
public:
    virtual ~RNUpdaterDelegate() = default;
    // Headers added to every update-feed request.
    virtual QMap<QString, QString> httpHeadersForUpdaterRequests() { return {}; }
    virtual void newsFeedParametersForUpdater(RNUpdater *, RNNewsFeedParameters *) {}
    virtual void updaterDidFinishCheckingForUpdates(RNUpdater *) {}
    virtual void updaterDidFailWithError(RNUpdater *, const Error &, bool /*userInitiated*/) {}
    virtual void updaterDidFinishCheckingForNews(RNUpdater *) {}
    virtual void updaterDidFailNewsCheckWithError(RNUpdater *, const Error &, bool /*userInitiated*/) {}
};

class RNUpdater : public QObject
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("RNUpdater");
    enum ErrorCode { NoUsableFeed = 1, DownloadFailed = 2, SignatureMissing = 3, SignatureInvalid = 4, FeedDamaged = 5 };
    static inline const QString AutomaticallyChecksKey = QStringLiteral("RNAutomaticallyChecksForUpdates");
    static inline const QString LastCheckTimeKey = QStringLiteral("RNLastCheckTime");
    static constexpr qint64 CheckInterval = 86400; // seconds

    struct Release
    {
        QVersionNumber version;
        QString versionString;
        QDate date;
        QString notes;
        QUrl url;
    };
    struct NewsItem
    {
        QDate date;
        QString title;
        QString text;
        QUrl link;
    };

    explicit RNUpdater(UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~RNUpdater() override;

    QString publicEDKey() const { return m_publicEDKey; }
    void setPublicEDKey(const QString &key) { m_publicEDKey = key; }
    QUrl feedURL() const { return m_feedURL; }
    void setFeedURL(const QUrl &url) { m_feedURL = url; }
    QUrl versionHistoryURL() const { return m_versionHistoryURL; }
    void setVersionHistoryURL(const QUrl &url) { m_versionHistoryURL = url; }
    QUrl newsFeedURL() const { return m_newsFeedURL; }
    void setNewsFeedURL(const QUrl &url) { m_newsFeedURL = url; }
    bool disableInPlaceDowngrades() const { return m_disableInPlaceDowngrades; }
    void setDisableInPlaceDowngrades(bool disable) { m_disableInPlaceDowngrades = disable; }
    void setDelegate(RNUpdaterDelegate *delegate) { m_delegate = delegate; }
    // The running version (the application's by default).
    QString currentVersion() const;
    void setCurrentVersion(const QString &version) { m_currentVersion = version; }

    // Begins automatic checks (when the user allows them and a feed and key are set).
    void startUpdater();
    bool isStarted() const { return m_started; }
    // A check started by the user: failures and "up to date" are shown.
    void checkForUpdates(QObject *sender = nullptr);
    void checkForUpdatesInBackground();
    void checkForNews();
    bool isChecking() const { return m_checkingUpdates; }
    // Whether a check can start: an https feed and a usable key, no check running.
    bool canCheckForUpdates() const;
    bool canCheckForNews() const;
    bool validateUserInterfaceItem(QObject *item) const;

    // What the last check found.
    std::optional<Release> offeredRelease() const { return m_offer; }
    QList<NewsItem> news() const { return m_news; }
    // The windows (made on first use).
    QDialog *updateWindow();
    QDialog *newsWindow();

    // Whether `signature` (64 bytes, raw or Base64) is an Ed25519 signature of `data` by
    // `publicKey` (32 bytes as Base64).
    static bool verifySignature(const QByteArray &data, const QByteArray &signature, const QString &publicKey);
    // Newest release above `current` in an update feed; errors for a damaged feed.
    static std::optional<Release> newestRelease(const QByteArray &feed, const QVersionNumber &current, Error *error);
    static QList<NewsItem> parseNews(const QByteArray &feed, Error *error);

signals:
    void updateCheckFinished(bool ok);
    void newsCheckFinished(bool ok);

private:
    using Fetched = std::function<void(const QByteArray &data, const Error &error)>;
    void fetchSigned(const QUrl &url, const QMap<QString, QString> &headers, Fetched done);
    void get(const QUrl &url, const QMap<QString, QString> &headers, Fetched done);
    void runUpdateCheck(bool userInitiated);
    void showUpdateWindow(const Release &release);
    void showUpToDate();
    void showNewsWindow();
    void automaticCheckIfDue();

    UserDefaults *m_defaults;
    QString m_publicEDKey;
    QUrl m_feedURL;
    QUrl m_versionHistoryURL;
    QUrl m_newsFeedURL;
    bool m_disableInPlaceDowngrades = false;
    RNUpdaterDelegate *m_delegate = nullptr;
    QString m_currentVersion;
    bool m_started = false;
    bool m_checkingUpdates = false;
    bool m_checkingNews = false;
    std::optional<Release> m_offer;
    QList<NewsItem> m_news;
    QNetworkAccessManager *m_network = nullptr;
    QTimer m_scheduler;
    QPointer<QDialog> m_updateWindow;
    QPointer<QDialog> m_newsWindow;
};
