/*
 * Checks an update address for a newer GeoNames city database, downloads its zip archive and
 * installs it. checkForUpdate fetches a short text with a version and an archive address;
 * databaseVersion compares the version with the installed one and asks the user; downloadUpdate
 * streams the archive into a temporary file. installDatabase then unpacks and checks it on a
 * background thread, and installFinished, back on the main thread, cleans up and switches lookups
 * to the new file. The current reply is held in a member, and a finished signal from another reply
 * is ignored; m_installing covers the stage after the download.
 */
#include "places/ZMGeoNamesCitiesDownloader.h"
#include "platform/ParallelChunks.h"
#include "platform/SystemError.h"

#include "places/ZMReverseGeocodingSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "ui/ZMAppServices.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Two minutes for a tool to finish once it has started; after that it is killed and counts as
// failed.
constexpr int kToolTimeoutMs = 120 * 1000;

Error domainError(qint64 code, const QString &message, const QString &suggestion = {})
{
    return Error(ZMGeoNamesCitiesDownloader::ErrorDomain, code, message, suggestion);
}

Error updateServerError(const QString &reason)
{
    Error error = domainError(0, ZMGeoNamesCitiesDownloader::tr("Failed to contact the update server"),
                              ZMGeoNamesCitiesDownloader::tr("Please try again later."));
    if (!reason.isEmpty())
        error.setUnderlyingError(Error(QStringLiteral("Zemlograf"), 0, reason));
    return error;
}

// An address the downloader may use: https with a host.
bool isSafeAddress(const QUrl &url)
{
    // Parsing turns the scheme to lower case, so an address typed with HTTPS in capitals passes
    // too. Both the update address and the archive address it leads to go through this check.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// Runs `program` with `arguments` (never through a shell) and returns its exit status, or -1 when
// it could not be run; its standard output goes to `output`.
int runTool(const QString &program, const QStringList &arguments, QByteArray *output, QString *problem)
{
    // The program is looked up first, so that a missing tool gets a message of its own. `problem`
    // must not be null, while `output` may be.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        *problem = ZMGeoNamesCitiesDownloader::tr("The program “%1” was not found.").arg(program);
        return -1;
    }
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted() || !process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        // Waits for the killed process to end, so that `process` is not destroyed while it still
        // runs.
        process.waitForFinished();
        *problem = ZMGeoNamesCitiesDownloader::tr("The program “%1” did not run to its end.").arg(program);
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit) {
        *problem = ZMGeoNamesCitiesDownloader::tr("The program “%1” stopped unexpectedly.").arg(program);
        return -1;
    }
    // A nonzero status is not turned into -1: the caller gets the tool's own code, with its error
    // output as the reason, which may be empty.
    if (process.exitCode() != 0)
        *problem = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return process.exitCode();
}

// Whether `path` is an SQLite database (opened read-only) holding the offline service's tables.
bool isCitiesDatabase(const QString &path, QString *problem)
{
    sqlite3 *db = nullptr;
    // SQLite does not read the content at opening, so a file of another kind can pass here and
    // fail only at the query below.
    int status = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    bool ok = status == SQLITE_OK;
    QStringList tables;
    if (ok) {
        sqlite3_stmt *statement = nullptr;
        ok = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type IN ('table', 'view')", -1, &statement,
                                nullptr) == SQLITE_OK;
        // The rows end with SQLITE_DONE. Leaving the loop with any other status means that reading
        // failed, for example in a damaged file, and the names gathered so far do not count.
        while (ok && (status = sqlite3_step(statement)) == SQLITE_ROW)
            tables.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
        ok = ok && status == SQLITE_DONE;
        // The statement must go before the connection, which cannot be closed while one is open.
        // Closing also runs after a failed open, since SQLite may hand out a handle even then;
        // both calls accept null.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    if (!ok) {
        *problem = ZMGeoNamesCitiesDownloader::tr("The downloaded database cannot be read.");
        return false;
    }
    for (const char *table : {"geonames", "alternatenames", "admin1Codes", "admin2Codes", "countryinfo"})
        if (!tables.contains(QString::fromLatin1(table))) {
            *problem = ZMGeoNamesCitiesDownloader::tr("The downloaded database lacks the table “%1”.")
                           .arg(QString::fromLatin1(table));
            return false;
        }
    return true;
}

} // namespace

