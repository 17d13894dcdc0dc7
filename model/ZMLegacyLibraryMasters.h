#pragma once
// Master files of photos that the oldest projects recorded inside iPhoto and Aperture libraries.
//
// Those projects kept the path the program had been given: for a photo of an iPhoto library or an
// Aperture library package that is a preview or version inside the package, not the master (the
// file as it was brought into the library). `masterForPath` finds the master:
//   - iPhoto: "AlbumData.xml" in the photo's folder or a parent; its "Master Image List" maps
//     each record's "ImagePath" to its "OriginalPath" (or to itself without one). A file with
//     characters XML 1.0 forbids is read again without them.
//   - Aperture (".aplibrary/" in the path; the version UUID is the name of the file's folder):
//     newer libraries through "Database/apdb/Library.apdb" (else "Database/Library.apdb"):
//       rkversion(uuid, masterUuid, rawMasterUuid, nonRawMasterUuid)
//       rkmaster(uuid, fileVolumeUuid, imagePath)       managed masters under "Masters/"
//       rkvolume(uuid, diskUuid, name, createDate)
//     older ones through "OriginalVersionInfo.apversion" ("fileName") and "<name>.apfile"
//     ("imagePath", "volumeInfo" -> "volumeName") in the version folder, else the z-tables of
//     "Aperture.aplib/Library.apdb" (zrkversion, zrkmaster, zrkfile, zrkvolume).
// Volumes: a name is the label of a mounted volume (else "/Volumes/<name>" as recorded), a disk
// UUID is found through VolumeLocator. Every answer exists in the file system; nothing is written
// into a library. The databases are opened read only with the "unix-none" VFS; a clone, when one
// is asked for, is made in the private temporary folder.
//
// Any thread; the caches are shared and locked.

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class SqliteDatabase;

class ZMLegacyLibraryMasters
{
public:
    // The master file of the photo recorded at `path`; empty when none is found.
    QString masterForPath(const QString &path) const;

    // The master recorded for `imagePath` in the album data file; empty when none.
    static QString vk_masterPathForImagePath(const QString &imagePath, const QString &albumDataPath);
    // The masters of the version in an Aperture library (one, or two for RAW+JPEG); nullopt when
    // any is missing.
    static std::optional<QStringList> vk_masterPathsForPreviewPath(const QString &previewPath, const QString &versionUUID);
    static std::optional<QStringList> vk_masterPathsForVersionUUID(const QString &versionUUID, const QString &libraryPath,
                                                                   SqliteDatabase &database);
    // The mount point of the volume with this name: "/" for none, "/Volumes/<name>" when no
    // mounted volume has that label.
    static QString vk_pathForVolumeNamed(const QString &name);
    // The mount point of the file system with this UUID; empty when none is mounted.
    static QString vk_pathForVolumeUUID(const QString &uuid);
    // Image path -> master path of an album data file (cached per file, a failure too); nullopt
    // when the file gives nothing.
    static std::optional<QHash<QString, QString>> vk_dictionaryFromFile(const QString &path);
    // The database file to open: the database itself, unless a clone is asked for
    // (`skipApplicationCheck`); no old Aperture runs here that would need one.
    static QString vk_cloneDatabase(const QString &databasePath, double maxAge, bool skipApplicationCheck);
    // A read-only copy in the private temporary folder, reused while younger than `maxAge` seconds
    // or not older than the database; the database's own path when it is not a readable file.
    static QString vk_privateQueueCloneDatabase(const QString &databasePath, double maxAge);
    // Opens a clone and hands it to `block`; false when none was made or it cannot be opened.
    static bool vk_cloneDatabase(const QString &databasePath, double maxAge,
                                 const std::function<void(SqliteDatabase &)> &block);
    // The library package of a preview (ending in ".aplibrary/" or ".photolibrary/"); empty when
    // the preview belongs to none.
    static QString vk_libraryPathForPreviewPath(const QString &previewPath);
    static QString vk_databasePathForLibraryPath(const QString &libraryPath);

    // The bytes without the characters XML 1.0 forbids (control characters, U+FFFE, U+FFFF, and
    // character references to them).
    static QByteArray repairedXML(const QByteArray &bytes);
    // Tests: forgets the album data cache.
    static void clearCaches();
};
