/*
 * Reads a digiKam SQLite database as a photo library without writing to it. `open` checks the
 * layout; each later listing takes m_lock, starts a transaction with beginReading, runs its
 * queries under a ListingBounds and ends the transaction. Three limits apply meanwhile: readRows
 * counts rows, a progress handler watches the clock and the stop flag, and a VFS wrapper charges
 * temporary files to the listing's thread. Failures pass through `explained` and
 * `explainedFailure` to become messages for the user. The assets handed out hold copies of their
 * rows, so their getters need neither the lock nor the database.
 */
#include "library/DigikamPhotoLibrary.h"

#include "library/PhotoLibraryManager.h"
#include "platform/store/SqliteDatabase.h"
#include "util/VKPathAdditions.h"
#include "util/VolumeLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QDeadlineTimer>
#include <QUrlQuery>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <sqlite3.h>

namespace {

// The free functions here have no class of their own to translate in, so the context is named by
// hand.
QString tr(const char *text) { return QCoreApplication::translate("DigikamPhotoLibrary", text); }

const QString InternalTagsRoot = QStringLiteral("_Digikam_Internal_Tags_");
// Values of ImageComments.type. The comment query in `list` spells them out as "IN (1, 3)", so a
// change here must be made there too.
constexpr int TitleComment = 3;
constexpr int CaptionComment = 1;

// One asset: the values of its rows when it was listed.
class DigikamPhotoAsset : public PhotoAsset
{
public:
    qint64 id = 0;
    int category = 0;
    QString name;
    QString filePath; // empty when its collection is not mounted
    QString titleText;
    // Unset when the photo has no caption row; a row whose comment is NULL gives an empty string
    // instead.
    std::optional<QString> caption;
    std::optional<PhotoAssetLocation> position;
    QStringList keywords;

    QString localIdentifier() const override { return QString::number(id); }
    int mediaType() const override { return category; }
    QString title() const override { return titleText; }
    QString originalFilename() const override { return name; }
    std::optional<QString> assetDescription() const override { return caption; }
    std::optional<PhotoAssetLocation> location() const override { return position; }
};

// Null for an asset of another library, so callers test the result before they use it.
const DigikamPhotoAsset *digikamAsset(const PhotoAsset &asset) { return dynamic_cast<const DigikamPhotoAsset *>(&asset); }

// KConfig's escapes in values: \s \t \n \r \\ (and \; \, kept as the character).
QString unescape(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        // The escaped character is consumed here, so a pair such as "\\s" gives a backslash
        // followed by "s", not a space.
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        default: out.append(next); break;
        }
    }
    return out;
}

// "$HOME/Pictures" of a key marked [$e].
QString expandEnvironment(QString value)
{
    // Group 2 is the name in "${NAME}", group 3 the one in "$NAME"; a "$" with no name after it
    // does not match and stays in the text.
    static const QRegularExpression variable(QStringLiteral(R"(\$(\{([A-Za-z_][A-Za-z0-9_]*)\}|([A-Za-z_][A-Za-z0-9_]*)))"));
    QString out;
    qsizetype last = 0;
    for (QRegularExpressionMatchIterator it = variable.globalMatch(value); it.hasNext();) {
        // With HOME set to "/home/u", "$HOME/Pictures" becomes "/home/u/Pictures". An unset
        // variable gives nothing. The matches come from the original value, so a "$" inside a
        // variable's content is not expanded again.
        const QRegularExpressionMatch match = it.next();
        const QString name = !match.captured(2).isEmpty() ? match.captured(2) : match.captured(3);
        out += value.mid(last, match.capturedStart() - last) + qEnvironmentVariable(name.toLocal8Bit().constData());
        last = match.capturedEnd();
    }
    return out + value.mid(last);
}

// What one query may read: a database made to list without end (a recursive view in place of a
// table) stops there instead of filling memory or running for ever.
qint64 &rowLimit()
{
    // Kept in a function-local static so that the setter for tests and the readers share one value
    // for the whole process.
    static qint64 limit = DigikamPhotoLibrary::DefaultRowLimit;
    return limit;
}
int &timeLimitMs()
{
    static int limit = DigikamPhotoLibrary::DefaultTimeLimitMs;
    return limit;
}

bool readRows(SqliteDatabase &db, const QString &sql, const QVariantList &arguments, int *queries,
              const std::function<void(SqliteStatement &)> &row, Error *error)
{
    // Counted before the statement is prepared, so a query that fails counts as well.
    ++*queries;
    std::unique_ptr<SqliteStatement> statement = db.prepare(sql, error);
    if (!statement || !statement->bindAll(arguments)) {
        if (statement)
            Error::set(error, db.lastError(QStringLiteral("binding")));
        return false;
    }
    for (qint64 rows = 0;; ++rows) {
        // Tested before the next step: with a limit of 3, three rows and then the end succeed,
        // while a fourth row is still handed to `row` and fails the query on the following turn.
        // Callers must therefore drop what they collected when this returns false.
        if (rows > rowLimit()) {
            Error::set(error, Error(DigikamPhotoLibrary::ErrorDomain, DigikamPhotoLibrary::TooLarge,
                                    tr("One of its tables gives more than %1 rows.").arg(rowLimit())));
            return false;
        }
        switch (statement->step(error)) {
        case SqliteStatement::Step::Row: row(*statement); break;
        case SqliteStatement::Step::Done: return true;
        case SqliteStatement::Step::Failed: return false;
        }
    }
}

qint64 &temporarySpaceLimit()
{
    static qint64 limit = DigikamPhotoLibrary::DefaultTemporarySpaceLimit;
    return limit;
}

// The temporary files of the listings. A sort (ORDER BY) or a view that SQLite keeps on the side
// goes to files of its own in the temporary folder, which no row limit bounds: the rows are only
// counted once sorted. The library's connections use this VFS: it hands everything to the
// default one, and charges the bytes written into temporary files to the listing of the thread
// that opened them; past the listing's allowance a write fails as on a full disk.
struct TemporarySpace
{
    // Shared by the listing and the files it opened, hence atomic counters; the shared pointer in
    // each file keeps the allowance alive even when a file is closed after its listing has ended.
    explicit TemporarySpace(qint64 limit) : limit(limit) {}
    const qint64 limit;
    std::atomic<qint64> used = 0;
    // Tells a write refused by the allowance from a disk that is really full, as both reach the
    // caller as SQLITE_FULL.
    std::atomic<bool> exceeded = false;
};

