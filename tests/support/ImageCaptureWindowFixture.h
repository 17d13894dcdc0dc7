#pragma once
// The camera import window offscreen with fake cameras: a fake device source, recorded alerts, a
// recording photo import page, a download folder, and the window itself. The application the
// window lists the open projects of and opens new ones in comes from the test (startServices /
// stopServices): a stand-in, or the real application.

#include "media/ZMImageCaptureWindowController.h"
#include "platform/DeviceAutolaunch.h"
#include "platform/DeviceBrowser.h"
#include "platform/UserDefaults.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMSheetViewController.h"

#include "FakeCameraDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace zmtest {

// A stand-in for the photo import sheet's page: it records the paths it was given.
class RecordingImportPage : public ZMSheetViewController, public ZMImageImportSheet
{
public:
    static inline QList<QStringList> received;
    void setFileAndFolderPaths(const QStringList &paths) override { received << paths; }
    void setMediaBrowserObjects(const QVariantList &) override {}
    void setPhotosPasteboardObjects(const QVariantList &) override {}
    bool foundTrackLogFiles() const override { return false; }
};

// The files of the fake cameras.
namespace camera {

inline QDateTime day(int d, int hour = 12) { return QDateTime(QDate(2024, 5, d), QTime(hour, 0), Qt::UTC); }

inline QByteArray jpegBytes() { return fileBytes(testDataPath("photos/Canon.jpg")); }

// `count` photos named by `pattern`, over three days.
inline QList<FakeCameraDevice::File> photos(int count, const QString &pattern = QStringLiteral("IMG_%1.JPG"))
{
    QList<FakeCameraDevice::File> files;
    for (int i = 1; i <= count; ++i)
        files.append({pattern.arg(i, 4, 10, QLatin1Char('0')), jpegBytes() + QByteArray::number(i), day(1 + i % 3, i % 24), {}});
    return files;
}

} // namespace camera

class ImageCaptureWindowFixture : public ::testing::Test
{
protected:
    // Sets up the application's services before the window is made.
    virtual void startServices() = 0;
    // Closes what the services opened, after the window went.
    virtual void stopServices() = 0;

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        DeviceAutolaunch::setBackendForTesting([] { return QString(); }, [](const QString &) { return true; }, [] { return false; });
        DeviceBrowser::setSourceFactoryForTesting([this](QObject *parent) {
            m_source = new FakeDeviceSource(parent);
            return QList<DeviceSource *>{m_source};
        });
        ZMImageCaptureWindowController::setAlertPresenterForTesting([this](const ZMImageCaptureWindowController::Alert &alert, auto done) {
            m_alerts << alert;
            done(m_answer);
        });
        RecordingImportPage::received.clear();
        startServices();
        ZMImportSheetFactory::setImageImportSheetMaker([] { return new RecordingImportPage; });
        UserDefaults *defaults = UserDefaults::standard();
        defaults->setValue(ZMImageCaptureWindowController::FoldersKey, QVariantList{m_folder.path()});
        defaults->setValue(ZMImageCaptureWindowController::SelectedFolderKey, m_folder.path());
        defaults->setValue(ZMImageCaptureWindowController::DocumentPreferenceKey, 1); // None
        defaults->setValue(ZMImageCaptureWindowController::CreateSubfoldersKey, false);
        defaults->setValue(ZMImageCaptureWindowController::DeleteAfterDownloadKey, false);
        defaults->setValue(ZMImageCaptureWindowController::AutoShowCameraWindowKey, false);
        m_controller = std::make_unique<ZMImageCaptureWindowController>();
        QCoreApplication::processEvents();
        m_controller->window();
    }

    void TearDown() override
    {
        m_controller.reset();
        stopServices();
        DeviceBrowser::setSourceFactoryForTesting({});
        DeviceAutolaunch::setBackendForTesting({}, {}, {});
        ZMImageCaptureWindowController::setAlertPresenterForTesting({});
        ZMImportSheetFactory::setImageImportSheetMaker({});
    }

    FakeCameraDevice *connectCamera(const QList<FakeCameraDevice::File> &files, const QString &name = QStringLiteral("Fake Camera"))
    {
        auto *camera = new FakeCameraDevice(name, files);
        m_source->addDevice(camera);
        m_controller->selectCamera(camera);
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_controller->mediaFiles().size() == files.size(); }, 10000));
        return camera;
    }

    // Downloads everything and waits until the download is over.
    void downloadAll()
    {
        m_controller->downloadAll();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_controller->downloadRequest(); }, 20000));
    }

    // Downloads a photo whose name the folder has already into a new project: it is saved under a
    // name of its own, the old file stays as it was, and the new one goes to the photo import.
    void downloadATakenNameIntoANewProject()
    {
        ASSERT_TRUE(writeFileBytes(m_folder.filePath("IMG_0001.JPG"), "old"));
        connectCamera(camera::photos(1));
        m_controller->selectDocumentEntry(0); // New Project
        downloadAll();
        EXPECT_EQ(files(), (QStringList{"IMG_0001-1.JPG", "IMG_0001.JPG"}));
        EXPECT_EQ(fileBytes(m_folder.filePath("IMG_0001.JPG")), "old");
        ASSERT_TRUE(QTest::qWaitFor([] { return !RecordingImportPage::received.isEmpty(); }, kEventWaitMs));
        EXPECT_EQ(RecordingImportPage::received.first(), QStringList{m_folder.filePath("IMG_0001-1.JPG")});
    }

    QStringList files(const QString &relative = {}) const
    {
        return QDir(m_folder.filePath(relative)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_folder;
    FakeDeviceSource *m_source = nullptr;
    std::unique_ptr<ZMImageCaptureWindowController> m_controller;
    QList<ZMImageCaptureWindowController::Alert> m_alerts;
    int m_answer = 0;
};

} // namespace zmtest
