#pragma once
// The digiKam library that digiKam has open, read only.
//
// digiKam keeps its settings in "digikamrc" ($XDG_CONFIG_HOME, else ~/.config; the Flatpak build
// in ~/.var/app/org.kde.digikam/config). The library is named in the group "[Database Settings]":
//     [Database Settings]
//     Database Type=QSQLITE
//     Database Name=/home/anna/Pictures/
// "Database Name" is the folder of "digikam4.db" for SQLite; other types (QMYSQL) are servers
// that this program does not read.
//
// digikam4.db (core schema of digiKam 7 and 8) holds, among others:
//   AlbumRoots(id, label, status, type, identifier, specificPath)
//       identifier "volumeid:?uuid=<fs uuid>" (+ specificPath below its mount point),
//       "volumeid:?path=%2Fhome%2Fanna%2FPictures", "networkshareid:?mountpath=/mnt/nas"
//   Albums(id, albumRoot, relativePath)                       relativePath "/" or "/2024/Trip"
//   Images(id, album, name, status, category)                 status 1 visible (2 hidden,
//                                                             3 trashed, 4 obsolete); category
//                                                             1 image, 2 video, 3 audio
//   ImageComments(imageid, type, language, comment)          type 1 comment, 3 title
//   ImagePositions(imageid, latitudeNumber, longitudeNumber, altitude)
//   Tags(id, pid, name), ImageTags(imageid, tagid)            internal tags below
//                                                             "_Digikam_Internal_Tags_"
// Creation dates are zone-less local times there, so the import takes them from the file.
//
// The database is opened read only (SQLITE_OPEN_READONLY, "PRAGMA query_only") and nothing is ever
// created beside it. In WAL mode while digiKam has it open (its "-wal" and "-shm" files exist) it is
// read as digiKam's own readers do; without the "-wal" file it is opened as immutable, afresh for
// each listing, since digiKam may start in between. A database that cannot be read without writing
// (a journal left by an unfinished change, a log without its index) is refused, saying so. Each
// listing is one read transaction with a fixed number of queries, bounded in rows per query, in
// time and in temporary space (the files of sorts and views in SQLite's temporary folder); the
// tables and columns used are checked when the library is opened. A file whose album path leads
// out of its album root ("/../../etc") is listed without a file.

#include "library/PhotoLibrary.h"

#include <QHash>
#include <QMutex>

#include <atomic>
#include <memory>

class SqliteDatabase;

struct DigikamSettings
{
    enum class Status { Found, Missing, Unreadable };
    Status status = Status::Missing;
    QString path;         // the settings file read
    QString databaseType; // "QSQLITE", "QMYSQL"
    QString databaseName; // the folder of digikam4.db for SQLite ("~" expanded)
};

class DigikamPhotoLibrary : public PhotoLibrary
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("DigikamPhotoLibraryErrorDomain");
    static inline const QString DatabaseFileName = QStringLiteral("digikam4.db");
    // Error codes beside 1 (no database), 2 (another layout) and 3 (a listing failed): the library
    // needs digiKam to finish its work first; a query gave more rows, took longer or needed more
    // temporary space than allowed; the listing was stopped (stopFetching()).
    enum ErrorCode { NeedsDigikam = 4, TooLarge = 5, Stopped = 6 };
    // The bounds of one query: rows; of one listing: its time and the temporary files of its sorts
    // and views (in SQLite's temporary folder).
    static constexpr qint64 DefaultRowLimit = 10'000'000;
    static constexpr int DefaultTimeLimitMs = 120'000;
    static constexpr qint64 DefaultTemporarySpaceLimit = 256 * 1024 * 1024;
    // For tests: other bounds (0 restores the defaults).
    static void setListingLimitsForTesting(qint64 rows, int milliseconds);
    static void setTemporarySpaceLimitForTesting(qint64 bytes);

    // The settings file in use: $XDG_CONFIG_HOME/digikamrc when it exists, else the Flatpak one
    // when that exists, else the first (which is then missing).
    static QString settingsPath();
    // Reads the "[Database Settings]" group of the settings file (afresh on every call).
    static DigikamSettings readSettings(const QString &path = settingsPath());

    // Opens the library whose database lies in the absolute `folder`; nullptr with the reason when the file is
    // missing, cannot be opened or has another layout.
    static std::unique_ptr<DigikamPhotoLibrary> open(const QString &folder, Error *error);
    ~DigikamPhotoLibrary() override;

    QString databasePath() const { return m_databasePath; }

    QUrl photoLibraryURL() const override;
    QString applicationName() const override;
    QString sourceIdentifierBase() const override;
    QString description() const override;

    QList<std::shared_ptr<PhotoAsset>> fetchAssetsWithLocalIdentifiers(const QStringList &identifiers) override;
    QList<std::pair<QString, QString>> fetchAlbums(Error *error = nullptr) override;
    QList<std::shared_ptr<PhotoAsset>> fetchAssetsInAlbum(const QString &albumIdentifier, Error *error = nullptr) override;
    // Every visible asset of the library.
    QList<std::shared_ptr<PhotoAsset>> fetchAllAssets(Error *error = nullptr);
    std::optional<KeywordFetchResult> fetchKeywordsForAsset(const PhotoAsset &asset) override;
    // The error of the last fetch that failed (fetches by identifier report nothing else).
    Error lastFetchError() const;

    QString previewPathForPhotoAsset(const PhotoAsset &asset) override;
    QStringList masterPathsForPhotoAsset(const PhotoAsset &asset) override;
    QString originalNameForPhotoAsset(const PhotoAsset &asset) override;
    std::optional<QStringList> copyKeywords(const PhotoAsset &asset) override;
    std::optional<QVariantMap> copyLocationNames(const PhotoAsset &) override { return std::nullopt; }
    std::optional<QVariantMap> copyLocationCoordinates(const PhotoAsset &asset) override;

    // Number of SQL statements run so far (the benchmark and tests count them).
    int queryCount() const;
    void stopFetching() override;

private:
    DigikamPhotoLibrary(QString folder, QString databasePath, std::unique_ptr<SqliteDatabase> database);
    // Begins a read transaction, opening the database again first when it was opened as immutable.
    bool beginReading(Error *error);
    enum class Selection { Identifiers, Album, All };
    QList<std::shared_ptr<PhotoAsset>> list(Selection selection, const QVariant &argument, Error *error);

    QString m_folder;
    QString m_databasePath;
    mutable QMutex m_lock; // one listing at a time on the connection
    std::unique_ptr<SqliteDatabase> m_database;
    Error m_lastError;
    int m_queries = 0;
    bool m_immutable = false;
    std::atomic<bool> m_stopping = false;
};