ZMGeoNamesCitiesDownloader *ZMGeoNamesCitiesDownloader::sharedGeoNamesCitiesDownloader()
{
    static ZMGeoNamesCitiesDownloader *shared = [] {
        auto *downloader = new ZMGeoNamesCitiesDownloader;
        if (QCoreApplication *app = QCoreApplication::instance())
            downloader->setParent(app);
        return downloader;
    }();
    return shared;
}

// The install path is read from the settings here and kept, so a later change of the setting does
// not move the target of this object.
ZMGeoNamesCitiesDownloader::ZMGeoNamesCitiesDownloader()
    : m_installPath(installPathFromSettings()), m_network(new QNetworkAccessManager(this))
{
    // A redirect may never lead from https to a less safe scheme.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ZMGeoNamesCitiesDownloader::~ZMGeoNamesCitiesDownloader()
{
    // The window has no parent, so nothing else would delete it.
    delete m_window.data();
}

bool ZMGeoNamesCitiesDownloader::isCheckingVersion() const
{
    return !m_versionTask.isNull();
}

bool ZMGeoNamesCitiesDownloader::isDownloading() const
{
    // After a complete download the task is cleared and m_installing set within the same call, so
    // this stays true through unpacking until installFinished.
    return !m_downloadTask.isNull() || m_installing;
}

QString ZMGeoNamesCitiesDownloader::installPathFromSettings()
{
    QString path = UserDefaults::standard()->stringForKey(QStringLiteral("geonamesCitiesDatabasePath")).trimmed();
    // Only the user's own home is expanded: "~/geo/a.sqlite" becomes the home folder plus
    // "/geo/a.sqlite". "~other/a.sqlite" is left alone, counts as relative and so gives way to the
    // default below.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (path.isEmpty() || QDir::isRelativePath(path))
        path = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                   .filePath(QStringLiteral("GeoNamesCities/GeoNamesCities.sqlite"));
    return QDir::cleanPath(path);
}

void ZMGeoNamesCitiesDownloader::setInstallPathForTesting(const QString &path)
{
    m_installPath = path.isEmpty() ? installPathFromSettings() : path;
}

void ZMGeoNamesCitiesDownloader::setSslConfigurationForTesting(const std::optional<QSslConfiguration> &configuration)
{
    m_sslConfiguration = configuration;
}

QString ZMGeoNamesCitiesDownloader::databasePath() const
{
    // A downloaded database wins over the shipped one. With neither, the install path is returned
    // although no file is there, so callers must check.
    if (QFileInfo(m_installPath).isFile())
        return m_installPath;
    const QString shipped = VKRGGeoNamesCitiesService::shippedCitiesDatabasePath();
    return shipped.isEmpty() ? m_installPath : shipped;
}

QString ZMGeoNamesCitiesDownloader::versionFilePath(const QString &databasePath)
{
    // Only the last suffix is replaced: GeoNamesCities.sqlite gives GeoNamesCities.ver, and
    // a.b.sqlite gives a.b.ver, in the same folder.
    const QFileInfo info(databasePath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".ver"));
}

QString ZMGeoNamesCitiesDownloader::installedVersion(const QString &databasePath)
{
    QFile file(versionFilePath(databasePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 4096 bytes are read, so a large file in this place is not loaded whole. A missing
    // file and an empty one both give empty text, which databaseVersion treats as not installed.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

void ZMGeoNamesCitiesDownloader::presentError(const Error &error)
{
    emit errorPresented(error);
    ZMAppServices::presentError(error);
}

QNetworkReply *ZMGeoNamesCitiesDownloader::get(const QUrl &url)
{
    QNetworkRequest request(url);
    // Neither read from a cache nor stored in one: a cached answer could name an old version.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(TimeoutMilliseconds);
    if (m_sslConfiguration)
        request.setSslConfiguration(*m_sslConfiguration);
    return m_network->get(request);
}

// ---- Version check ---------------------------------------------------------------------------

void ZMGeoNamesCitiesDownloader::checkForUpdate()
{
    if (m_versionTask) {
        presentError(domainError(0, tr("A version check is already in progress")));
        return;
    }
    const QString address = UserDefaults::standard()->stringForKey(QStringLiteral("geonamesCitiesDownloadURL")).trimmed();
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty()) {
        presentError(updateServerError(tr("This copy of Zemlograf has no update address.")));
        return;
    }
    if (!isSafeAddress(url)) {
        presentError(updateServerError(tr("The update address must be an https address.")));
        return;
    }
    m_versionTask = get(url);
    QNetworkReply *reply = m_versionTask;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { versionCheckFinished(reply); });
}

void ZMGeoNamesCitiesDownloader::versionCheckFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // cancel() clears the member before it aborts, and the abort emits finished at once, so a
    // cancelled check ends here without a message.
    if (reply != m_versionTask)
        return;
    m_versionTask = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        if (reply->error() != QNetworkReply::OperationCanceledError)
            presentError(updateServerError(reply->errorString()));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        presentError(updateServerError(tr("The update server answered with status %1.").arg(status)));
        return;
    }
    const QString body = QString::fromUtf8(reply->readAll());
    // The answer must be a version, one space and an address. A line end after the address is
    // trimmed off below, but a second space between the two would give three parts, and the answer
    // is refused.
    const QStringList parts = body.split(QLatin1Char(' '));
    if (parts.size() != 2) {
        presentError(domainError(1014, {}));
        return;
    }
    databaseVersion(parts.at(0), QUrl(parts.at(1).trimmed(), QUrl::StrictMode));
}