// The allowance of the listing running on this thread (none: temporary files are not bounded).
thread_local std::shared_ptr<TemporarySpace> t_temporarySpace;

constexpr const char *BoundedVfsName = "zemlograf-bounded-temp";

// SQLite allocates one block per file of the size given in szOsFile: this header first, then the
// default VFS's own file structure, which `real` finds right behind the header.
struct BoundedFile
{
    sqlite3_file base; // first: SQLite sees this
    std::shared_ptr<TemporarySpace> space;
    // This is the furthest end written so far, so writing again over earlier bytes costs nothing.
    sqlite3_int64 size = 0; // the bytes charged
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

sqlite3_vfs *defaultVfs(sqlite3_vfs *vfs) { return static_cast<sqlite3_vfs *>(vfs->pAppData); }
BoundedFile *bounded(sqlite3_file *file) { return reinterpret_cast<BoundedFile *>(file); }

int boundedClose(sqlite3_file *file)
{
    BoundedFile *f = bounded(file);
    // The default VFS's file is closed first, then its bytes go back to the allowance while
    // `space` is still held. SQLite frees the block itself without running destructors, so the
    // shared pointer has to be released by the explicit destructor call.
    const int rc = f->real()->pMethods ? f->real()->pMethods->xClose(f->real()) : SQLITE_OK;
    f->space->used -= f->size;
    f->~BoundedFile();
    return rc;
}
int boundedRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return bounded(file)->real()->pMethods->xRead(bounded(file)->real(), buffer, amount, offset);
}
int boundedWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    BoundedFile *f = bounded(file);
    const sqlite3_int64 end = offset + amount;
    // Only growth is charged. With a limit of 1000, 900 used and a file of 400 bytes, a write
    // ending at 450 takes 50 more and passes (950); one ending at 600 would need 200 (1100) and
    // fails before anything reaches the disk.
    if (end > f->size) {
        if (f->space->used + (end - f->size) > f->space->limit) {
            f->space->exceeded = true;
            return SQLITE_FULL;
        }
        f->space->used += end - f->size;
        f->size = end;
    }
    return f->real()->pMethods->xWrite(f->real(), buffer, amount, offset);
}
int boundedTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    BoundedFile *f = bounded(file);
    const int rc = f->real()->pMethods->xTruncate(f->real(), size);
    // Bytes are given back only once the file has really shrunk; a truncation that fails leaves
    // the charge as it was.
    if (rc == SQLITE_OK && size < f->size) {
        f->space->used -= f->size - size;
        f->size = size;
    }
    return rc;
}
int boundedSync(sqlite3_file *file, int flags) { return bounded(file)->real()->pMethods->xSync(bounded(file)->real(), flags); }
int boundedFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return bounded(file)->real()->pMethods->xFileSize(bounded(file)->real(), size);
}
int boundedLock(sqlite3_file *file, int lock) { return bounded(file)->real()->pMethods->xLock(bounded(file)->real(), lock); }
int boundedUnlock(sqlite3_file *file, int lock) { return bounded(file)->real()->pMethods->xUnlock(bounded(file)->real(), lock); }
int boundedCheckReservedLock(sqlite3_file *file, int *out)
{
    return bounded(file)->real()->pMethods->xCheckReservedLock(bounded(file)->real(), out);
}
int boundedFileControl(sqlite3_file *file, int op, void *arg)
{
    return bounded(file)->real()->pMethods->xFileControl(bounded(file)->real(), op, arg);
}
int boundedSectorSize(sqlite3_file *file) { return bounded(file)->real()->pMethods->xSectorSize(bounded(file)->real()); }
int boundedDeviceCharacteristics(sqlite3_file *file)
{
    return bounded(file)->real()->pMethods->xDeviceCharacteristics(bounded(file)->real());
}

// Version 1: temporary files are never shared or mapped.
const sqlite3_io_methods BoundedMethods = {1, boundedClose, boundedRead, boundedWrite, boundedTruncate, boundedSync, boundedFileSize,
                                           boundedLock, boundedUnlock, boundedCheckReservedLock, boundedFileControl, boundedSectorSize,
                                           boundedDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int boundedOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    sqlite3_vfs *real = defaultVfs(vfs);
    constexpr int temporary = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;
    // The allowance is taken from the thread at opening and kept with the file, so later writes
    // are charged to that listing whatever the thread-local then holds.
    std::shared_ptr<TemporarySpace> space = t_temporarySpace;
    // For the database, its journal and its log, the default VFS builds its own structure directly
    // in `file`. SQLite then calls that VFS's methods and none of the wrappers above, which would
    // look for a BoundedFile there.
    if (!space || !(flags & temporary))
        return real->xOpen(real, name, file, flags, outFlags); // the file itself, as the default VFS opens it
    // The block comes from SQLite as raw memory, so the header is constructed in place; the shared
    // pointer inside must not be assigned to uninitialised bytes.
    auto *f = new (file) BoundedFile{{nullptr}, std::move(space)};
    // Set to null beforehand so that a failed open can be told apart: an xOpen may fail and yet
    // set its methods, and SQLite's rule is that such a file still has to be closed.
    f->real()->pMethods = nullptr;
    const int rc = real->xOpen(real, name, f->real(), flags, outFlags);
    if (rc != SQLITE_OK) {
        if (f->real()->pMethods)
            f->real()->pMethods->xClose(f->real());
        f->~BoundedFile();
        // With no methods set, SQLite does not call xClose on this file, which would otherwise
        // destroy the header a second time.
        file->pMethods = nullptr;
        return rc;
    }
    file->pMethods = &BoundedMethods;
    return SQLITE_OK;
}

