// The metadata export operation against the real ExifTool: values read back by a separate
// ExifTool run, other tags and the image data untouched, sidecars, and the files left whole
// whatever goes wrong.
#include "MetadataExportFixture.h"

#include "export/ZMMetadataTagMap.h"
#include "platform/UserDefaults.h"
#include "util/VKTemporary.h"

#include <QImage>
#include <QThread>
#include <QTimeZone>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QSet<QString> writtenNames(const QVariantMap &written)
{
    QSet<QString> names;
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        names.insert(it.key().mid(it.key().lastIndexOf(QLatin1Char(':')) + 1).toLower());
    // Composite tags ExifTool splits into their parts, and what it adjusts itself.
    for (const char *name : {"datetimeoriginal", "subsectimeoriginal", "offsettimeoriginal", "offsettime",
                             "offsettimedigitized", "title", "description", "subject", "city", "state", "country",
                             "modifydate", "currentiptcdigest", "iptcdigest", "xmptoolkit", "applicationrecordversion",
                             "envelopercordversion", "codedcharacterset"})
        names.insert(QLatin1String(name));
    return names;
}

bool comparedGroup(const QString &key)
{
    for (const char *group : {"IFD0:", "ExifIFD:", "IFD1:", "Canon:", "CanonCustom:", "InteropIFD:", "JFIF:", "GPS:", "IPTC:"})
        if (key.startsWith(QLatin1String(group)))
            return true;
    return key.startsWith(QLatin1String("XMP-"));
}

// Every tag of `before` in the file's own groups that the export did not write has its old value.
void expectOtherTagsUnchanged(const QVariantMap &before, const QVariantMap &after, const QSet<QString> &names)
{
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!comparedGroup(it.key()))
            continue;
        if (names.contains(it.key().mid(it.key().lastIndexOf(QLatin1Char(':')) + 1).toLower()))
            continue;
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    }
}

} // namespace

TEST_F(MetadataExportTest, ValuesReadBackInBothModesAndAClearingRunRemovesThem)
{
    for (const bool preferred : {false, true}) {
        SCOPED_TRACE(preferred ? "preferred groups" : "explicit groups");
        const QString path = sample("Canon.jpg", QStringLiteral("Canon-%1.jpg").arg(preferred));
        const QByteArray original = zmtest::fileBytes(path);
        const QVariantMap before = readBack(path);
        const QImage pixelsBefore(path);

        Image *image = fullPhoto(path);
        ASSERT_TRUE(run(image, settings(preferred))) << recorder.messages.join('\n').toStdString()
                                                     << recorder.details.join('\n').toStdString();
        EXPECT_TRUE(recorder.messages.isEmpty());

        const QVariantMap after = readBack(path);
        EXPECT_NEAR(after.value("Composite:GPSLatitude").toDouble(), -33.8688, 1e-7);
        EXPECT_NEAR(after.value("Composite:GPSLongitude").toDouble(), 151.2093, 1e-7);
        EXPECT_NEAR(after.value("GPS:GPSAltitude").toDouble(), 12.5, 1e-7);
        EXPECT_EQ(after.value("GPS:GPSAltitudeRef").toInt(), 1);
        if (!preferred) {
            EXPECT_NEAR(after.value("XMP-exif:GPSAltitude").toDouble(), 12.5, 1e-7);
        }
        EXPECT_EQ(after.value("ExifIFD:DateTimeOriginal").toString(), "2024:03:09 11:37:08");
        EXPECT_EQ(after.value("ExifIFD:OffsetTimeOriginal").toString(), "+05:30");
        EXPECT_EQ(after.value("ExifIFD:SubSecTimeOriginal").toString(), "45");
        EXPECT_EQ(after.value("XMP-photoshop:State").toString(), "NSW");
        EXPECT_EQ(after.value("XMP-photoshop:City").toString(), "Sydney");
        EXPECT_EQ(after.value("XMP-dc:Title").toString(), "Opera House");
        EXPECT_EQ(after.value("XMP-dc:Description").toString(), QStringLiteral("Zürich & 東京 <test>"));
        EXPECT_EQ(after.value("IPTC:Keywords").toStringList(), QStringList({"Beach", "Sunset"}));
        EXPECT_EQ(after.value("XMP-dc:Subject").toStringList(), QStringList({"Beach", "Sunset"}));
        EXPECT_EQ(after.value("GPS:GPSDateStamp").toString(), "2024:03:09");

        expectOtherTagsUnchanged(before, after, writtenNames(ZMMetadataTagMap::tagDictionary({}, {})));
        const QByteArray written = zmtest::fileBytes(path);
        EXPECT_EQ(jpegScanData(written), jpegScanData(original));
        EXPECT_EQ(QImage(path), pixelsBefore);
        EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();

        // The same file exported from a photo without values clears every written group.
        Image *empty = photo(path);
        ASSERT_TRUE(run(empty, settings(preferred)));
        const QVariantMap cleared = readBack(path);
        for (const char *key : {"Composite:GPSLatitude", "GPS:GPSAltitude", "XMP-exif:GPSLatitude", "XMP-photoshop:State",
                                "XMP-dc:Title", "IPTC:Keywords", "XMP-dc:Subject", "IPTC:Headline"})
            EXPECT_FALSE(cleared.contains(QLatin1String(key))) << key;
        // Without a timestamp the dates stay.
        EXPECT_EQ(cleared.value("ExifIFD:OffsetTimeOriginal").toString(), "+05:30");
        expectOtherTagsUnchanged(before, cleared, writtenNames(ZMMetadataTagMap::tagDictionary({}, {})));
        EXPECT_EQ(QImage(path), pixelsBefore);
    }
}

