// A digiKam library as the program reads it: its settings file (digikamrc) and the rows of its
// database, each value of any kind (number, text, bytes, nothing) in any of the columns read. The
// input is the settings text, a NUL byte, then the rows, each one byte choosing the table and per
// column one byte choosing the kind of its value followed by the value (a number's byte, a text's
// length and bytes). The library is listed every way the program lists it; the database must stay
// byte for byte as it was (it is only read), and a failed listing must say why.
#include "../FuzzTarget.h"

#include "library/DigikamPhotoLibrary.h"
#include "platform/store/SqliteDatabase.h"
#include "tests/library/DigikamSchema.h"
#include "util/VolumeLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using Reader = zmfuzz::Input;

struct Table
{
    const char *name;
    QStringList columns;
};

const QList<Table> &tables()
{
    static const QList<Table> list = {
        {"AlbumRoots", {"id", "label", "status", "type", "identifier", "specificPath"}},
        {"Albums", {"id", "albumRoot", "relativePath"}},
        {"Images", {"id", "album", "name", "status", "category"}},
        {"ImageComments", {"imageid", "type", "language", "comment"}},
        {"ImagePositions", {"imageid", "latitudeNumber", "longitudeNumber", "altitude"}},
        {"Tags", {"id", "pid", "name"}},
        {"ImageTags", {"imageid", "tagid"}},
    };
    return list;
}

// Texts worth meeting more often than chance gives them.
const char *const Words[] = {"/", "/..", "x-default", "_Digikam_Internal_Tags_", "volumeid:?path=%2Ftmp", "volumeid:?uuid=1234-ABCD",
                             "networkshareid:?mountpath=/tmp", "volumeid:?label=DISK"};

QVariant value(Reader &in)
{
    const uint8_t kind = in.byte();
    switch (kind % 6) {
    case 0: return QVariant();
    case 1: return QVariant(qint64(int8_t(in.byte())));
    case 2: return QVariant(double(int8_t(in.byte())) / 3.0);
    case 3: return QVariant(QString::fromUtf8(in.bytes(in.byte() % 48)));
    case 4: return QVariant(in.bytes(in.byte() % 16));
    default: return QVariant(QString::fromLatin1(Words[in.byte() % std::size(Words)]));
    }
}

} // namespace

ZM_FUZZ_TARGET(digikam)
{
    zmfuzz::initialize();
    const QByteArray input = zmfuzz::bytes(data, size);
    const qsizetype split = input.indexOf('\0');
    const QString settingsPath = zmfuzz::fileWith(split < 0 ? input : input.left(split), QStringLiteral("digikamrc"));
    const DigikamSettings settings = DigikamPhotoLibrary::readSettings(settingsPath);
    if (settings.status != DigikamSettings::Status::Found)
        zmfuzz::fail("a readable settings file was not found");

    // No lsblk run per input: one answer that knows one UUID.
    static const bool fakeLsblk = [] {
        VolumeLocator::setLsblkRunner([] {
            return QByteArray(R"({"blockdevices":[{"uuid":"1234-ABCD","label":"DISK","mountpoints":["/tmp"]}]})");
        });
        return true;
    }();
    Q_UNUSED(fakeLsblk)
    DigikamPhotoLibrary::setListingLimitsForTesting(20000, 2000);

    const QString folder = QFileInfo(settingsPath).absolutePath() + QStringLiteral("/digikam");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString databasePath = folder + QLatin1Char('/') + DigikamPhotoLibrary::DatabaseFileName;
    {
        SqliteDatabase db;
        if (!db.open(databasePath, SqliteDatabase::OpenMode::ReadWriteCreate))
            zmfuzz::fail("the database could not be made");
        db.exec(QStringLiteral("BEGIN"));
        for (const char *sql : digikamSchema())
            db.exec(QString::fromLatin1(sql));
        Reader in{data, size, split < 0 ? size : size_t(split) + 1};
        for (int rows = 0; rows < 256 && !in.atEnd(); ++rows) {
            const Table &table = tables().at(in.byte() % tables().size());
            QVariantList values;
            for (qsizetype i = 0; i < table.columns.size(); ++i)
                values << value(in);
            QStringList marks(table.columns.size(), QStringLiteral("?"));
            auto insert = db.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                                         .arg(QLatin1String(table.name), table.columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
            if (insert && insert->bindAll(values))
                insert->run();
        }
        db.exec(QStringLiteral("COMMIT"));
    }
    const QByteArray before = [&] {
        QFile file(databasePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    Error error;
    if (std::unique_ptr<DigikamPhotoLibrary> library = DigikamPhotoLibrary::open(folder, &error)) {
        const QList<std::pair<QString, QString>> albums = library->fetchAlbums(&error);
        if (error && error.message().isEmpty())
            zmfuzz::fail("a failed album listing gave no reason");
        QStringList identifiers;
        for (const auto &album : albums) {
            Error failure;
            for (const std::shared_ptr<PhotoAsset> &asset : library->fetchAssetsInAlbum(album.first, &failure)) {
                identifiers << asset->localIdentifier();
                library->copyKeywords(*asset);
                library->copyLocationCoordinates(*asset);
                library->masterPathsForPhotoAsset(*asset);
                library->originalNameForPhotoAsset(*asset);
            }
            if (failure && failure.message().isEmpty())
                zmfuzz::fail("a failed listing gave no reason");
        }
        Error failure;
        library->fetchAllAssets(&failure);
        if (failure && failure.message().isEmpty())
            zmfuzz::fail("a failed listing gave no reason");
        for (const std::shared_ptr<PhotoAsset> &asset : library->fetchAssetsWithLocalIdentifiers(identifiers.mid(0, 8)))
            library->fetchKeywordsForAsset(*asset);
    } else if (error.message().isEmpty()) {
        zmfuzz::fail("a refused library gave no reason");
    }
    QFile file(databasePath);
    if (!file.open(QIODevice::ReadOnly) || file.readAll() != before)
        zmfuzz::fail("the library's database was changed");
    if (QFileInfo::exists(databasePath + QStringLiteral("-journal")) || QFileInfo::exists(databasePath + QStringLiteral("-wal")))
        zmfuzz::fail("a file was made beside the library's database");
    return 0;
}
