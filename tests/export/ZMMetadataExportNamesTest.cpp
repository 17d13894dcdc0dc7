// Photos whose names hold characters ExifTool's argument stream treats specially, or bytes that are
// not UTF-8: each is written into exactly the file it names, or fails saying why; never a false
// "done", never another file.
#include "MetadataExportFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes `bytes` to the file `name` in `folder` (both as the file system's bytes).
bool writeRaw(const QByteArray &folder, const QByteArray &name, const QByteArray &bytes)
{
    const QByteArray path = folder + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

QByteArray readRaw(const QByteArray &folder, const QByteArray &name)
{
    QByteArray bytes;
    const int fd = ::open((folder + '/' + name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

} // namespace

class MetadataExportNamesTest : public MetadataExportTest
{
};

// Before: the JSON file was named after the photo and every argument went as a "#[CSTR]" line, which
// ExifTool 12.57 leaves "\@" and "\$" in: "photo@2x.jpg" and "cost$5.jpg" stayed unchanged while the
// run reported them written ("Error opening JSON file" came with status 0).
TEST_F(MetadataExportNamesTest, NamesReachExifToolExactly)
{
    const QByteArray original = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
    struct Case
    {
        QByteArray name;
        const char *failure; // nullptr: written
    };
    const Case cases[] = {
        {"photo@2x.jpg", nullptr},
        {"cost$5.jpg", nullptr},
        {"back\\slash.jpg", nullptr},
        {"new\nline.jpg", nullptr},
        {"tab\tand \"quote\".jpg", nullptr},
        {"#hash; -dash.jpg", nullptr},
        {"$(id)@home.jpg", nullptr},
        {"Z\xc3\xbcrich.jpg", nullptr},
        {"real\xef\xbf\xbd.jpg", nullptr}, // U+FFFD itself, spelt in UTF-8
        {"new\nline$5.jpg", "cannot be given"},  // no argument line carries both
        {"bad\xff.jpg", "is not valid UTF-8"},    // its text names no file
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        recorder.clear();
        const QByteArray folder = QFile::encodeName(dir.path());
        ASSERT_TRUE(writeRaw(folder, c.name, original));
        const QString path = QFile::decodeName(folder + '/' + c.name);
        const bool done = run(fullPhoto(path), settings());
        if (!c.failure) {
            EXPECT_TRUE(done) << recorder.details.join('\n').toStdString();
            EXPECT_EQ(readBack(path).value("XMP-dc:Title").toString(), "Opera House");
            EXPECT_EQ(jpegScanData(readRaw(folder, c.name)), jpegScanData(original));
        } else {
            EXPECT_FALSE(done);
            ASSERT_EQ(recorder.details.size(), 1);
            EXPECT_TRUE(recorder.details.first().contains(QLatin1String(c.failure))) << recorder.details.first().toStdString();
            EXPECT_EQ(readRaw(folder, c.name), original);
        }
        ::unlink((folder + '/' + c.name).constData()); // QTemporaryDir cannot remove every name
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
}

// Before: "bad\xff.jpg" reads as "bad\uFFFD.jpg", which names its UTF-8 twin "bad\xef\xbf\xbd.jpg":
// the twin was written and the run reported success. The same for a folder. Both stay as they were.
TEST_F(MetadataExportNamesTest, UndecodableNameNeverWritesItsTwin)
{
    const QByteArray original = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
    const QByteArray twinBytes = original + "twin";
    const QByteArray base = QFile::encodeName(dir.path());
    struct Case
    {
        QByteArray folder, twinFolder, name, twinName;
    };
    const Case cases[] = {
        {"", "", "bad\xff.jpg", "bad\xef\xbf\xbd.jpg"},
        {"folder\xfe", "folder\xef\xbf\xbd", "photo.jpg", "photo.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.folder + '/' + c.name).toStdString());
        recorder.clear();
        const QByteArray folder = c.folder.isEmpty() ? base : base + '/' + c.folder;
        const QByteArray twinFolder = c.twinFolder.isEmpty() ? base : base + '/' + c.twinFolder;
        for (const QByteArray &made : {folder, twinFolder})
            ASSERT_TRUE(made == base || ::mkdir(made.constData(), 0700) == 0);
        ASSERT_TRUE(writeRaw(folder, c.name, original));
        ASSERT_TRUE(writeRaw(twinFolder, c.twinName, twinBytes));
        // The path as a folder listing gives it: the same text for both.
        const QString path = QFile::decodeName(folder + '/' + c.name);
        ASSERT_EQ(path, QFile::decodeName(twinFolder + '/' + c.twinName));
        EXPECT_FALSE(run(fullPhoto(path), settings()));
        ASSERT_EQ(recorder.details.size(), 1);
        EXPECT_TRUE(recorder.details.first().contains("is not valid UTF-8")) << recorder.details.first().toStdString();
        EXPECT_EQ(readRaw(folder, c.name), original);
        EXPECT_EQ(readRaw(twinFolder, c.twinName), twinBytes);
        ::unlink((folder + '/' + c.name).constData());
        ::unlink((twinFolder + '/' + c.twinName).constData());
        for (const QByteArray &made : {folder, twinFolder})
            if (made != base)
                ::rmdir(made.constData());
    }
}

// Before: a photo ExifTool cannot be given by name was refused, but only after its copy had been
// made: an untagged copy stayed in the destination. Now no copy is made.
TEST_F(MetadataExportNamesTest, ACopyExifToolCannotBeGivenIsNotMade)
{
    const QByteArray original = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
    QTemporaryDir destination;
    for (const QByteArray &name : {QByteArray("new\nline$5.jpg"), QByteArray("new\nline@2x.jpg")}) {
        SCOPED_TRACE(name.toStdString());
        recorder.clear();
        const QByteArray folder = QFile::encodeName(dir.path());
        ASSERT_TRUE(writeRaw(folder, name, original));
        ZMMetadataExportSettings s = settings();
        s.destination = destination.path();
        EXPECT_FALSE(run(fullPhoto(QFile::decodeName(folder + '/' + name)), s));
        ASSERT_EQ(recorder.details.size(), 1);
        EXPECT_TRUE(recorder.details.first().contains(QLatin1String("cannot be given"))) << recorder.details.first().toStdString();
        EXPECT_TRUE(QDir(destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_EQ(readRaw(folder, name), original);
        ::unlink((folder + '/' + name).constData());
    }
}
