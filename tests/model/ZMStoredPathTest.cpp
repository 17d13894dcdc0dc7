// Paths are stored with the home folder written "~" and are absolute everywhere else: the two
// conversions, and the photo's file paths that read through them.
#include "ModelFixture.h"

#include "model/Image.h"
#include "model/ZMStoredPath.h"

#include <QDir>

namespace {

struct PathCase
{
    const char *what;
    QString stored;
    QString file;
};

QList<PathCase> pathCases()
{
    const QString home = QDir::homePath();
    return {
        {"under home", "~/Pictures/IMG_1.JPG", home + "/Pictures/IMG_1.JPG"},
        {"outside home", "/media/card/DCIM/IMG_2.JPG", "/media/card/DCIM/IMG_2.JPG"},
        {"home itself", "~", home},
        {"tilde inside names under home", "~/Trip~2/IMG~3.JPG", home + "/Trip~2/IMG~3.JPG"},
        {"tilde inside names outside home", "/srv/x~/a~b.jpg", "/srv/x~/a~b.jpg"},
        {"a folder beside home named like it", home + "2/IMG_4.JPG", home + "2/IMG_4.JPG"},
        {"relative", "Pictures/IMG_5.JPG", "Pictures/IMG_5.JPG"},
        {"empty", "", ""},
    };
}

} // namespace

TEST(ZMStoredPathTest, ConvertsBetweenTheStoredAndTheAbsoluteForm)
{
    ASSERT_NE(QDir::homePath(), "/");
    for (const PathCase &c : pathCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZMStoredPath::filePath(c.stored), c.file);
        EXPECT_EQ(ZMStoredPath::storedPath(c.file), c.stored);
        // Each way and back gives the path it started from.
        EXPECT_EQ(ZMStoredPath::storedPath(ZMStoredPath::filePath(c.stored)), c.stored);
        EXPECT_EQ(ZMStoredPath::filePath(ZMStoredPath::storedPath(c.file)), c.file);
    }
    EXPECT_TRUE(ZMStoredPath::filePath(QString()).isEmpty());
    EXPECT_TRUE(ZMStoredPath::storedPath(QString()).isEmpty());
}

TEST(ZMStoredPathTest, PhotoFilesAreAbsoluteAndTheStoredValuesStayAsWritten)
{
    ModelFixture model;
    const QString home = QDir::homePath();
    for (const PathCase &c : pathCases()) {
        SCOPED_TRACE(c.what);
        Image *image = Image::insertInManagedObjectContext(model.context.get());
        image->setMasterPath(c.stored);
        image->setAlternateMasterPath(c.stored);
        image->setPreviewPath(c.stored);
        EXPECT_EQ(ZMStoredPath::masterFilePath(image), c.file);
        EXPECT_EQ(ZMStoredPath::alternateMasterFilePath(image), c.file);
        EXPECT_EQ(ZMStoredPath::previewFilePath(image), c.file);
        EXPECT_EQ(image->masterPath(), c.stored);
    }
    // A project written with absolute paths under home keeps them as they are.
    Image *absolute = Image::insertInManagedObjectContext(model.context.get());
    absolute->setMasterPath(home + "/Pictures/IMG_6.CR2");
    EXPECT_EQ(ZMStoredPath::masterFilePath(absolute), home + "/Pictures/IMG_6.CR2");
    EXPECT_EQ(absolute->masterPath(), home + "/Pictures/IMG_6.CR2");

    // The photo's image file is the master when the preview is not an image.
    Image *raw = Image::insertInManagedObjectContext(model.context.get());
    raw->setMasterPath("~/Pictures/IMG_7.CR2");
    EXPECT_EQ(raw->imagePath(), home + "/Pictures/IMG_7.CR2");
}