// The rest as the default VFS does it.
int boundedDelete(sqlite3_vfs *vfs, const char *name, int syncDir) { return defaultVfs(vfs)->xDelete(defaultVfs(vfs), name, syncDir); }
int boundedAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    return defaultVfs(vfs)->xAccess(defaultVfs(vfs), name, flags, out);
}
int boundedFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    return defaultVfs(vfs)->xFullPathname(defaultVfs(vfs), name, size, out);
}
void *boundedDlOpen(sqlite3_vfs *vfs, const char *name) { return defaultVfs(vfs)->xDlOpen(defaultVfs(vfs), name); }
void boundedDlError(sqlite3_vfs *vfs, int size, char *out) { defaultVfs(vfs)->xDlError(defaultVfs(vfs), size, out); }
// Returns a pointer to a function, in the form that sqlite3_vfs declares for xDlSym.
void (*boundedDlSym(sqlite3_vfs *vfs, void *library, const char *symbol))(void)
{
    return defaultVfs(vfs)->xDlSym(defaultVfs(vfs), library, symbol);
}
void boundedDlClose(sqlite3_vfs *vfs, void *library) { defaultVfs(vfs)->xDlClose(defaultVfs(vfs), library); }
int boundedRandomness(sqlite3_vfs *vfs, int size, char *out) { return defaultVfs(vfs)->xRandomness(defaultVfs(vfs), size, out); }
int boundedSleep(sqlite3_vfs *vfs, int microseconds) { return defaultVfs(vfs)->xSleep(defaultVfs(vfs), microseconds); }
int boundedCurrentTime(sqlite3_vfs *vfs, double *out) { return defaultVfs(vfs)->xCurrentTime(defaultVfs(vfs), out); }
int boundedGetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    // The default VFS may leave this method out; 0 then says that there is no error code to
    // report.
    return defaultVfs(vfs)->xGetLastError ? defaultVfs(vfs)->xGetLastError(defaultVfs(vfs), size, out) : 0;
}
int boundedCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out)
{
    // The member exists from version 2 of the structure on, so the version has to be tested before
    // the pointer is read.
    if (defaultVfs(vfs)->iVersion >= 2 && defaultVfs(vfs)->xCurrentTimeInt64)
        return defaultVfs(vfs)->xCurrentTimeInt64(defaultVfs(vfs), out);
    // The fallback turns a Julian day number into milliseconds: 2440587.5 days, the start of 1970,
    // times 86400000 gives 210866760000000.
    double days = 0;
    const int rc = defaultVfs(vfs)->xCurrentTime(defaultVfs(vfs), &days);
    *out = sqlite3_int64(days * 86400000.0);
    return rc;
}

