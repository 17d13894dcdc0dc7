/*
 * Traces a preview or picture in a legacy photo library back to the original file it was made
 * from. masterForPath() sends a path inside an ".aplibrary/" folder through the library's
 * database, and another path through the nearest AlbumData.xml in the folders above it. The
 * database route uses the newer layout (rk-tables) or, when that database file is absent, the
 * older one (files beside the version, then z-tables); both accept only a file that exists now.
 * One mutex guards the parsed album files, another the making of database copies.
 */
#include "model/ZMLegacyLibraryMasters.h"

#include "platform/PropertyList.h"
#include "platform/store/SqliteDatabase.h"
#include "util/VKPathAdditions.h"
#include "util/VKTemporary.h"
#include "util/VolumeLocator.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>

namespace {


// Held by vk_dictionaryFromFile() for the whole reading of a file, so two threads asking for the
// same album file parse it once.
QMutex g_albumLock;
// A stored nullopt records that the file could not be read; it is not tried again until
// clearCaches().
QHash<QString, std::optional<QHash<QString, QString>>> g_albumData; // file -> dictionary (nullopt: nothing)
QMutex g_cloneLock;                                                 // clones one at a time

bool exists(const QString &path) { return !path.isEmpty() && QFileInfo::exists(path); }

// cleanPath() collapses the doubled slash when the folder is the root: "/" and "Users/a.jpg" give
// "/Users/a.jpg". An empty relative path gives the folder itself, which may well exist, so callers
// must test the image path for emptiness before they rely on exists().
QString joined(const QString &folder, const QString &relative)
{
    if (relative.isEmpty())
        return folder;
    return QDir::cleanPath(folder + QLatin1Char('/') + relative);
}

// The first column of the first row as text; empty for no row or NULL.
QString textOf(SqliteDatabase &db, const QString &sql, const QString &argument)
{
    // SQL that does not fit the database's tables yields no statement and so the same empty text
    // as a missing row; the older-layout lookup relies on this to try its next query.
    std::unique_ptr<SqliteStatement> statement = db.prepare(sql);
    if (!statement || !statement->bind(1, argument))
        return {};
    if (statement->step() != SqliteStatement::Step::Row || statement->isNull(0))
        return {};
    return statement->text(0);
}

// Tells a missing row (found is false, the list empty) from a row with NULL columns (found is
// true, an empty string for each NULL). Callers read the list with value(i), which gives an empty
// string past the end, so they may skip the test of found.
QStringList rowOf(SqliteDatabase &db, const QString &sql, const QString &argument, int columns, bool *found)
{
    *found = false;
    QStringList values;
    std::unique_ptr<SqliteStatement> statement = db.prepare(sql);
    if (!statement || !statement->bind(1, argument) || statement->step() != SqliteStatement::Step::Row)
        return values;
    *found = true;
    for (int i = 0; i < columns; ++i)
        values << (statement->isNull(i) ? QString() : statement->text(i));
    return values;
}

// A missing file and a property list whose top level is no dictionary both give an empty map, so
// callers can chain value() without checks.
QVariantMap plistDictionary(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    return PropertyList::readFile(path).toMap();
}

// The path goes into the URI percent-encoded, so a "?" or "#" in a folder name stays part of the
// path ("a?b" becomes "a%3Fb") and the query appended here is the only one SQLite sees.
bool openReadOnly(SqliteDatabase &db, const QString &path)
{
    Error error;
    // Read only and without file locking (the "unix-none" VFS): the library's application may
    // hold its own locks, and nothing is written here.
    const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)
                        + QStringLiteral("?vfs=unix-none&mode=ro");
    if (!QFileInfo(path).isFile() || !db.open(uri, SqliteDatabase::OpenMode::ReadOnly, &error)) {
        qWarning().noquote() << QStringLiteral("Can't open database: %1").arg(path);
        return false;
    }
    // Besides the read-only open mode, this makes the connection itself refuse writes, which
    // matters because vk_cloneDatabase() hands it to a caller's block.
    db.exec(QStringLiteral("PRAGMA query_only = 1"));
    return true;
}

