/*
 * A test copies a sample photo into a temporary folder, puts an Image on that path, runs one
 * export operation on its own thread and then inspects the files left on disk. Results come back
 * two ways: the operation reports to the recorder, and a separate exiftool process reads the
 * written tags. The recorder keeps its counts across runs until it is cleared, so one test can
 * export several times.
 */
#pragma once
// Shared pieces of the metadata export tests: a project with photos on copies of the sample files,
// a recording delegate, an independent ExifTool read-back and byte checks of the image data.

#include "TestSupport.h"
#include "TmpfsMount.h"
#include "tests/model/ModelFixture.h"

#include "export/ZMImageMetadataExportOperation.h"
#include "imaging/ZMExifToolPool.h"
#include "model/Image.h"
#include "util/ZMToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The lock guards callbacks that may come from other threads. The fields themselves are read
// without it, so look at them once the operation has ended.
struct RecordingDelegate : ZMImageExportDelegate
{
    QMutex lock;
    QStringList messages;
    QStringList details;
    int completed = 0;

    // Both lists grow under one lock, so the same index in `messages` and `details` belongs to the
    // same error.
    void registerErrorWithMessage(const QString &message, const QString &detail) override
    {
        QMutexLocker l(&lock);
        messages.append(message);
        details.append(detail);
    }
    void imageOperationDidComplete(ZMImageExportOperation *, const QVariantMap &) override
    {
        QMutexLocker l(&lock);
        ++completed;
    }
    void clear()
    {
        QMutexLocker l(&lock);
        messages.clear();
        details.clear();
        completed = 0;
    }
};

class MetadataExportTest : public ::testing::Test
{
protected:
    ModelFixture model;
    // Removed with its contents when the fixture goes; googletest makes a new fixture for each
    // test, so no copy carries over.
    QTemporaryDir dir;
    RecordingDelegate recorder;

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
            GTEST_SKIP() << "exiftool is not installed";
    }

    // A copy of a sample photo in the test folder (writable).
    QString sample(const char *name, const QString &as = {}, const QString &folder = {})
    {
        const QString target = (folder.isEmpty() ? dir.path() : folder) + QLatin1Char('/')
                               + (as.isEmpty() ? QString::fromLatin1(name) : as);
        // QFile::copy refuses to overwrite, so a copy from an earlier call has to go first.
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(zmtest::testDataPath(QStringLiteral("photos/") + QLatin1String(name)), target));
        // The copy takes over the sample's permissions, and a read-only sample would otherwise
        // give a file the export can't write.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        return target;
    }

    Image *photo(const QString &masterPath)
    {
        Image *image = Image::insertInManagedObjectContext(model.context.get());
        image->setMasterPath(masterPath);
        image->setName(QFileInfo(masterPath).fileName());
        return image;
    }

    // A photo with a value in every group.
    Image *fullPhoto(const QString &masterPath)
    {
        Image *image = photo(masterPath);
        // Negative latitude and altitude exercise the south and below-sea-level cases, where Exif
        // stores the sign apart from the number.
        image->setLatitude(-33.8688);
        image->setLongitude(151.2093);
        image->setAltitude(-12.5);
        image->setTimestamp(QDateTime(QDate(2024, 3, 9), QTime(6, 7, 8, 456), Qt::UTC));
        image->setLabel(QStringLiteral("Opera House"));
        // Mixes non-ASCII text with characters that XML must escape.
        image->setLongLabel(QStringLiteral("Zürich & 東京 <test>"));
        image->setProvince(QStringLiteral("NSW"));
        image->setCity(QStringLiteral("Sydney"));
        image->setCountry(QStringLiteral("Australia"));
        image->setKeywordStrings({QStringLiteral("Beach"), QStringLiteral("Sunset")});
        return image;
    }

    static ZMMetadataExportSettings settings(bool preferred = false)
    {
        ZMMetadataExportSettings s;
        s.propertyKeys = {"coordinates", "altitude", "timestamp", "label", "longLabel", "place", "keywords"};
        // Half-hour offset: 06:07:08 UTC from fullPhoto() is 11:37:08 there, so a time written in
        // the wrong zone shows.
        s.timeZone = vk_timeZoneWithName(QStringLiteral("Asia/Kolkata"));
        s.writeToPreferredGroup = preferred;
        s.imageHandling = 1;
        s.rawSidecarHandling = 1;
        s.jpegSidecarHandling = 2;
        s.videoSidecarHandling = 1;
        s.dateHandling = 1;
        return s;
    }

    // Runs one operation on this thread; true when it reported completion.
    bool run(Image *image, const ZMMetadataExportSettings &s)
    {
        // Compares with the count before the start, so earlier runs don't matter: 2 going to 3 is
        // true, staying at 2 is false. Completion must be reported before start() returns.
        const int before = recorder.completed;
        auto operation = std::make_shared<ZMImageMetadataExportOperation>(image, s, &recorder);
        operation->start();
        return recorder.completed > before;
    }

    // "exiftool -j -a -G1 -n" of the file: group:tag -> value.
    static QVariantMap readBack(const QString &path)
    {
        QProcess process;
        process.start(QStringLiteral("exiftool"), {"-j", "-a", "-G1", "-n", "-api", "struct=0", path});
        process.waitForFinished(60000);
        const QJsonArray array = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
        // ExifTool prints an array with one object per file. A failed run or unreadable output
        // gives an empty map, so a check that a tag is absent should also check that another is
        // present.
        return array.isEmpty() ? QVariantMap() : array.first().toObject().toVariantMap();
    }

    // One binary value ("-b -TAG") of the file.
    static QByteArray binaryTag(const QString &path, const QString &tag)
    {
        QProcess process;
        process.start(QStringLiteral("exiftool"), {"-b", QStringLiteral("-") + tag, path});
        process.waitForFinished(60000);
        // Empty both when the tag is missing and when the tool fails.
        return process.readAllStandardOutput();
    }

    // The JPEG's compressed image data: from the first start-of-scan marker to the end.
    static QByteArray jpegScanData(const QByteArray &bytes)
    {
        // A plain byte search; without the marker the result is empty, so two such inputs would
        // compare equal.
        const qsizetype at = bytes.indexOf(QByteArray("\xFF\xDA", 2));
        return at < 0 ? QByteArray() : bytes.mid(at);
    }

    static QStringList leftovers(const QString &folder)
    {
        QStringList found;
        // Hidden files count too, but subfolders are not searched.
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            if (name.endsWith(QLatin1String("_exiftool_tmp")) || name.endsWith(QLatin1String("_original")))
                found.append(name);
        return found;
    }
};