// Registers the VFS once; its name for a "file:" URI's "vfs=".
const char *boundedVfs()
{
    // A static initialiser runs once even when several threads arrive together, and its result is
    // remembered, a failure included. On failure the null name makes openDatabase go without the
    // wrapper, and temporary files are then not bounded.
    static const bool registered = [] {
        sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
        // SQLite keeps the pointer it is given, so the structure has to live as long as the
        // process.
        static sqlite3_vfs vfs{};
        vfs.iVersion = 2;
        // Room for the header and for the default VFS's file behind it; boundedOpen and `real`
        // rely on this sum.
        vfs.szOsFile = int(sizeof(BoundedFile)) + real->szOsFile;
        vfs.mxPathname = real->mxPathname;
        vfs.zName = BoundedVfsName;
        vfs.pAppData = real;
        vfs.xOpen = boundedOpen;
        vfs.xDelete = boundedDelete;
        vfs.xAccess = boundedAccess;
        vfs.xFullPathname = boundedFullPathname;
        vfs.xDlOpen = boundedDlOpen;
        vfs.xDlError = boundedDlError;
        vfs.xDlSym = boundedDlSym;
        vfs.xDlClose = boundedDlClose;
        vfs.xRandomness = boundedRandomness;
        vfs.xSleep = boundedSleep;
        vfs.xCurrentTime = boundedCurrentTime;
        vfs.xGetLastError = boundedGetLastError;
        vfs.xCurrentTimeInt64 = boundedCurrentTimeInt64;
        // The 0 keeps it from becoming the default VFS: connections that do not ask for it by name
        // are not affected.
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered ? BoundedVfsName : nullptr;
}

// The bounds of one listing on a connection, for as long as it lives: its statements are
// interrupted once its time is up (or the library is stopping), and its temporary files may take
// the allowance of temporary space.
class ListingBounds
{
public:
    // Puts its own allowance on the current thread and remembers the previous one, so it must be
    // destroyed on the thread that created it. m_space is declared before m_previousSpace, and the
    // exchange depends on that order of initialisation.
    explicit ListingBounds(SqliteDatabase &db, const std::atomic<bool> *stop = nullptr)
        : m_db(db.handle()), m_deadline(timeLimitMs()), m_stop(stop), m_space(std::make_shared<TemporarySpace>(temporarySpaceLimit())),
          m_previousSpace(std::exchange(t_temporarySpace, m_space))
    {
        // SQLite calls `expired` about every 10000 instructions of its virtual machine while a
        // statement runs. A connection has one such handler, so a second ListingBounds on the same
        // connection would replace this one.
        sqlite3_progress_handler(m_db, 10000, &ListingBounds::expired, this);
    }
    ~ListingBounds()
    {
        // The handler holds a pointer to this object and has to be removed before the object goes.
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        t_temporarySpace = std::move(m_previousSpace);
    }
    // A copy would put the thread's previous allowance back twice, and the handler would still
    // point at the first object.
    ListingBounds(const ListingBounds &) = delete;
    ListingBounds &operator=(const ListingBounds &) = delete;

    // The failure as the user reads it when a bound ended the listing, else as it is.
    Error explained(const Error &failure) const
    {
        // Extended result codes carry the primary code in their low byte, so the comparisons below
        // also catch the extended variants.
        const int primary = int(failure.code() & 0xff);
        if (failure.domain() == SqliteDatabase::ErrorDomain && primary == SQLITE_FULL && m_space->exceeded)
            return Error(DigikamPhotoLibrary::ErrorDomain, DigikamPhotoLibrary::TooLarge,
                         tr("Reading it needs more than %1 MB of temporary space and was given up.").arg(m_space->limit / (1024 * 1024)))
                .setUnderlyingError(failure);
        if (failure.domain() != SqliteDatabase::ErrorDomain || primary != SQLITE_INTERRUPT)
            return failure;
        // The stop flag comes before the clock: a listing that was stopped and has also run out of
        // time is reported as stopped.
        if (m_stop && *m_stop)
            return Error(DigikamPhotoLibrary::ErrorDomain, DigikamPhotoLibrary::Stopped, tr("Reading it was stopped.")).setUnderlyingError(failure);
        // An interruption with time left and no stop was not caused by these bounds and is passed
        // on unchanged.
        if (!m_deadline.hasExpired())
            return failure;
        return Error(DigikamPhotoLibrary::ErrorDomain, DigikamPhotoLibrary::TooLarge,
                     tr("Reading it took longer than %1 seconds and was given up.").arg(timeLimitMs() / 1000.0))
            .setUnderlyingError(failure);
    }

private:
    static int expired(void *bounds)
    {
        // Called by SQLite from inside a running statement, so it only looks at the clock and the
        // flag and does not touch the connection. A result other than 0 ends the statement with
        // SQLITE_INTERRUPT.
        const auto *self = static_cast<ListingBounds *>(bounds);
        return self->m_deadline.hasExpired() || (self->m_stop && *self->m_stop) ? 1 : 0;
    }
    sqlite3 *m_db;
    QDeadlineTimer m_deadline;
    // Null while `open` checks the layout, as there is no library yet that could be stopped.
    const std::atomic<bool> *m_stop;
    std::shared_ptr<TemporarySpace> m_space;
    std::shared_ptr<TemporarySpace> m_previousSpace;
};

// SQLite's file header: bytes 18 and 19 (write and read version) are 2 in WAL mode.
bool isWALDatabase(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file that cannot be opened or has fewer than 20 bytes counts as not being in WAL mode;
    // opening or querying it as a database then reports what is wrong.
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.startsWith("SQLite format 3") && (header.at(18) == 2 || header.at(19) == 2);
}

// A failure to read the database, with what is wrong when a file beside it is the cause.
Error explainedFailure(const QString &databasePath, const Error &failure)
{
    // SQLITE_READONLY_CANTINIT, for instance, is 1288, and 1288 & 0xff is 8, which is
    // SQLITE_READONLY. Errors of another domain, such as those `explained` has already worded,
    // pass through unchanged.
    const int primary = int(failure.code() & 0xff);
    if (failure.domain() != SqliteDatabase::ErrorDomain || (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN))
        return failure;
    const QString name = QDir::toNativeSeparators(databasePath);
    QString message;
    // The files beside the database decide the wording: an unfinished journal is named first, then
    // a log, and without either the message speaks of the folder alone.
    if (QFileInfo::exists(databasePath + QStringLiteral("-journal")))
        message = tr("The digiKam database “%1” holds a change that digiKam did not finish (“%2”). Zemlograf reads the library "
                     "without writing to it, so it cannot complete or undo that change.")
                      .arg(name, name + QStringLiteral("-journal"));
    else if (QFileInfo::exists(databasePath + QStringLiteral("-wal")))
        message = tr("The digiKam database “%1” holds changes that digiKam has not yet written into it (“%2”), and they cannot "
                     "be read without writing into its folder.")
                      .arg(name, name + QStringLiteral("-wal"));
    else
        message = tr("The digiKam database “%1” cannot be read without writing into its folder.").arg(name);
    return Error(DigikamPhotoLibrary::ErrorDomain, DigikamPhotoLibrary::NeedsDigikam, message,
                 tr("Open digiKam once and quit it, so that it finishes its work on the library, then try again."))
        .setUnderlyingError(failure);
}

// Opens the database for reading without writing anything into digiKam's folder. A database in WAL
// mode without its "-wal" file (digiKam is not using it) is opened as immutable: a reader would
// otherwise create "-wal" and "-shm" beside it, and there is nothing in a log to miss. With the log
// present (digiKam has it open), it is read as digiKam's other readers do.
std::unique_ptr<SqliteDatabase> openDatabase(const QString &databasePath, bool *immutable, Error *error)
{
    // Four cases follow: not in WAL mode, opened plainly; WAL without a log, immutable; WAL with
    // log and index, opened plainly; WAL with a log but no index, refused.
    const bool wal = isWALDatabase(databasePath);
    const bool log = QFileInfo::exists(databasePath + QStringLiteral("-wal"));
    Error failure;
    if (wal && log && !QFileInfo::exists(databasePath + QStringLiteral("-shm"))) {
        // Reading it would create the index beside it.
        Error::set(error, explainedFailure(databasePath, Error(SqliteDatabase::ErrorDomain, SQLITE_READONLY_CANTINIT)));
        return nullptr;
    }
    *immutable = wal && !log;
    // Through the VFS that bounds the temporary files, which go to files so that it sees them.
    QUrlQuery options;
    // Left out when the VFS could not be registered, because naming an unknown VFS would make the
    // open fail.
    if (const char *vfs = boundedVfs())
        options.addQueryItem(QStringLiteral("vfs"), QString::fromLatin1(vfs));
    // With this option SQLite takes no locks and does not look for changes by others. That holds
    // only while digiKam stays away, which is why beginReading opens such a database again.
    if (*immutable)
        options.addQueryItem(QStringLiteral("immutable"), QStringLiteral("1"));
    // The encoding turns a "?" or "#" in the folder's name into "%3F" or "%23"; unencoded, it
    // would end the path and start the options.
    QString name = QString::fromLatin1(QUrl::fromLocalFile(databasePath).toEncoded());
    if (!options.isEmpty())
        name += QLatin1Char('?') + options.query(QUrl::FullyEncoded);
    auto database = std::make_unique<SqliteDatabase>();
    // Temporary data kept in memory would not pass through boundedWrite, so it is sent to files.
    // query_only makes the connection refuse statements that change the database, on top of the
    // read-only mode.
    if (!database->open(name, SqliteDatabase::OpenMode::ReadOnly, &failure) || !database->exec(QStringLiteral("PRAGMA temp_store = FILE"), &failure)
        || !database->exec(QStringLiteral("PRAGMA query_only = 1"), &failure)) {
        Error::set(error, explainedFailure(databasePath, failure));
        return nullptr;
    }
    return database;
}

// The folder of an album root; empty when it is not mounted.
QString rootPath(const QString &identifier, const QString &specificPath)
{
    // An identifier looks like "volumeid:?uuid=...": the part before the "?" is the scheme, colon
    // included, and the rest is parsed as a URL query. Without a "?" there is nothing to look up.
    const qsizetype question = identifier.indexOf(QLatin1Char('?'));
    if (question < 0)
        return {};
    const QString scheme = identifier.left(question);
    const QUrlQuery query(identifier.mid(question + 1));
    QString base;
    if (scheme == QLatin1String("volumeid:")) {
        // The first kind of key present decides. A volume named by its uuid that is not found is
        // treated as not mounted, even if a path or label is given as well.
        if (query.hasQueryItem(QStringLiteral("uuid")))
            base = VolumeLocator::mountPointForUUID(query.queryItemValue(QStringLiteral("uuid"), QUrl::FullyDecoded));
        else if (query.hasQueryItem(QStringLiteral("path")))
            base = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        else if (query.hasQueryItem(QStringLiteral("label")))
            base = VolumeLocator::mountPointForLabel(query.queryItemValue(QStringLiteral("label"), QUrl::FullyDecoded));
    } else if (scheme == QLatin1String("networkshareid:")) {
        // A share may list several mount paths; the first that is a folder at this moment is
        // taken.
        for (const QString &mountPath : query.allQueryItemValues(QStringLiteral("mountpath"), QUrl::FullyDecoded))
            if (QFileInfo(mountPath).isDir()) {
                base = mountPath;
                break;
            }
    }
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        return {};
    // cleanPath merges the doubled slash: "/mnt/photos" with "/2020" gives "/mnt/photos/2020", and
    // with "/" it gives "/mnt/photos".
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + specificPath);
    return QFileInfo(path).isDir() ? path : QString();
}