// Runs from the inside out: version UUID to master key, master to original file key, file to image
// path. The parts are joined without a separator, so the leading space of each following part is
// what keeps the SQL words apart.
QString nestedImagePathStatement()
{
    return QStringList{"SELECT zimagepath FROM zrkfile", " WHERE z_pk = (", "    SELECT zoriginalfile FROM zrkmaster",
                       "     WHERE z_pk = (", "        SELECT zmaster FROM zrkversion", "         WHERE zuuid = ?", "      )", " )"}
        .join(QString());
}

// The same chain with one more step, from the file to its volume. A file without a volume gives no
// row and so an empty name, which vk_pathForVolumeNamed() turns into "/".
QString nestedVolumeNameStatement()
{
    return QStringList{"SELECT zname FROM zrkvolume", " WHERE z_pk = (", "    SELECT zfilevolume FROM zrkfile",
                       "     WHERE z_pk = (", "        SELECT zoriginalfile FROM zrkmaster", "         WHERE z_pk = (",
                       "            SELECT zmaster FROM zrkversion", "             WHERE zuuid = ?", "         )", "     )", " )"}
        .join(QString());
}

// The older library layout: the files beside the version, then the z-tables.
std::optional<QStringList> olderLibraryMasters(const QString &previewPath, const QString &versionUUID)
{
    // Two levels up from the preview: "/a/V/P/x.jpg" gives "/a/V", the folder that holds
    // OriginalVersionInfo.apversion.
    const QString versionFolder = QFileInfo(QFileInfo(previewPath).absolutePath()).absolutePath();
    const QString fileName = plistDictionary(versionFolder + QStringLiteral("/OriginalVersionInfo.apversion"))
                                 .value(QStringLiteral("fileName"))
                                 .toString();
    // A name with a slash is passed over, so only the version folder itself is searched. A file
    // found here ends the search before any database is opened.
    if (!fileName.isEmpty() && !fileName.contains(QLatin1Char('/')) && exists(versionFolder + QLatin1Char('/') + fileName))
        return QStringList{versionFolder + QLatin1Char('/') + fileName};
    if (!fileName.isEmpty() && !fileName.contains(QLatin1Char('/'))) {
        // When the original is not beside the version, the ".apfile" property list of the same
        // name may give its path relative to a volume. With volume "Photos" not found by label and
        // image path "2008/a.jpg", the candidate is "/Volumes/Photos/2008/a.jpg".
        const QVariantMap info = plistDictionary(versionFolder + QLatin1Char('/') + fileName + QStringLiteral(".apfile"));
        const QString imagePath = info.value(QStringLiteral("imagePath")).toString();
        if (!imagePath.isEmpty()) {
            const QString volume = info.value(QStringLiteral("volumeInfo")).toMap().value(QStringLiteral("volumeName")).toString();
            const QString candidate = joined(ZMLegacyLibraryMasters::vk_pathForVolumeNamed(volume), imagePath);
            if (exists(candidate))
                return QStringList{candidate};
        }
    }
    const qsizetype end = previewPath.indexOf(QLatin1String(".aplibrary/"));
    if (end < 0)
        return std::nullopt;
    // 11 is the length of ".aplibrary/", so the part kept ends with the slash and the database
    // path can be appended directly.
    const QString database = previewPath.left(end + 11) + QStringLiteral("Aperture.aplib/Library.apdb");
    SqliteDatabase db;
    if (!openReadOnly(db, database))
        return std::nullopt;
    QString imagePath;
    QString volumeName;
    // Two forms of the tables are handled. Where the version row carries a file UUID, file and
    // volume are looked up by UUID; where that is empty or the column cannot be queried, the
    // nested statements follow the integer primary keys instead.
    const QString fileUUID = textOf(db, QStringLiteral("SELECT zfileuuid FROM zrkversion WHERE zuuid = ?"), versionUUID);
    if (!fileUUID.isEmpty()) {
        imagePath = textOf(db, QStringLiteral("SELECT zimagepath FROM zrkfile WHERE zuuid = ?"), fileUUID);
        const QString volumeUUID = textOf(db, QStringLiteral("SELECT zfilevolumeuuid FROM zrkfile WHERE zuuid = ?"), fileUUID);
        if (!volumeUUID.isEmpty())
            volumeName = textOf(db, QStringLiteral("SELECT zname FROM zrkvolume WHERE zuuid = ?"), volumeUUID);
    } else {
        imagePath = textOf(db, nestedImagePathStatement(), versionUUID);
        if (!imagePath.isEmpty())
            volumeName = textOf(db, nestedVolumeNameStatement(), versionUUID);
    }
    if (imagePath.isEmpty())
        return std::nullopt;
    const QString candidate = joined(ZMLegacyLibraryMasters::vk_pathForVolumeNamed(volumeName), imagePath);
    if (!exists(candidate))
        return std::nullopt;
    return QStringList{candidate};
}