void ZMGeoNamesCitiesDownloader::databaseVersion(const QString &version, const QUrl &archive)
{
    // This may be the shipped copy, which counts as the installed version if its version file is
    // there too.
    const QString path = databasePath();
    const bool missing = !QFileInfo(path).isReadable() || !QFileInfo(versionFilePath(path)).isReadable();
    const QString installed = installedVersion(path);
    using ZMReverseGeocoding::Alert;
    if (missing || installed.isEmpty()) {
        const Alert alert{QStringLiteral("downloadDatabase"), tr("Download GeoNames Database file?"),
                          tr("The compressed download is about 15 MB.\nAbout 30 MB of disk space will be needed."),
                          {tr("OK"), tr("Cancel")}};
        if (ZMReverseGeocoding::runAlert(alert) == 1000)
            downloadUpdate(archive);
        return;
    }
    // Versions are compared as text, not as numbers, so their names have to sort by age: "2023-11"
    // comes before "2024-02", but "10" also comes before "9". An equal or later installed name
    // counts as the latest.
    if (!(installed < version)) {
        ZMReverseGeocoding::runAlert({QStringLiteral("latestDatabase"), tr("You have the latest version of the database"),
                                      tr("The lastest version is: %1.").arg(version), {tr("OK")}});
        return;
    }
    const Alert alert{QStringLiteral("newerDatabase"), tr("A newer database file is available"),
                      tr("The compressed download is about 15 MB.\nThe new version is named: %1.").arg(version),
                      {tr("Upgrade"), tr("Cancel")}};
    if (ZMReverseGeocoding::runAlert(alert) == 1000)
        downloadUpdate(archive);
}

// ---- Download --------------------------------------------------------------------------------

void ZMGeoNamesCitiesDownloader::downloadUpdate(const QUrl &archive)
{
    // While an installation runs, the archive is still being read; starting over would delete it
    // below.
    if (m_downloadTask || m_installing)
        return;
    if (!isSafeAddress(archive)) {
        presentError(domainError(0, tr("Failed to download database"), tr("The download address must be an https address.")));
        return;
    }
    delete m_downloadFile;
    m_downloadFile = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/zemlograf-geonames-XXXXXX.zip"), this);
    if (!m_downloadFile->open()) {
        presentError(domainError(0, tr("Failed to download database"), m_downloadFile->errorString()));
        delete m_downloadFile;
        m_downloadFile = nullptr;
        return;
    }
    m_bytesDone = 0;
    m_expectedContentLength = 0;
    m_downloadTask = get(archive);
    QNetworkReply *reply = m_downloadTask;
    // Each chunk goes to the file as it comes, so the archive is not gathered in memory. The check
    // leaves out a reply that is no longer current.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_downloadTask && m_downloadFile)
            m_downloadFile->write(reply->readAll());
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 done, qint64 total) {
        if (reply != m_downloadTask)
            return;
        m_bytesDone = done;
        m_expectedContentLength = total;
        if (m_progressIndicator) {
            // The total is -1 when the length is unknown. A range of 0 to 0 makes the bar show
            // only that something is going on.
            if (total <= 0) {
                m_progressIndicator->setRange(0, 0);
            } else {
                m_progressIndicator->setRange(0, 1000);
                // Counted in thousandths: 3 MB of 15 MB gives 200. The product is 64 bits wide and
                // is narrowed to int only after the division.
                m_progressIndicator->setValue(int(1000 * done / total));
            }
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { downloadFinished(reply); });
    showWindow();
}

