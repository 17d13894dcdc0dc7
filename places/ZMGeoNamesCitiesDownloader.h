#pragma once
// ZMGeoNamesCitiesDownloader: where the offline city database lives and how a newer one is fetched.
//
// The program ships a read-only database (with its version file, the data's date as eight digits,
// beside it). A downloaded database is installed into the user's support folder, at the path the
// setting "geonamesCitiesDatabasePath" names (empty: "GeoNamesCities/GeoNamesCities.sqlite" in the
// application data folder); `databasePath` is that file when present, else the shipped copy.
//
// The update check asks the address in "geonamesCitiesDownloadURL" (the deployment's; https only)
// for "<version> <archive address>", offers the download, fetches the zip archive (https only)
// with a progress window, and installs it: the archive must hold exactly the database and its
// version file, which are unpacked into a new private folder beside the target, checked (regular
// files; a database that opens read-only with the service's tables) and renamed into place,
// database first. Only then does the library get the path and "GeoNamesCitiesFileDidUpdate" go out.
// Any failure leaves the installed files as they were and says why.

#include "platform/Error.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QTemporaryFile;

class ZMGeoNamesCitiesDownloader : public QObject
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("Zemlograf-GeoNamesCitiesDatabase");
    static inline const QString DidUpdateNotification = QStringLiteral("GeoNamesCitiesFileDidUpdate");
    static constexpr int TimeoutMilliseconds = 110 * 1000;

    static ZMGeoNamesCitiesDownloader *sharedGeoNamesCitiesDownloader();
    ~ZMGeoNamesCitiesDownloader() override;

    // The database the offline service reads: the installed copy when present, else the shipped one.
    QString databasePath() const;
    // Where downloads install the database ("~" expanded; read once).
    QString installPath() const { return m_installPath; }
    // The version file of a database: the path with the extension "ver".
    static QString versionFilePath(const QString &databasePath);
    // The version file's content trimmed; empty when it cannot be read.
    static QString installedVersion(const QString &databasePath);

    bool isCheckingVersion() const;
    bool isDownloading() const;
    qint64 bytesDone() const { return m_bytesDone; }
    qint64 expectedContentLength() const { return m_expectedContentLength; }
    // The progress window while a download runs.
    QDialog *window() const { return m_window; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }

    // Asks the update server for the current version and offers its download.
    void checkForUpdate();
    // The offer for `version` found at `archive` (compared with the installed version).
    void databaseVersion(const QString &version, const QUrl &archive);
    // Downloads and installs the archive (nothing when a download runs).
    void downloadUpdate(const QUrl &archive);
    // Stops the check and the download and closes the window.
    void cancel();

    // Installs the database from the zip archive at `archivePath`; false with `error` when it
    // cannot (the installed files are then untouched). Any thread.
    bool installDatabase(const QString &archivePath, Error *error);

    // Tests: where downloads install (empty: from the setting again), and the TLS configuration
    // of the requests (a test's own certificate authority).
    void setInstallPathForTesting(const QString &path);
    void setSslConfigurationForTesting(const std::optional<QSslConfiguration> &configuration);

signals:
    // Once an installation finished (the notification goes out as well).
    void databaseInstalled();
    // An error shown to the user (also tests: what went wrong).
    void errorPresented(const Error &error);

private:
    ZMGeoNamesCitiesDownloader();
    static QString installPathFromSettings();
    QNetworkReply *get(const QUrl &url);
    void presentError(const Error &error);
    void versionCheckFinished(QNetworkReply *reply);
    void downloadFinished(QNetworkReply *reply);
    void installFinished(bool installed, const Error &error);
    void showWindow();
    void closeWindow();

    QString m_installPath;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_versionTask;
    QPointer<QNetworkReply> m_downloadTask;
    QTemporaryFile *m_downloadFile = nullptr;
    bool m_installing = false;
    qint64 m_expectedContentLength = 0;
    qint64 m_bytesDone = 0;
    QPointer<QDialog> m_window;
    QPointer<QProgressBar> m_progressIndicator;
    std::optional<QSslConfiguration> m_sslConfiguration;
};