// One master of a newer library; empty when no existing file was found.
QString masterFile(SqliteDatabase &db, const QString &libraryPath, const QString &volumeUUID, const QString &imagePath)
{
    // No volume means that the master is kept inside the library, under its "Masters" folder. The
    // image path must not be empty, since joined() would then give the "Masters" folder itself,
    // which exists.
    if (volumeUUID.isEmpty()) {
        const QString managed = joined(libraryPath + QStringLiteral("Masters"), imagePath);
        return !imagePath.isEmpty() && exists(managed) ? managed : QString();
    }
    bool found = false;
    // A volume without a row leaves both the name and the disk UUID empty, so the three attempts
    // below are skipped and the result is empty.
    const QStringList volume = rowOf(db, QStringLiteral("SELECT diskUuid, name FROM rkvolume WHERE uuid = ?"), volumeUUID, 2, &found);
    const QString diskUUID = volume.value(0);
    const QString name = volume.value(1);
    if (imagePath.isEmpty())
        return {};
    if (!name.isEmpty()) {
        const QString root = ZMLegacyLibraryMasters::vk_pathForVolumeNamed(name);
        QString resolved = vk_stringByResolvingSymlinksAndAliases(root);
        // Without this fallback an empty root would make joined() search from "/": "" and
        // "2010/a.jpg" give "/2010/a.jpg".
        if (resolved.isEmpty())
            resolved = root;
        if (const QString candidate = joined(resolved, imagePath); exists(candidate))
            return candidate;
    }
    if (!diskUUID.isEmpty()) {
        // The volume may be mounted under another name than the library recorded, so its disk UUID
        // is tried next. The test for an empty mount keeps a file of the same relative path on the
        // root volume from being taken for the master.
        const QString mount = ZMLegacyLibraryMasters::vk_pathForVolumeUUID(diskUUID);
        if (const QString candidate = joined(mount, imagePath); !mount.isEmpty() && exists(candidate))
            return candidate;
    }
    if (!name.isEmpty()) {
        // Last attempt: several volume rows can share the name with different disk UUIDs. They are
        // tried from the newest to the oldest, and the first mounted disk that has the file wins.
        std::unique_ptr<SqliteStatement> statement =
            db.prepare(QStringLiteral("SELECT diskUuid FROM rkvolume WHERE name = ? ORDER BY createDate DESC"));
        if (statement && statement->bind(1, name))
            while (statement->step() == SqliteStatement::Step::Row) {
                const QString mount = ZMLegacyLibraryMasters::vk_pathForVolumeUUID(statement->text(0));
                if (const QString candidate = joined(mount, imagePath); !mount.isEmpty() && exists(candidate))
                    return candidate;
            }
    }
    return {};
}

} // namespace

// Returns an empty string when the path does not exist or no master is found. A ".photolibrary/"
// path takes the AlbumData.xml route here, although vk_libraryPathForPreviewPath() knows that
// marker too.
QString ZMLegacyLibraryMasters::masterForPath(const QString &path) const
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    if (path.contains(QLatin1String(".aplibrary/"))) {
        // The folder that directly holds the preview is named after the version: ".../V/a.jpg"
        // gives "V".
        const QString versionUUID = QFileInfo(QFileInfo(path).absolutePath()).fileName();
        const std::optional<QStringList> masters = vk_masterPathsForPreviewPath(path, versionUUID);
        // A version can have several masters; the first is the one its own master column names,
        // ahead of the raw and non-raw companions.
        return masters && !masters->isEmpty() ? masters->first() : QString();
    }
    QString folder = QFileInfo(path).absolutePath();
    while (!folder.isEmpty()) {
        // The root already ends in a slash, so none is added there.
        const QString albumData = folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + QStringLiteral("AlbumData.xml");
        // The nearest album file decides: if it does not list the picture, the answer is empty and
        // the folders further up are not searched.
        if (QFileInfo(albumData).isFile())
            return vk_masterPathForImagePath(path, albumData);
        const QString parent = QFileInfo(folder).absolutePath();
        // The parent of "/" is "/" again, which is what ends the walk.
        if (parent == folder)
            break;
        folder = parent;
    }
    return {};
}