void ZMGeoNamesCitiesDownloader::downloadFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_downloadTask)
        return;
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        // The window stays until the user cancels.
        Error error = domainError(0, tr("Failed to download database"), tr("Please try again later."));
        error.setUnderlyingError(Error(QStringLiteral("Zemlograf"), reply->error(), reply->errorString()));
        presentError(error);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_downloadTask = nullptr;
    if (status != 200) {
        installFinished(false, domainError(0, tr("Failed to download database"),
                                           tr("The server answered with status %1.").arg(status)));
        return;
    }
    // Takes the bytes that readyRead has not delivered. The flush is needed because unzip, another
    // process, opens the file by its name and would not see what is still buffered here.
    m_downloadFile->write(reply->readAll());
    m_downloadFile->flush();
    if (m_progressIndicator)
        m_progressIndicator->setRange(0, 0);
    // Set before the work is queued, so that no second download can begin and replace the archive
    // meanwhile.
    m_installing = true;
    const QString archive = m_downloadFile->fileName();
    QPointer<ZMGeoNamesCitiesDownloader> self(this);
    // Unpacking and checking take a while: not on the main thread.
    (void)QtConcurrent::run(Parallel::backgroundPool(), [self, archive] {
        Error error;
        const bool installed = self && self->installDatabase(archive, &error);
        // installFinished touches widgets, so the result is handed to the application's thread
        // rather than used here.
        QMetaObject::invokeMethod(qApp, [self, installed, error] {
            if (self)
                self->installFinished(installed, error);
        }, Qt::QueuedConnection);
    });
}

void ZMGeoNamesCitiesDownloader::installFinished(bool installed, const Error &error)
{
    m_installing = false;
    // Deleting the temporary file object also removes the archive from disk. This comes before the
    // result is looked at, because failures need the same cleanup.
    delete m_downloadFile;
    m_downloadFile = nullptr;
    closeWindow();
    if (!installed) {
        presentError(error);
        return;
    }
    // New lookups read the new file; lookups in flight finish with the one they opened.
    VKRGGeoNamesCitiesService::setCitiesDatabasePath(databasePath());
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    // Listeners are told last, so one that looks something up at once already gets the new file.
    NotificationCenter::defaultCenter()->post(DidUpdateNotification, this);
    emit databaseInstalled();
}

void ZMGeoNamesCitiesDownloader::cancel()
{
    if (QNetworkReply *reply = m_versionTask) {
        // Cleared before the abort, which emits finished synchronously; the handler then sees a
        // reply that is not current and only disposes of it.
        m_versionTask = nullptr;
        reply->abort();
    }
    if (QNetworkReply *reply = m_downloadTask) {
        m_downloadTask = nullptr;
        reply->abort();
        delete m_downloadFile;
        m_downloadFile = nullptr;
    }
    // An installation already running goes on; only the window is hidden, and installFinished
    // still handles the result.
    closeWindow();
}

// ---- Installation ----------------------------------------------------------------------------