TEST_F(MetadataExportTest, SidecarsByPolicy)
{
    // An existing sidecar (policy 0) is written; the JPEG stays byte for byte.
    const QString jpeg = sample("XMP.jpg");
    const QString xmp = sample("XMP.xmp");
    const QByteArray jpegBytes = zmtest::fileBytes(jpeg);
    ZMMetadataExportSettings s = settings();
    s.jpegSidecarHandling = 0;
    ASSERT_TRUE(run(fullPhoto(jpeg), s)) << recorder.details.join('\n').toStdString();
    EXPECT_EQ(zmtest::fileBytes(jpeg), jpegBytes);
    EXPECT_EQ(readBack(xmp).value("XMP-photoshop:State").toString(), "NSW");

    // An upper-case ".XMP" is found and written under its own name.
    const QString canon = sample("Canon.jpg");
    const QString upper = dir.filePath(QStringLiteral("Canon.XMP"));
    ASSERT_TRUE(QFile::copy(zmtest::testDataPath("photos/XMP.xmp"), upper));
    QFile::setPermissions(upper, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray canonBytes = zmtest::fileBytes(canon);
    ASSERT_TRUE(run(fullPhoto(canon), s));
    EXPECT_EQ(zmtest::fileBytes(canon), canonBytes);
    EXPECT_EQ(readBack(upper).value("XMP-dc:Title").toString(), "Opera House");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Canon.xmp")));

    // A RAW file with policy 1 and no sidecar: the sidecar is made from its tags, then written.
    const QString raw = sample("CanonRaw.cr2");
    const QByteArray rawBytes = zmtest::fileBytes(raw);
    ASSERT_TRUE(run(fullPhoto(raw), s)) << recorder.details.join('\n').toStdString();
    EXPECT_EQ(zmtest::fileBytes(raw), rawBytes);
    const QVariantMap sidecar = readBack(dir.filePath("CanonRaw.xmp"));
    EXPECT_NEAR(sidecar.value("XMP-exif:GPSLatitude").toDouble(), -33.8688, 1e-7);
    EXPECT_EQ(sidecar.value("XMP-photoshop:State").toString(), "NSW");
    EXPECT_TRUE(recorder.messages.isEmpty());
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

// Before: a new sidecar of a raw file kept the "Date Created" it copied from the raw at the camera's
// own time beside the corrected capture time written into it, and no sidecar got the GPS time (its
// tags are EXIF's alone). Every capture time a sidecar holds is now the one written; the digital
// creation date follows its setting, as in the photo itself.
TEST_F(MetadataExportTest, ANewSidecarHoldsOnlyTheCaptureTimeItIsGiven)
{
    const QString corrected = QStringLiteral("2024:03:09 11:37:08.45+05:30");
    const QString gpsTime = QStringLiteral("2024:03:09 06:07:08.45Z");
    struct Case {
        bool copyExifAndIptc;
        bool writeDigitalCreationDate;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(QStringLiteral("copy %1, digital creation date %2").arg(c.copyExifAndIptc).arg(c.writeDigitalCreationDate).toStdString());
        DefaultsScope defaults({{"eeCopyEXIFandIPTCtoSidecar", c.copyExifAndIptc}});
        const QString raw = sample("CanonRaw.cr2", QStringLiteral("Raw-%1-%2.cr2").arg(c.copyExifAndIptc).arg(c.writeDigitalCreationDate));
        const QString rawCreateDate = readBack(raw).value("ExifIFD:CreateDate").toString();
        ZMMetadataExportSettings s = settings();
        s.writeDigitalCreationDate = c.writeDigitalCreationDate;
        ASSERT_TRUE(run(fullPhoto(raw), s)) << recorder.details.join('\n').toStdString();

        const QString xmp = QFileInfo(raw).path() + QLatin1Char('/') + QFileInfo(raw).completeBaseName() + QStringLiteral(".xmp");
        QProcess exiftool;
        exiftool.start(QStringLiteral("exiftool"), {"-j", "-a", "-G1", "-time:all", "-api", "struct=0", xmp});
        ASSERT_TRUE(exiftool.waitForFinished(60000));
        const QJsonArray array = QJsonDocument::fromJson(exiftool.readAllStandardOutput()).array();
        ASSERT_FALSE(array.isEmpty());
        QVariantMap times = array.first().toObject().toVariantMap();
        for (const char *key : {"SourceFile", "System:FileModifyDate", "System:FileAccessDate", "System:FileInodeChangeDate",
                                "XMP-xmp:MetadataDate", "XMP-xmp:ModifyDate"})
            times.remove(QLatin1String(key));

        QVariantMap expected = {{"XMP-exif:DateTimeOriginal", corrected}, {"XMP-photoshop:DateCreated", corrected},
                                {"XMP-exif:GPSDateTime", gpsTime}};
        if (c.writeDigitalCreationDate)
            expected.insert("XMP-xmp:CreateDate", corrected);
        else if (c.copyExifAndIptc)
            expected.insert("XMP-xmp:CreateDate", rawCreateDate);
        // Compared whole: a capture time left over at another value is as wrong as a missing one.
        const auto lines = [](const QVariantMap &map) {
            std::vector<std::string> out;
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                out.push_back((it.key() + QLatin1Char('=') + it.value().toString()).toStdString());
            return out;
        };
        EXPECT_EQ(lines(times), lines(expected));
    }
}

// Before: the existing sidecar was looked up with the photo's name as a QDir name filter, a
// wildcard pattern, so "trip[1].jpg" had its position written into "trip1.xmp" and its own
// "trip[1].xmp" left as it was; a copy's number went in by a second QString::arg over the name
// ("Lyon%2C France_1.jpg" became "Lyon1C France_1.jpg"); and a new sidecar's source went to
// ExifTool as it stood, which reads "%e" in it as a name pattern ("x%e.cr2" gave the tags of
// "xxmp.cr2", another photo).
TEST_F(MetadataExportTest, PhotoNamesAreTakenAsTheyAre)
{
    struct Case
    {
        const char *base;
        const char *decoy; // a sidecar (or a raw file) the name would reach as a pattern
    };
    const Case cases[] = {{"trip[1]", "trip1"}, {"a*b?c", "a b c"}, {"Lyon%2C France", nullptr},
                          {"x%e", "xxmp"},      {"{x,y} & z", nullptr}, {"100%", nullptr}};
    // A new sidecar gets the raw file's EXIF values, so that whose they are shows.
    DefaultsScope defaults({{"eeCopyEXIFandIPTCtoSidecar", true}});
    auto copySidecar = [](const QString &path) {
        EXPECT_TRUE(QFile::copy(zmtest::testDataPath("photos/XMP.xmp"), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return zmtest::fileBytes(path);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        const QString base = QString::fromUtf8(c.base);
        const QString folder = dir.filePath(QStringLiteral("case-%1").arg(&c - cases));
        ASSERT_TRUE(QDir().mkpath(folder + "/copies") && QDir().mkpath(folder + "/raw"));

        // The existing sidecar is written, and only it.
        const QString jpeg = sample("XMP.jpg", base + ".jpg", folder);
        const QString xmp = folder + "/" + base + ".xmp";
        copySidecar(xmp);
        const QString decoy = c.decoy ? folder + "/" + QString::fromUtf8(c.decoy) + ".xmp" : QString();
        const QByteArray decoyBytes = c.decoy ? copySidecar(decoy) : QByteArray();
        ZMMetadataExportSettings s = settings();
        s.jpegSidecarHandling = 0;
        ASSERT_TRUE(run(fullPhoto(jpeg), s)) << recorder.details.join('\n').toStdString();
        EXPECT_EQ(readBack(xmp).value("XMP-photoshop:State").toString(), "NSW");
        if (c.decoy) {
            EXPECT_EQ(zmtest::fileBytes(decoy), decoyBytes);
        }

        // A copy beside a taken name is numbered after the name as it is.
        ASSERT_TRUE(zmtest::writeFileBytes(folder + "/copies/" + base + ".jpg", "taken"));
        s.destination = folder + "/copies";
        s.jpegSidecarHandling = 2;
        ASSERT_TRUE(run(fullPhoto(jpeg), s)) << recorder.details.join('\n').toStdString();
        EXPECT_EQ(readBack(folder + "/copies/" + base + "_1.jpg").value("XMP-dc:Title").toString(), "Opera House");

        // A new sidecar of a raw file is made from that file's own tags.
        const QString raw = sample("CanonRaw.cr2", base + ".cr2", folder + "/raw");
        if (c.decoy)
            sample("Panasonic.rw2", QString::fromUtf8(c.decoy) + ".cr2", folder + "/raw");
        ASSERT_TRUE(run(fullPhoto(raw), settings())) << recorder.details.join('\n').toStdString();
        const QVariantMap made = readBack(folder + "/raw/" + base + ".xmp");
        EXPECT_NEAR(made.value("XMP-exif:GPSLatitude").toDouble(), -33.8688, 1e-7);
        EXPECT_EQ(made.value("XMP-tiff:Make").toString(), readBack(raw).value("IFD0:Make").toString());
        EXPECT_TRUE(recorder.messages.isEmpty()) << recorder.messages.join('\n').toStdString();
    }

    // A name that is not UTF-8 cannot be written back from its text (which names the file spelt
    // with U+FFFD, another photo's here): the photo is refused and no file changes.
    const QByteArray folder = QFile::encodeName(dir.filePath("bytes"));
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    const QByteArray photoBytes = zmtest::fileBytes(zmtest::testDataPath("photos/XMP.jpg"));
    const int fd = ::open((folder + "/caf\xe9.jpg").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, photoBytes.constData(), size_t(photoBytes.size())), photoBytes.size());
    ::close(fd);
    const QString other = QFile::decodeName(folder + "/caf\xef\xbf\xbd.xmp");
    const QByteArray otherBytes = copySidecar(other);
    ZMMetadataExportSettings s = settings();
    s.jpegSidecarHandling = 0;
    EXPECT_FALSE(run(fullPhoto(QFile::decodeName(folder + "/caf\xe9.jpg")), s));
    ASSERT_FALSE(recorder.details.isEmpty());
    EXPECT_TRUE(recorder.details.last().contains(QStringLiteral("not valid UTF-8"))) << recorder.details.last().toStdString();
    EXPECT_EQ(zmtest::fileBytes(other), otherBytes);
    int kept = ::open((folder + "/caf\xe9.jpg").constData(), O_RDONLY);
    EXPECT_GE(kept, 0);
    QByteArray after(photoBytes.size() + 1, '\0');
    EXPECT_EQ(::read(kept, after.data(), size_t(after.size())), photoBytes.size());
    ::close(kept);
    EXPECT_EQ(after.left(photoBytes.size()), photoBytes);
    ::unlink((folder + "/caf\xe9.jpg").constData()); // QTemporaryDir cannot remove a name that is not UTF-8
}

TEST_F(MetadataExportTest, RawFileWrittenDirectlyKeepsItsImageData)
{
    const QString raw = sample("Panasonic.rw2");
    const QVariantMap before = readBack(raw);
    // The embedded JPEGs carry EXIF blocks of their own, which ExifTool keeps in step: their image
    // data must stay.
    auto imageData = [](const QByteArray &bytes) { return bytes.startsWith("\xFF\xD8") ? jpegScanData(bytes) : bytes; };
    QList<QByteArray> previews;
    for (const char *tag : {"PreviewImage", "JpgFromRaw", "ThumbnailImage"})
        previews.append(imageData(binaryTag(raw, QLatin1String(tag))));
    ASSERT_FALSE(previews[1].isEmpty());
    auto strips = [](const QString &path, const QVariantMap &tags) {
        const QByteArray bytes = zmtest::fileBytes(path);
        QByteArray data;
        const QStringList offsets = tags.value("IFD0:StripOffsets").toString().split(' ', Qt::SkipEmptyParts);
        const QStringList counts = tags.value("IFD0:StripByteCounts").toString().split(' ', Qt::SkipEmptyParts);
        // (The sample is cut short: strips outside the file are left out of the comparison.)
        for (int i = 0; i < offsets.size() && i < counts.size(); ++i)
            if (offsets[i].toLongLong() + counts[i].toLongLong() <= bytes.size())
                data += bytes.mid(offsets[i].toLongLong(), counts[i].toLongLong());
        return data;
    };
    const QByteArray stripsBefore = strips(raw, before);

    ZMMetadataExportSettings s = settings();
    s.rawSidecarHandling = 2;
    ASSERT_TRUE(run(fullPhoto(raw), s)) << recorder.details.join('\n').toStdString();
    const QVariantMap after = readBack(raw);
    EXPECT_NEAR(after.value("Composite:GPSLatitude").toDouble(), -33.8688, 1e-7);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Panasonic.xmp")));
    int index = 0;
    for (const char *tag : {"PreviewImage", "JpgFromRaw", "ThumbnailImage"})
        EXPECT_EQ(imageData(binaryTag(raw, QLatin1String(tag))), previews[index++]) << tag;
    EXPECT_EQ(strips(raw, after), stripsBefore);
}

TEST_F(MetadataExportTest, SkippedFilesAreListedAndLeftAlone)
{
    // A text file named like a JPEG, a Lightroom preview, a missing file.
    const QString text = dir.filePath("notes.jpg");
    ASSERT_TRUE(zmtest::writeFileBytes(text, "just some text, not a photo\n"));
    const QString preview = dir.filePath("preview.lrprev");
    ASSERT_TRUE(zmtest::writeFileBytes(preview, QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(200, 'x')));
    struct Case { QString path; const char *message; };
    for (const Case &c : {Case{text, ""}, Case{preview, "Cannot tag Lightroom preview pyramid file for"},
                          Case{dir.filePath("missing.jpg"), "Failed to read photo"}}) {
        recorder.clear();
        const QByteArray bytes = zmtest::fileBytes(c.path);
        EXPECT_FALSE(run(fullPhoto(c.path), settings())) << c.path.toStdString();
        ASSERT_FALSE(recorder.messages.isEmpty()) << c.path.toStdString();
        EXPECT_TRUE(recorder.messages.first().contains(QFileInfo(c.path).fileName()));
        if (*c.message) {
            EXPECT_TRUE(recorder.messages.first().startsWith(QLatin1String(c.message))) << recorder.messages.first().toStdString();
        }
        EXPECT_EQ(zmtest::fileBytes(c.path), bytes);
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
}

TEST_F(MetadataExportTest, SymbolicLinkWritesItsTargetAndStaysALink)
{
    const QString target = sample("Canon.jpg");
    const QString link = dir.filePath("link.jpg");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(run(fullPhoto(link), settings()));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(readBack(target).value("XMP-dc:Title").toString(), "Opera House");
}

// Before: "defaultAttributeValues" and "additionalAttributeValues" reached ExifTool unfiltered,
// which moves, links and re-permissions files named in a "-j=" file.
TEST_F(MetadataExportTest, FileSystemKeysOfTheUserCollectionsChangeNothingOnDisk)
{
    const QString path = sample("Canon.jpg");
    const QString elsewhere = dir.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    DefaultsScope defaults({{"defaultAttributeValues",
                             QVariantMap{{"HardLink", elsewhere + "/hard.jpg"}, {"SymLink", elsewhere + "/soft.jpg"}}},
                            {"additionalAttributeValues",
                             QVariantMap{{"FileName", "renamed.jpg"}, {"System:FilePermissions", "777"},
                                         {"Directory", elsewhere}, {"Comment", "kept"}}}});
    ZMMetadataTagMap::resetUserCollectionsForTesting();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    const mode_t mode = st.st_mode;
    const bool ok = run(fullPhoto(path), settings());
    ZMMetadataTagMap::resetUserCollectionsForTesting();
    ASSERT_TRUE(ok);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode, mode);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("renamed.jpg")));
    EXPECT_EQ(readBack(path).value("File:Comment").toString(), "kept");
}

// Before: a title "base64:SGVsbG8=" was written as "Hello".
TEST_F(MetadataExportTest, Base64TitleArrivesUnchanged)
{
    const QString path = sample("Canon.jpg");
    Image *image = photo(path);
    image->setLabel(QStringLiteral("base64:SGVsbG8="));
    ASSERT_TRUE(run(image, settings()));
    EXPECT_EQ(readBack(path).value("XMP-dc:Title").toString(), "base64:SGVsbG8=");
    EXPECT_EQ(readBack(path).value("IPTC:Headline").toString(), "base64:SGVsbG8=");
}

// Before: the JSON tag file of every photo stayed in the temporary folder.
TEST_F(MetadataExportTest, NoTagFileIsLeftBehind)
{
    const QString path = sample("Canon.jpg");
    ASSERT_TRUE(run(fullPhoto(path), settings()));
    EXPECT_FALSE(run(fullPhoto(dir.filePath("missing.jpg")), settings()));
    const QStringList json = QDir(exifToolWorkingFolder()).entryList({"*.json"}, QDir::Files);
    const QStringList shared = QDir(vk_sharedTemporaryFolder()).entryList({"*.json"}, QDir::Files);
    EXPECT_TRUE(json.isEmpty()) << json.join(' ').toStdString();
    EXPECT_TRUE(shared.isEmpty()) << shared.join(' ').toStdString();
}

TEST_F(MetadataExportTest, DateHandlingKeepsOrUpdatesTheFileDate)
{
    struct Case { int handling; bool keepsDate; bool restore; };
    for (const Case &c : {Case{0, false, false}, Case{1, false, false}, Case{2, true, false}, Case{3, true, false},
                          Case{2, true, true}}) {
        SCOPED_TRACE(c.handling);
        const QString path = sample("Canon.jpg", QStringLiteral("dates-%1-%2.jpg").arg(c.handling).arg(c.restore));
        const QDateTime old(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        ZMMetadataExportSettings s = settings();
        s.dateHandling = c.handling;
        Image *image = fullPhoto(path);
        auto operation = std::make_shared<ZMImageMetadataExportOperation>(image, s, &recorder);
        operation->setRestoreFileAttributes(c.restore);
        operation->start();
        EXPECT_TRUE(recorder.messages.isEmpty());
        EXPECT_EQ(QFileInfo(path).lastModified().toUTC() == old, c.keepsDate);
        EXPECT_EQ(readBack(path).value("XMP-dc:Title").toString(), "Opera House");
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

// Before: date handling 1 and 2 rewrote every file in place ("-overwrite_original_in_place"), so a
// kill during ExifTool's copy-back broke the photo. Now only a file with several hard links (whose
// identity is the inode) is written in place.
TEST_F(MetadataExportTest, OnlyHardLinkedFilesAreRewrittenInPlace)
{
    const QString single = sample("Canon.jpg", QStringLiteral("single.jpg"));
    const QString linked = sample("Canon.jpg", QStringLiteral("linked.jpg"));
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(), QFile::encodeName(dir.filePath("other-name.jpg")).constData()), 0);
    bool inPlace = true;
    EXPECT_EQ(ZMImageMetadataExportOperation::dateHandlingArguments(1, single, &inPlace), QStringList{"-overwrite_original"});
    EXPECT_FALSE(inPlace);
    EXPECT_EQ(ZMImageMetadataExportOperation::dateHandlingArguments(2, single, &inPlace),
              QStringList({"-overwrite_original", "-P"}));
    EXPECT_EQ(ZMImageMetadataExportOperation::dateHandlingArguments(2, linked, &inPlace),
              QStringList({"-overwrite_original_in_place", "-P"}));
    EXPECT_TRUE(inPlace);
    EXPECT_EQ(ZMImageMetadataExportOperation::dateHandlingArguments(3, linked, &inPlace), QStringList{"-overwrite_original"});
    EXPECT_TRUE(ZMImageMetadataExportOperation::dateHandlingArguments(4, single).isEmpty());

    struct stat before, after;
    ASSERT_EQ(::stat(QFile::encodeName(linked).constData(), &before), 0);
    ASSERT_TRUE(run(fullPhoto(linked), settings()));
    ASSERT_EQ(::stat(QFile::encodeName(linked).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(zmtest::fileBytes(linked), zmtest::fileBytes(dir.filePath("other-name.jpg")));
}

TEST_F(MetadataExportTest, CopiesIntoADestination)
{
    const QString source = sample("Canon.jpg", QStringLiteral("IMG_1.JPG"));
    const QByteArray sourceBytes = zmtest::fileBytes(source);
    const QString destination = dir.filePath("copies");
    QDir().mkpath(destination);
    ASSERT_TRUE(zmtest::writeFileBytes(destination + "/IMG_1.JPG", "taken"));
    ASSERT_TRUE(zmtest::writeFileBytes(destination + "/IMG_1.xmp", "taken"));
    ZMMetadataExportSettings s = settings();
    s.destination = destination;
    ASSERT_TRUE(run(fullPhoto(source), s)) << recorder.details.join('\n').toStdString();
    EXPECT_EQ(zmtest::fileBytes(source), sourceBytes);
    EXPECT_EQ(zmtest::fileBytes(destination + "/IMG_1.JPG"), QByteArray("taken"));
    EXPECT_EQ(readBack(destination + "/IMG_1_1.JPG").value("XMP-dc:Title").toString(), "Opera House");
}

// Before: a failed copy was only logged and the run went on with the (missing or partial) copy.
TEST_F(MetadataExportTest, AFailedCopyIsReportedAndLeavesNothing)
{
    const QString source = sample("Canon.jpg");
    const QString destination = dir.filePath("read-only-copies");
    QDir().mkpath(destination);
    QFile::setPermissions(destination, QFile::ReadOwner | QFile::ExeOwner);
    if (QFileInfo(destination).isWritable() && ::geteuid() == 0) {
        // root writes anyway: a file in place of the folder makes the copy fail instead.
        QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(destination).removeRecursively();
        ASSERT_TRUE(zmtest::writeFileBytes(destination, "a file, not a folder"));
    }
    ZMMetadataExportSettings s = settings();
    s.destination = destination;
    EXPECT_FALSE(run(fullPhoto(source), s));
    ASSERT_EQ(recorder.messages.size(), 1);
    EXPECT_EQ(recorder.messages.first(), "Failed to write photo Canon.jpg");
    if (QFileInfo(destination).isDir()) {
        EXPECT_TRUE(QDir(destination).isEmpty());
    }
    QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