// The lookup compares whole strings, so the picture's path must be spelled exactly as in the album
// file. The master's path is returned as recorded, without a test that the file exists.
QString ZMLegacyLibraryMasters::vk_masterPathForImagePath(const QString &imagePath, const QString &albumDataPath)
{
    const std::optional<QHash<QString, QString>> dictionary = vk_dictionaryFromFile(albumDataPath);
    return dictionary ? dictionary->value(imagePath) : QString();
}

// Removes what XML 1.0 forbids and a strict parser would reject, both raw characters and numeric
// references: "a&#1;b&#65;" becomes "ab&#65;". Surrogates pass the first loop because it walks
// UTF-16 units, where a pair stands for one valid character.
QByteArray ZMLegacyLibraryMasters::repairedXML(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    QString out;
    out.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || u == 0xFFFE || u == 0xFFFF)
            continue;
        out.append(c);
    }
    // References to forbidden characters ("&#1;", "&#x1F;").
    static const QRegularExpression reference(QStringLiteral("&#(x[0-9A-Fa-f]+|[0-9]+);"));
    QString cleaned;
    qsizetype last = 0;
    for (QRegularExpressionMatchIterator it = reference.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString number = match.captured(1);
        bool ok = false;
        // A number too large for uint leaves ok false, so its reference is dropped like a
        // forbidden one. "&#xD800;" is dropped as well, since it falls in the gap between 0xD7FF
        // and 0xE000.
        const uint value = number.startsWith(QLatin1Char('x')) ? number.mid(1).toUInt(&ok, 16) : number.toUInt(&ok, 10);
        const bool allowed = ok && (value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF)
                                    || (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF));
        cleaned += out.mid(last, match.capturedStart() - last);
        if (allowed)
            cleaned += match.captured(0);
        last = match.capturedEnd();
    }
    cleaned += out.mid(last);
    return cleaned.toUtf8();
}

// Maps each picture's path to its original's path. nullopt means the file gave no dictionary; an
// empty hash means it was read but lists no usable picture.
std::optional<QHash<QString, QString>> ZMLegacyLibraryMasters::vk_dictionaryFromFile(const QString &path)
{
    QMutexLocker lock(&g_albumLock);
    if (const auto cached = g_albumData.constFind(path); cached != g_albumData.constEnd())
        return *cached;
    QVariantMap list = PropertyList::readFile(path).toMap();
    // The plain read comes first and the repair only after it fails, so a well-formed file is not
    // scanned character by character.
    if (list.isEmpty()) {
        QFile file(path);
        Error error;
        if (file.open(QIODevice::ReadOnly))
            list = PropertyList::read(repairedXML(file.readAll()), &error).toMap();
        if (list.isEmpty())
            qWarning().noquote() << QStringLiteral("+[ZMLegacyLibraryMasters vk_dictionaryFromFile:] %1")
                                        .arg(error.message().isEmpty() ? QStringLiteral("%1 could not be read").arg(path) : error.message());
    }
    std::optional<QHash<QString, QString>> result;
    if (!list.isEmpty()) {
        QHash<QString, QString> masters;
        const QVariant images = list.value(QStringLiteral("Master Image List"));
        // The image list may be a dictionary keyed by picture or a plain array; the keys are not
        // needed, so both come down to a list of records.
        const QVariantList records = images.typeId() == QMetaType::QVariantMap ? images.toMap().values() : images.toList();
        for (const QVariant &value : records) {
            const QVariantMap record = value.toMap();
            const QString imagePath = record.value(QStringLiteral("ImagePath")).toString();
            if (imagePath.isEmpty())
                continue;
            const QString original = record.value(QStringLiteral("OriginalPath")).toString();
            // A record without an original path is its own master. Storing the path itself lets a
            // lookup tell such a picture from one that is not listed.
            masters.insert(imagePath, original.isEmpty() ? imagePath : original);
        }
        result = masters;
    }
    // Failures are stored too, so the warning above appears once per file rather than for each
    // picture.
    g_albumData.insert(path, result);
    return result;
}