bool ZMGeoNamesCitiesDownloader::installDatabase(const QString &archivePath, Error *error)
{
    auto fail = [&](const QString &reason) {
        if (error)
            *error = domainError(0, tr("Failed to install the database"), reason);
        return false;
    };
    // The target is the install path, not databasePath(), so a shipped copy elsewhere is left as
    // it is.
    const QFileInfo target(m_installPath);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = domainError(0, tr("Failed to create database directory"), folder);
        return false;
    }
    // The names wanted in the archive follow the configured path: for a target cities.sqlite it
    // must hold cities.sqlite and cities.ver.
    const QString databaseName = target.fileName();
    const QString versionName = QFileInfo(versionFilePath(m_installPath)).fileName();

    // The archive must hold exactly the two files, each once, under their plain names.
    QByteArray listing;
    QString problem;
    const QString absoluteArchive = QFileInfo(archivePath).absoluteFilePath();
    if (runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), absoluteArchive}, &listing, &problem) != 0)
        return fail(tr("The download is not a readable zip archive. %1").arg(problem).trimmed());
    QStringList entries = QString::fromUtf8(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &entry : entries)
        entry = entry.trimmed();
    QStringList expected{databaseName, versionName};
    // Sorted, the two lists can be compared whole, whatever the order in the archive. An extra
    // file, a repeated name or a path such as data/cities.sqlite makes them differ.
    QStringList sortedEntries = entries;
    sortedEntries.sort();
    expected.sort();
    if (sortedEntries != expected)
        return fail(tr("The archive does not hold exactly the files “%1” and “%2”.").arg(databaseName, versionName));

    // A new private folder beside the target; the live database is never written over.
    QTemporaryDir staging(QDir(folder).filePath(QStringLiteral(".%1-XXXXXX").arg(databaseName)));
    // Being beside the target keeps the later renames within one folder tree, as rename cannot
    // move a file to another file system. The folder is removed, with whatever is left in it, when
    // this method returns.
    if (!staging.isValid())
        return fail(tr("A temporary folder cannot be made beside the database."));
    QFile::setPermissions(staging.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (runTool(QStringLiteral("unzip"),
                {QStringLiteral("-q"), absoluteArchive, databaseName, versionName, QStringLiteral("-d"), staging.path()},
                nullptr, &problem)
        != 0)
        return fail(tr("The archive cannot be unpacked. %1").arg(problem).trimmed());
    const QString newDatabase = QDir(staging.path()).filePath(databaseName);
    const QString newVersion = QDir(staging.path()).filePath(versionName);
    for (const QString &path : {newDatabase, newVersion}) {
        const QFileInfo info(path);
        // isFile() follows links and would accept one that points to a plain file, so links need a
        // test of their own.
        if (info.isSymLink() || !info.isFile())
            return fail(tr("The archive holds “%1” as something other than a plain file.").arg(info.fileName()));
    }
    // Checked while still in the staging folder, so a file that fails leaves the installed
    // database untouched.
    if (!isCitiesDatabase(newDatabase, &problem))
        return fail(problem);

    // Database first, then its version: a reader never sees a new version beside an old file.
    if (::rename(QFile::encodeName(newDatabase).constData(), QFile::encodeName(m_installPath).constData()) != 0)
        return fail(tr("The database cannot be moved into place: %1").arg(zm_systemReason(errno)));
    const QString versionTarget = versionFilePath(m_installPath);
    if (::rename(QFile::encodeName(newVersion).constData(), QFile::encodeName(versionTarget).constData()) != 0)
        return fail(tr("The version file cannot be moved into place: %1").arg(zm_systemReason(errno)));
    return true;
}

// ---- Progress window -------------------------------------------------------------------------

void ZMGeoNamesCitiesDownloader::showWindow()
{
    if (!m_window) {
        m_window = new QDialog;
        m_window->setObjectName(QStringLiteral("ZMGeoNamesCitiesDownloader"));
        m_window->setWindowTitle(tr("GeoNames Database"));
        auto *layout = new QVBoxLayout(m_window);
        layout->addWidget(new QLabel(tr("Downloading the GeoNames city database…"), m_window));
        m_progressIndicator = new QProgressBar(m_window);
        m_progressIndicator->setTextVisible(false);
        m_progressIndicator->setRange(0, 0);
        layout->addWidget(m_progressIndicator);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *cancelButton = new QPushButton(tr("Cancel"), m_window);
        cancelButton->setObjectName(QStringLiteral("cancelButton"));
        connect(cancelButton, &QPushButton::clicked, this, &ZMGeoNamesCitiesDownloader::cancel);
        buttons->addWidget(cancelButton);
        layout->addLayout(buttons);
        m_window->setMinimumWidth(380);
        // Escape and the title bar's close button reject the dialog, so they cancel the download
        // just as the button does.
        connect(m_window, &QDialog::rejected, this, &ZMGeoNamesCitiesDownloader::cancel);
    }
    // A reused window would otherwise still show the progress of the last download.
    m_progressIndicator->setRange(0, 0);
    m_window->show();
}

void ZMGeoNamesCitiesDownloader::closeWindow()
{
    // Hidden, not deleted: cancel() may be running from a signal of this very window, and the next
    // download shows it again.
    if (m_window)
        m_window->hide();
}
