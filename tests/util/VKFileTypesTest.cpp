// Content types of files.
#include "util/VKFileTypes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(VKFileTypes, TypesOfFiles)
{
    QTemporaryDir dir;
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
        f.close();
        const QMimeType type = vk_UTTypeForFileAtPath(f.fileName());
        ASSERT_TRUE(type.isValid());
        EXPECT_EQ(vk_isImageType(type), c.image) << type.name().toStdString();
        EXPECT_EQ(vk_isMovieType(type), c.movie) << type.name().toStdString();
    }
    EXPECT_FALSE(vk_UTTypeForFileAtPath(dir.filePath("missing.jpg")).isValid());
    EXPECT_FALSE(vk_UTTypeForFileAtPath(QString()).isValid());
    EXPECT_EQ(vk_UTTypeForFileAtPath(dir.path()).name(), "inode/directory");
    EXPECT_TRUE(vk_typeConformsTo(vk_UTTypeForFileAtPath(dir.filePath("photo.jpg")), "image/jpeg"));
}