// Gives nullopt when the path lies in no known library, the database cannot be opened or a master
// is not found.
std::optional<QStringList> ZMLegacyLibraryMasters::vk_masterPathsForPreviewPath(const QString &previewPath, const QString &versionUUID)
{
    const QString libraryPath = vk_libraryPathForPreviewPath(previewPath);
    if (libraryPath.isEmpty())
        return std::nullopt;
    const QString databasePath = vk_databasePathForLibraryPath(libraryPath);
    if (!QFileInfo(databasePath).isFile())
        return olderLibraryMasters(previewPath, versionUUID);
    SqliteDatabase db;
    // With false as the last argument vk_cloneDatabase() hands the path straight back, so the
    // library's own file is opened and the age of 30 has no effect.
    if (!openReadOnly(db, vk_cloneDatabase(databasePath, 30, false)))
        return std::nullopt;
    return vk_masterPathsForVersionUUID(versionUUID, libraryPath, db);
}

// All or nothing: one master without a row or without an existing file makes the whole result
// nullopt, so a caller never gets a partial list.
std::optional<QStringList> ZMLegacyLibraryMasters::vk_masterPathsForVersionUUID(const QString &versionUUID, const QString &libraryPath,
                                                                              SqliteDatabase &database)
{
    bool found = false;
    const QStringList version = rowOf(database, QStringLiteral("SELECT masterUuid, rawMasterUuid, nonRawMasterUuid FROM rkversion WHERE uuid = ?"),
                                      versionUUID, 3, &found);
    if (!found)
        return std::nullopt;
    // The main master goes first because masterForPath() takes the first path. The companions are
    // added only when they differ from it: master A, raw A and non-raw B give A, B.
    QStringList masters{version.value(0)};
    for (const QString &other : {version.value(1), version.value(2)})
        if (!other.isEmpty() && other != version.value(0))
            masters << other;
    QStringList paths;
    for (const QString &master : std::as_const(masters)) {
        const QStringList row = rowOf(database, QStringLiteral("SELECT fileVolumeUuid, imagePath FROM rkmaster WHERE uuid = ?"), master, 2, &found);
        if (!found)
            return std::nullopt;
        const QString path = masterFile(database, libraryPath, row.value(0), row.value(1));
        if (path.isEmpty())
            return std::nullopt;
        paths << path;
    }
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

// An empty name stands for the root volume. For a label that is not found the "/Volumes/" path is
// only a guess, so callers must check that the file exists.
QString ZMLegacyLibraryMasters::vk_pathForVolumeNamed(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("/");
    const QString mountPoint = VolumeLocator::mountPointForLabel(name);
    return !mountPoint.isEmpty() ? mountPoint : QStringLiteral("/Volumes/") + name;
}

QString ZMLegacyLibraryMasters::vk_pathForVolumeUUID(const QString &uuid) { return VolumeLocator::mountPointForUUID(uuid); }

// Returns the path to open, which is the original database unless skipApplicationCheck is set. The
// lock covers the check, removal and copy together, so that no thread replaces a clone while
// another is deciding whether to use it.
QString ZMLegacyLibraryMasters::vk_cloneDatabase(const QString &databasePath, double maxAge, bool skipApplicationCheck)
{
    if (databasePath.isEmpty())
        return {};
    // No Aperture older than 3.5 runs on this system: the library database is read in place.
    if (!skipApplicationCheck)
        return databasePath;
    QMutexLocker lock(&g_cloneLock);
    return vk_privateQueueCloneDatabase(databasePath, maxAge);
}

// Call with g_cloneLock held. Getting databasePath back means that no clone was made because the
// database is not a readable file.
QString ZMLegacyLibraryMasters::vk_privateQueueCloneDatabase(const QString &databasePath, double maxAge)
{
    const QFileInfo database(databasePath);
    if (!database.isFile() || !database.isReadable())
        return databasePath;
    // Clones live in the private temporary folder, one folder per database, never in the library.
    const QByteArray key = QCryptographicHash::hash(database.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    // The 16 hex digits come from the hash of the database's full path, so two libraries whose
    // databases are both called "Library.apdb" get separate folders.
    const QString folder = vk_sharedTemporaryFolder(QStringLiteral("ZMLegacyLibraryMasters")) + QLatin1Char('/') + QString::fromLatin1(key);
    QDir().mkpath(folder);
    const QString suffix = database.suffix();
    // "Library.apdb" becomes "Library-readOnly.apdb".
    const QString clonePath = folder + QLatin1Char('/') + database.completeBaseName() + QStringLiteral("-readOnly")
                              + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    const QFileInfo clone(clonePath);
    if (clone.exists()) {
        const QDateTime cloneDate = clone.lastModified();
        // A young enough clone is used without looking at the database's date: with maxAge 30, one
        // made 12 seconds ago passes (12000 < 30000). A maxAge of 0 goes straight to the
        // comparison of dates.
        if (maxAge > 0 && cloneDate.isValid() && cloneDate.msecsTo(QDateTime::currentDateTime()) < qint64(maxAge * 1000))
            return clonePath;
        const QDateTime databaseDate = database.lastModified();
        // An older clone still serves as long as the database has not been modified after it.
        if (cloneDate.isValid() && databaseDate.isValid() && databaseDate <= cloneDate)
            return clonePath;
        // QFile::copy() does not overwrite, so the stale clone has to go first. If it cannot be
        // removed, the stale one is used.
        if (!QFile::remove(clonePath)) {
            qWarning().noquote() << QStringLiteral("Unable to remove read-only database file at %1: could not remove it").arg(clonePath);
            return clonePath;
        }
    }
    // The clone's path is returned after a failed copy too; openReadOnly() then finds no file
    // there and reports the failure.
    if (!QFile::copy(databasePath, clonePath))
        qWarning().noquote() << QStringLiteral("Unable to copy database file at %1: could not copy it").arg(databasePath);
    return clonePath;
}

// Runs block on a read-only clone and returns false when no clone could be made or opened. The
// clone lock is already released when block runs, and the database object ends with this call, so
// block must not keep a reference to it.
bool ZMLegacyLibraryMasters::vk_cloneDatabase(const QString &databasePath, double maxAge, const std::function<void(SqliteDatabase &)> &block)
{
    const QString clonePath = vk_cloneDatabase(databasePath, maxAge, true);
    if (clonePath.isEmpty() || clonePath == databasePath)
        return false;
    SqliteDatabase db;
    if (!openReadOnly(db, clonePath))
        return false;
    if (block)
        block(db);
    return true;
}

// The result keeps the trailing slash, which the callers rely on when they append names:
// "/P/My.aplibrary/V/a.jpg" gives "/P/My.aplibrary/".
QString ZMLegacyLibraryMasters::vk_libraryPathForPreviewPath(const QString &previewPath)
{
    for (const QString &marker : {QStringLiteral(".aplibrary/"), QStringLiteral(".photolibrary/")}) {
        const qsizetype at = previewPath.indexOf(marker);
        if (at >= 0)
            return previewPath.left(at + marker.size());
    }
    qWarning().noquote() << QStringLiteral("Preview does not seem to belong to an Aperture library: %1").arg(previewPath);
    return {};
}

// The second path is returned untested; the caller checks it and takes its absence as the sign of
// the older layout.
QString ZMLegacyLibraryMasters::vk_databasePathForLibraryPath(const QString &libraryPath)
{
    const QString newer = libraryPath + QStringLiteral("Database/apdb/Library.apdb");
    return QFileInfo(newer).isFile() ? newer : libraryPath + QStringLiteral("Database/Library.apdb");
}

// Needed after an album file or the mounted volumes change, because cached album data is returned
// without comparing file dates. Database clones on disk are left in place.
void ZMLegacyLibraryMasters::clearCaches()
{
    QMutexLocker lock(&g_albumLock);
    g_albumData.clear();
    VolumeLocator::clearCache();
}
