// Files written through a QSaveFile on a full disk: the writer says it failed and the file that
// was there before is left whole (Qt's commit() alone would put an empty file in its place).
#include "TestSupport.h"
#include "TmpfsMount.h"

#include "imaging/ZMImageFiles.h"
#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "tracks/ZMGPSPoint.h"
#include "tracks/ZMGPXWriter.h"
#include "util/VKXMLDocument.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Writer
{
    const char *name;
    // Writes about 40 KB (more than the full volume takes) to the path; false with a reason.
    std::function<bool(const QString &path, QString *reason)> write;
};

const QString kLongText = QString(40000, QLatin1Char('a'));

const Writer kWriters[] = {
    {"property list (the settings file)",
     [](const QString &path, QString *reason) {
         Error error;
         const bool ok = PropertyList::writeFile(path, QVariantMap{{"key", kLongText}}, PropertyListFormat::XML, &error);
         *reason = error.description();
         return ok;
     }},
    {"XML document",
     [](const QString &path, QString *reason) {
         auto document = VKXMLDocument::parse(QStringLiteral("<root>%1</root>").arg(kLongText));
         Error error;
         const bool ok = document && document->writeToFile(path, &error);
         *reason = error.description();
         return ok;
     }},
    {"GPX writer",
     [](const QString &path, QString *reason) {
         ZMGPXWriter writer(path);
         writer.addTrackLog(QStringLiteral("Day"));
         ZMGPSPoint point;
         point.latitude = 47.5;
         point.longitude = 8.25;
         point.name = kLongText;
         writer.addTrackPoint(point);
         return writer.finalize(reason);
     }},
    {"JPEG",
     [](const QString &path, QString *reason) {
         QImage image(400, 400, QImage::Format_RGB32);
         for (int y = 0; y < image.height(); ++y)
             for (int x = 0; x < image.width(); ++x)
                 image.setPixel(x, y, qRgb((x * 37) & 0xff, (y * 91) & 0xff, (x * y) & 0xff));
         Error error;
         const bool ok = vk_writeJPEG(image, 1.0, path, &error);
         *reason = error.description();
         return ok;
     }},
};

} // namespace

TEST(FullDiskSave, FailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    TmpfsMount volume(dir.filePath(QStringLiteral("full")), "size=64k");
    if (!volume.mounted)
        GTEST_SKIP() << "tmpfs mount refused: " << volume.reason.toStdString();
    QStringList paths;
    for (size_t i = 0; i < std::size(kWriters); ++i) {
        paths.append(volume.path + QStringLiteral("/%1.old").arg(i));
        ASSERT_TRUE(zmtest::writeFileBytes(paths.last(), "old"));
    }
    volume.fill();
    for (size_t i = 0; i < std::size(kWriters); ++i) {
        SCOPED_TRACE(kWriters[i].name);
        QString reason;
        EXPECT_FALSE(kWriters[i].write(paths[int(i)], &reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(zmtest::fileBytes(paths[int(i)]), QByteArray("old"));
    }
}

TEST(FullDiskSave, WritesWhenThereIsRoom)
{
    QTemporaryDir dir;
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const QString path = dir.filePath(QString::fromLatin1(writer.name));
        ASSERT_TRUE(zmtest::writeFileBytes(path, "old"));
        QString reason;
        EXPECT_TRUE(writer.write(path, &reason)) << reason.toStdString();
        EXPECT_GT(zmtest::fileBytes(path).size(), 1000);
    }
}