// Tables and the columns read from them.
const QList<std::pair<QString, QStringList>> &requiredColumns()
{
    static const QList<std::pair<QString, QStringList>> table = {
        {QStringLiteral("AlbumRoots"), {"id", "identifier", "specificPath"}},
        {QStringLiteral("Albums"), {"id", "albumRoot", "relativePath"}},
        {QStringLiteral("Images"), {"id", "album", "name", "status", "category"}},
        {QStringLiteral("ImageComments"), {"imageid", "type", "language", "comment"}},
        {QStringLiteral("ImagePositions"), {"imageid", "latitudeNumber", "longitudeNumber", "altitude"}},
        {QStringLiteral("Tags"), {"id", "pid", "name"}},
        {QStringLiteral("ImageTags"), {"imageid", "tagid"}},
    };
    return table;
}

// Runs one query per table, so that an unsuitable database is refused when it is opened, with the
// missing table or column named, and not later in the middle of a listing.
bool checkLayout(SqliteDatabase &db, int *queries, Error *error)
{
    for (const auto &[table, columns] : requiredColumns()) {
        QSet<QString> present;
        if (!readRows(db, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}, queries,
                      [&](SqliteStatement &row) { present.insert(row.text(0)); }, error))
            return false;
        for (const QString &column : columns)
            if (!present.contains(column)) {
                Error::set(error, Error(DigikamPhotoLibrary::ErrorDomain, 2,
                                        present.isEmpty() ? tr("The digiKam database has no table “%1”.").arg(table)
                                                          : tr("The digiKam database has no column “%1” in “%2”.").arg(column, table),
                                        tr("This digiKam database has a layout that Zemlograf cannot read.")));
                return false;
            }
    }
    return true;
}

} // namespace

QString DigikamPhotoLibrary::settingsPath()
{
    // A relative XDG_CONFIG_HOME is ignored like an empty one, and "~/.config" is used.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    const QString native = config + QStringLiteral("/digikamrc");
    if (QFileInfo::exists(native))
        return native;
    // The Flatpak's file is considered only when there is none in the usual place. With neither,
    // the usual path is returned although no file is there.
    const QString flatpak = QDir::homePath() + QStringLiteral("/.var/app/org.kde.digikam/config/digikamrc");
    return QFileInfo::exists(flatpak) ? flatpak : native;
}

DigikamSettings DigikamPhotoLibrary::readSettings(const QString &path)
{
    DigikamSettings settings;
    settings.path = path;
    const QFileInfo info(path);
    if (!info.exists())
        return settings;
    QFile file(path);
    // A path that exists but is a folder or cannot be opened is reported as unreadable; a path
    // where nothing exists has already returned with the status a new DigikamSettings has.
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        settings.status = DigikamSettings::Status::Unreadable;
        return settings;
    }
    settings.status = DigikamSettings::Status::Found;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group heading switches reading off again, so keys of the same name in
            // other groups are not taken.
            inGroup = line == QLatin1String("[Database Settings]");
            continue;
        }
        if (!inGroup)
            continue;
        // Split at the first "=", so a value may contain further ones.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        QString key = line.left(equals).trimmed();
        // Unescaped before the variables are expanded: a backslash that comes out of an
        // environment variable stays as it is.
        QString value = unescape(line.mid(equals + 1).trimmed());
        // "Key[$e]": a value with environment variables; other options ("[$i]") are ignored.
        if (const qsizetype bracket = key.indexOf(QLatin1Char('[')); bracket > 0) {
            // "Database Name[$e]=$HOME/Pictures" becomes the key "Database Name" with the home
            // folder filled in. Without the mark, "$HOME" stays literal text.
            if (key.mid(bracket).contains(QLatin1String("$e")))
                value = expandEnvironment(value);
            key = key.left(bracket).trimmed();
        }
        if (key == QLatin1String("Database Type"))
            settings.databaseType = value;
        else if (key == QLatin1String("Database Name"))
            settings.databaseName = vk_stringByExpandingTildeInPath(value); // digiKam writes "~" for the home folder
    }
    return settings;
}

std::unique_ptr<DigikamPhotoLibrary> DigikamPhotoLibrary::open(const QString &folder, Error *error)
{
    const QString databasePath = QDir::cleanPath(folder + QLatin1Char('/') + DatabaseFileName);
    if (!QFileInfo(databasePath).isFile()) {
        Error::set(error, Error(ErrorDomain, 1, tr("The digiKam database “%1” does not exist.").arg(databasePath)));
        return nullptr;
    }
    bool immutable = false;
    std::unique_ptr<SqliteDatabase> database = openDatabase(databasePath, &immutable, error);
    if (!database)
        return nullptr;
    int queries = 0;
    Error failure;
    // The transaction lets the queries of the layout check see one state of the database.
    bool readable = database->exec(QStringLiteral("BEGIN"), &failure);
    {
        // Lives only in this block, so that the handler is gone before COMMIT and cannot interrupt
        // it. `explained` needs the bounds and is therefore called inside.
        const ListingBounds bound(*database);
        readable = readable && checkLayout(*database, &queries, &failure);
        if (!readable)
            failure = bound.explained(failure);
    }
    // Ends the transaction whether or not the check succeeded. Its result is not looked at, since
    // nothing was written.
    database->exec(QStringLiteral("COMMIT"));
    if (!readable) {
        Error::set(error, explainedFailure(databasePath, failure));
        return nullptr;
    }
    std::unique_ptr<DigikamPhotoLibrary> library(new DigikamPhotoLibrary(QFileInfo(databasePath).absolutePath(), databasePath, std::move(database)));
    // Remembered so that the first listing opens the database again if it was opened as immutable
    // here.
    library->m_immutable = immutable;
    library->m_queries = queries;
    return library;
}

