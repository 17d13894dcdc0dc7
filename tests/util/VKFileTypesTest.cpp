// Content types of files.
#include "util/VKFileTypes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Checks how files are classified by MIME type and how folder listings are filtered with such
// types. Each test builds its own temporary folder.
TEST(VKFileTypes, TypesOfFiles)
{
    QTemporaryDir dir;
    // The movie entries hold only zero bytes, so their type has to come from the file name.
    const struct
    {
        const char *name;
        QByteArray content;
        bool image, movie;
    } cases[] = {
        {"photo.jpg", QByteArray("\xff\xd8\xff\xe0", 4), true, false},
        {"photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8), true, false},
        {"clip.mov", QByteArray(16, '\0'), false, true},
        {"clip.mp4", QByteArray(16, '\0'), false, true},
        {"track.gpx", "<gpx/>", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(dir.filePath(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        // Closing writes out the buffered bytes, so the lookup by path finds the content on disk.
        f.close();
        const QMimeType type = vk_UTTypeForFileAtPath(f.fileName());
        ASSERT_TRUE(type.isValid());
        EXPECT_EQ(vk_isImageType(type), c.image) << type.name().toStdString();
        EXPECT_EQ(vk_isMovieType(type), c.movie) << type.name().toStdString();
    }
    // The suffix alone would suggest a JPEG, but a file that does not exist gets no valid type.
    EXPECT_FALSE(vk_UTTypeForFileAtPath(dir.filePath("missing.jpg")).isValid());
    EXPECT_FALSE(vk_UTTypeForFileAtPath(QString()).isValid());
    EXPECT_EQ(vk_UTTypeForFileAtPath(dir.path()).name(), "inode/directory");
    EXPECT_TRUE(vk_typeConformsTo(vk_UTTypeForFileAtPath(dir.filePath("photo.jpg")), "image/jpeg"));
}

TEST(VKFileTypes, TypedDirectoryContents)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("sub");
    // The files stay empty, so the images among them can be told only by their suffix.
    for (const char *name : {"a.jpg", "b.txt", "sub/c.png"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Both flags change together between the two calls, so the test shows their joint effect:
    // names from the top folder only, or full paths including subfolders.
    auto shallow = vk_directoryContentsAtPath(dir.path(), {"image/*"}, false, false);
    ASSERT_TRUE(shallow);
    EXPECT_EQ(*shallow, QStringList{"a.jpg"});
    auto deep = vk_directoryContentsAtPath(dir.path(), {"image/*"}, true, true);
    // Stops the test before an empty result is dereferenced.
    ASSERT_TRUE(deep);
    deep->sort();
    EXPECT_EQ(*deep, QStringList({dir.filePath("a.jpg"), dir.filePath("sub/c.png")}));
    Error error;
    EXPECT_FALSE(vk_directoryContentsAtPath(dir.filePath("missing"), {"image/*"}, true, true, &error));
    EXPECT_EQ(error.code(), 260);
}