DigikamPhotoLibrary::DigikamPhotoLibrary(QString folder, QString databasePath, std::unique_ptr<SqliteDatabase> database)
    : m_folder(std::move(folder)), m_databasePath(std::move(databasePath)), m_database(std::move(database))
{
}

void DigikamPhotoLibrary::setListingLimitsForTesting(qint64 rows, int milliseconds)
{
    // A value of 0 or less brings the default back. The limits hold for the whole process:
    // readRows asks for the row limit at each row, while a ListingBounds takes the time limit when
    // it is created.
    rowLimit() = rows > 0 ? rows : DefaultRowLimit;
    timeLimitMs() = milliseconds > 0 ? milliseconds : DefaultTimeLimitMs;
}

void DigikamPhotoLibrary::setTemporarySpaceLimitForTesting(qint64 bytes)
{
    // Like the other limits, 0 or less restores the default; listings already running keep the
    // allowance they started with.
    temporarySpaceLimit() = bytes > 0 ? bytes : DefaultTemporarySpaceLimit;
}

// Does not take m_lock, because the listing to be stopped is holding it. The progress handler
// picks the flag up within a running statement, and nothing here resets it, so later readings fail
// with Stopped.
void DigikamPhotoLibrary::stopFetching() { m_stopping = true; }

// The caller must hold m_lock, as the connection may be replaced. After true a transaction is open
// and the caller has to end it; after false there is none to end.
bool DigikamPhotoLibrary::beginReading(Error *error)
{
    if (m_stopping) {
        Error::set(error, Error(ErrorDomain, Stopped, tr("Reading it was stopped.")));
        return false;
    }
    // Opened as immutable while digiKam was not using the library: opened again, as digiKam may
    // have started since.
    if (m_immutable) {
        // As long as digiKam stays away the new connection is immutable too, so this happens again
        // at the next reading. If opening fails, the old connection and the flag remain and the
        // next reading tries once more.
        bool immutable = false;
        std::unique_ptr<SqliteDatabase> database = openDatabase(m_databasePath, &immutable, error);
        if (!database)
            return false;
        m_database = std::move(database);
        m_immutable = immutable;
    }
    Error failure;
    // A plain BEGIN takes no lock yet; the first SELECT fixes the state that the following ones
    // see, so photos, tags and comments belong together.
    if (!m_database->exec(QStringLiteral("BEGIN"), &failure)) {
        Error::set(error, explainedFailure(m_databasePath, failure));
        return false;
    }
    return true;
}

DigikamPhotoLibrary::~DigikamPhotoLibrary()
{
    // A listing on another thread ends first.
    stopFetching();
    // Waits for the listing that holds the lock. The stop flag has to be set before this, or the
    // wait would last until that listing had run its full course.
    QMutexLocker lock(&m_lock);
}

QUrl DigikamPhotoLibrary::photoLibraryURL() const { return QUrl::fromLocalFile(m_folder); }

QString DigikamPhotoLibrary::applicationName() const { return QStringLiteral("digiKam"); }

QString DigikamPhotoLibrary::sourceIdentifierBase() const { return QStringLiteral("org.kde.digikam"); }

QString DigikamPhotoLibrary::description() const { return QStringLiteral("digiKam library %1 (read only)").arg(m_databasePath); }

int DigikamPhotoLibrary::queryCount() const
{
    // Waits while a listing is running, since the listing holds the lock from beginning to end.
    QMutexLocker lock(&m_lock);
    return m_queries;
}

Error DigikamPhotoLibrary::lastFetchError() const
{
    // The listings set this when they fail and do not clear it when they succeed, so it tells of
    // the last failure, not of the last call.
    QMutexLocker lock(&m_lock);
    return m_lastError;
}

QList<std::shared_ptr<PhotoAsset>> DigikamPhotoLibrary::fetchAssetsWithLocalIdentifiers(const QStringList &identifiers)
{
    // The ids travel as one JSON array bound to a single parameter, which keeps clear of SQLite's
    // limit on the number of parameters: "12", "x", "7" become [12,7], the text that is no number
    // being dropped.
    QJsonArray ids;
    for (const QString &identifier : identifiers) {
        bool ok = false;
        const qint64 id = identifier.toLongLong(&ok);
        if (ok)
            ids.append(id);
    }
    // With no usable id the lock is not taken and nothing is queried.
    if (ids.isEmpty())
        return {};
    // There is no way to hand the error to the caller here; `list` also stores it for
    // lastFetchError. The photos come in the order of `list`, not in that of the identifiers, and
    // a repeated identifier gives its photo once.
    Error error;
    return list(Selection::Identifiers, QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact)), &error);
}

QList<std::shared_ptr<PhotoAsset>> DigikamPhotoLibrary::fetchAssetsInAlbum(const QString &albumIdentifier, Error *error)
{
    bool ok = false;
    // An identifier that is not a number gives an empty list without a query and leaves `error`
    // untouched.
    const qint64 album = albumIdentifier.toLongLong(&ok);
    if (!ok)
        return {};
    return list(Selection::Album, album, error);
}

QList<std::shared_ptr<PhotoAsset>> DigikamPhotoLibrary::fetchAllAssets(Error *error) { return list(Selection::All, {}, error); }

QList<std::pair<QString, QString>> DigikamPhotoLibrary::fetchAlbums(Error *error)
{
    QMutexLocker lock(&m_lock);
    QList<std::pair<QString, QString>> albums;
    Error failure;
    if (!beginReading(&failure)) {
        m_lastError = failure;
        Error::set(error, failure);
        return {};
    }
    bool ok = false;
    {
        // Made after beginReading, which may have replaced the connection, and gone before the
        // transaction ends, so that the time limit cannot interrupt COMMIT or ROLLBACK.
        const ListingBounds bound(*m_database, &m_stopping);
        ok = readRows(*m_database,
                      QStringLiteral("SELECT a.id, r.label, a.relativePath FROM Albums a JOIN AlbumRoots r ON r.id = a.albumRoot"
                                     " ORDER BY r.id, a.relativePath"),
                      {}, &m_queries,
                      [&](SqliteStatement &row) {
                          // The album is named by its root's label and its path: "Photos" and
                          // "/2020/May" give "Photos/2020/May". An empty label leaves the path
                          // alone.
                          const QString label = row.text(1);
                          albums.append({QString::number(row.int64(0)), label.isEmpty() ? row.text(2) : label + row.text(2)});
                      },
                      &failure);
        if (!ok)
            failure = explainedFailure(m_databasePath, bound.explained(failure));
    }
    if (!ok) {
        // The transaction has to be closed after a failure too, otherwise the BEGIN of the next
        // reading would fail. The albums collected so far are dropped.
        m_database->exec(QStringLiteral("ROLLBACK"));
        m_lastError = failure;
        Error::set(error, failure);
        return {};
    }
    m_database->exec(QStringLiteral("COMMIT"));
    return albums;
}

QList<std::shared_ptr<PhotoAsset>> DigikamPhotoLibrary::list(Selection selection, const QVariant &argument, Error *error)
{
    // The condition is added to three queries (photos, comments and keywords), which are given the
    // same arguments. Each must therefore call the Images table "i" and have no other parameters.
    QString where;
    QVariantList arguments;
    switch (selection) {
    case Selection::Identifiers:
        where = QStringLiteral(" AND i.id IN (SELECT value FROM json_each(?))");
        arguments = {argument};
        break;
    case Selection::Album:
        where = QStringLiteral(" AND i.album = ?");
        arguments = {argument};
        break;
    case Selection::All: break;
    }
    // Shared by the same three queries, so comments and keywords are read for the same photos that
    // are listed.
    const QString visible = QStringLiteral(" i.status = 1 AND i.category BETWEEN 1 AND 3");

    QMutexLocker lock(&m_lock);
    Error failure;
    QHash<qint64, QString> roots;
    QHash<qint64, std::pair<qint64, QString>> tags; // id -> parent, name
    QList<std::shared_ptr<PhotoAsset>> assets;
    // Plain pointers into the assets owned by `assets`; they stay valid while that list grows,
    // because it holds shared pointers and the objects do not move.
    QHash<qint64, DigikamPhotoAsset *> byId;
    QHash<qint64, std::pair<bool, bool>> commentLanguage; // image -> title, caption chosen in x-default
    bool ok = beginReading(&failure);
    // Kept apart from `ok`: when beginReading itself failed there is no transaction to roll back.
    const bool began = ok;
    // Optional because it can only be made once beginReading has settled which connection is used;
    // emplace builds it in place, as it cannot be copied.
    std::optional<ListingBounds> bound;
    if (ok)
        bound.emplace(*m_database, &m_stopping);
    // Each folder is looked up once per listing instead of once per photo, and anew each time, so
    // a volume mounted since is found. From here on the first failure skips the remaining queries
    // and its error is kept.
    ok = ok && readRows(*m_database, QStringLiteral("SELECT id, identifier, specificPath FROM AlbumRoots"), {}, &m_queries,
                        [&](SqliteStatement &row) { roots.insert(row.int64(0), rootPath(row.text(1), row.text(2))); }, &failure);
    ok = ok && readRows(*m_database, QStringLiteral("SELECT id, pid, name FROM Tags"), {}, &m_queries,
                        [&](SqliteStatement &row) { tags.insert(row.int64(0), {row.int64(1), row.text(2)}); }, &failure);
    ok = ok && readRows(*m_database,
                        QStringLiteral("SELECT i.id, i.name, i.category, a.albumRoot, a.relativePath,"
                                       " p.latitudeNumber, p.longitudeNumber, p.altitude"
                                       " FROM Images i JOIN Albums a ON a.id = i.album"
                                       " LEFT JOIN ImagePositions p ON p.imageid = i.id WHERE")
                            + visible + where + QStringLiteral(" ORDER BY a.albumRoot, a.relativePath, i.name"),
                        arguments, &m_queries,
                        [&](SqliteStatement &row) {
                            auto asset = std::make_shared<DigikamPhotoAsset>();
                            asset->id = row.int64(0);
                            asset->name = row.text(1);
                            asset->category = int(row.int64(2));
                            // Empty for a root that is not mounted or not known; the photo is
                            // still listed, only without a file path.
                            const QString root = roots.value(row.int64(3));
                            if (!root.isEmpty() && !asset->name.contains(QLatin1Char('/'))) {
                                // A file outside its album root ("/../../etc") is none of the library's.
                                const QString path = QDir::cleanPath(root + QLatin1Char('/') + row.text(4) + QLatin1Char('/') + asset->name);
                                // The comparison includes the slash after the root: with the root
                                // "/mnt/photos", a relative path "/../photos2" leads to
                                // "/mnt/photos2/a.jpg", which a comparison without it would
                                // accept. A root of "/" already ends in one.
                                if (path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')))
                                    asset->filePath = path;
                            }
                            // A position needs both coordinates; if either is NULL the photo has
                            // none. Without an altitude, the altitude and its accuracy keep the
                            // defaults of PhotoAssetLocation.
                            if (!row.isNull(5) && !row.isNull(6)) {
                                PhotoAssetLocation location;
                                location.latitude = row.real(5);
                                location.longitude = row.real(6);
                                if (!row.isNull(7)) {
                                    location.altitude = row.real(7);
                                    location.verticalAccuracy = 0;
                                }
                                asset->position = location;
                            }
                            byId.insert(asset->id, asset.get());
                            assets.append(asset);
                        },
                        &failure);
    ok = ok && readRows(*m_database,
                        QStringLiteral("SELECT c.imageid, c.type, c.language, c.comment FROM ImageComments c"
                                       " JOIN Images i ON i.id = c.imageid WHERE c.type IN (1, 3) AND")
                            + visible + where + QStringLiteral(" ORDER BY c.id"),
                        arguments, &m_queries,
                        [&](SqliteStatement &row) {
                            DigikamPhotoAsset *asset = byId.value(row.int64(0));
                            if (!asset)
                                return;
                            const bool isDefault = row.text(2) == QLatin1String("x-default");
                            // References into the hash, which creates a pair of false values at
                            // the photo's first comment; assigning to them below updates the
                            // entry.
                            auto &[titleDefault, captionDefault] = commentLanguage[asset->id];
                            // A NULL comment becomes an empty string that is not null, because a
                            // null title means below that none has been chosen yet.
                            const QString text = row.isNull(3) ? QStringLiteral("") : row.text(3);
                            if (row.int64(1) == TitleComment) {
                                // The first row wins unless a later one is the first in
                                // "x-default". Titles "Berg" (de-DE), "Mountain" (x-default) and
                                // "Hill" (x-default), in the order of their ids, end as
                                // "Mountain": it replaces "Berg", and titleDefault then keeps
                                // "Hill" out.
                                if (asset->titleText.isNull() || (isDefault && !titleDefault))
                                    asset->titleText = text;
                                titleDefault = titleDefault || isDefault;
                            } else if (row.int64(1) == CaptionComment) {
                                // The same choice as for titles, with the unset optional in place
                                // of the null string.
                                if (!asset->caption || (isDefault && !captionDefault))
                                    asset->caption = text;
                                captionDefault = captionDefault || isDefault;
                            }
                        },
                        &failure);
    // Internal tags (colour and pick labels, face regions ...) live below the internal root.
    auto isInternal = [&tags](qint64 id) {
        // Climbs from the tag to its top-level ancestor. A tag 7 with parent 5, where 5 is the
        // internal root with parent 0, is found internal on the second turn. The depth limit ends
        // the climb when parents form a circle, and such a tag counts as an ordinary one.
        for (int depth = 0; id > 0 && depth < 256; ++depth) {
            const auto found = tags.constFind(id);
            if (found == tags.constEnd())
                return false;
            // The name counts at the top level only, so a tag of that name placed below another
            // tag does not hide its children. The root itself is internal too.
            if (found->first <= 0 && found->second == InternalTagsRoot)
                return true;
            id = found->first;
        }
        return false;
    };
    ok = ok && readRows(*m_database,
                        QStringLiteral("SELECT t.imageid, t.tagid FROM ImageTags t JOIN Images i ON i.id = t.imageid WHERE")
                            + visible + where + QStringLiteral(" ORDER BY t.imageid, t.tagid"),
                        arguments, &m_queries,
                        [&](SqliteStatement &row) {
                            DigikamPhotoAsset *asset = byId.value(row.int64(0));
                            const qint64 tag = row.int64(1);
                            // The keyword is the tag's own name without its parents: "Alps" for a
                            // tag "Alps" below "Places". Tags missing from the Tags table are left
                            // out.
                            if (asset && tags.contains(tag) && !isInternal(tag))
                                asset->keywords.append(tags.value(tag).second);
                        },
                        &failure);
    // Without bounds the failure came from beginReading, which has already put it into words.
    if (bound && !ok)
        failure = explainedFailure(m_databasePath, bound->explained(failure));
    // Removes the handler and gives the thread its previous allowance back before the transaction
    // is ended below.
    bound.reset();
    if (!ok) {
        if (began)
            m_database->exec(QStringLiteral("ROLLBACK"));
        // The result has the general code 3; whoever needs to tell Stopped or TooLarge apart finds
        // it in the underlying error. The right-hand side is complete before `failure` is
        // overwritten, so the old error is the one kept inside.
        failure = Error(ErrorDomain, 3, tr("The digiKam library could not be read: %1").arg(failure.message()))
                      .setUnderlyingError(failure);
        qWarning().noquote() << failure.message();
        m_lastError = failure;
        Error::set(error, failure);
        return {};
    }
    m_database->exec(QStringLiteral("COMMIT"));
    return assets;
}

std::optional<KeywordFetchResult> DigikamPhotoLibrary::fetchKeywordsForAsset(const PhotoAsset &asset)
{
    // Reads the keywords from the database again, unlike copyKeywords, which returns those held
    // since the listing. Only the identifier of `asset` is used. No result means that the photo
    // was not found or the reading failed; a photo without tags gives an empty list.
    const QList<std::shared_ptr<PhotoAsset>> fresh = fetchAssetsWithLocalIdentifiers({asset.localIdentifier()});
    if (fresh.isEmpty())
        return std::nullopt;
    if (const DigikamPhotoAsset *found = digikamAsset(*fresh.first()))
        return KeywordFetchResult{asset.localIdentifier(), found->keywords};
    return std::nullopt;
}

QString DigikamPhotoLibrary::previewPathForPhotoAsset(const PhotoAsset &asset)
{
    // The preview is the photo's own file; the path is empty for an asset of another library or a
    // collection that is not mounted.
    const DigikamPhotoAsset *found = digikamAsset(asset);
    return found ? found->filePath : QString();
}

QStringList DigikamPhotoLibrary::masterPathsForPhotoAsset(const PhotoAsset &asset)
{
    const DigikamPhotoAsset *found = digikamAsset(asset);
    // An empty list, not a list with an empty path, tells the caller that there is no file to use.
    if (!found || found->filePath.isEmpty())
        return {};
    return {found->filePath};
}

QString DigikamPhotoLibrary::originalNameForPhotoAsset(const PhotoAsset &asset)
{
    // Cuts off the last suffix only: "IMG.001.jpg" gives "IMG.001".
    return QFileInfo(asset.originalFilename()).completeBaseName();
}

std::optional<QStringList> DigikamPhotoLibrary::copyKeywords(const PhotoAsset &asset)
{
    // No value means an asset of another library, while an empty list means a photo without
    // keywords.
    const DigikamPhotoAsset *found = digikamAsset(asset);
    if (!found)
        return std::nullopt;
    return found->keywords;
}

std::optional<QVariantMap> DigikamPhotoLibrary::copyLocationCoordinates(const PhotoAsset &asset)
{
    QVariantMap coordinates;
    // The shared helper fills the map; when it reports false, the map is dropped and no value is
    // returned.
    if (!ZMPhotosLibraryManager::copyLocationCoordinates(&coordinates, asset))
        return std::nullopt;
    return coordinates;
}
