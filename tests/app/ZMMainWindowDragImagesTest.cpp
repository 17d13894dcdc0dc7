// The project window's drag images (cache, one rendering per photo and preview version, the
// immediate fallback) and its preview panel (Quick Look and the slideshow).

#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/OperationQueue.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/PreviewPanel.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

// The fixture both tests share. The document exists from construction, while the window appears
// only on open(), so photos can be inserted before the controller is built. Tear-down order
// matters and is kept in the destructor.
struct Project
{
    std::unique_ptr<ZMDocument> document = std::make_unique<ZMDocument>();
    QPointer<ZMMainWindowController> controller;

    Project()
    {
        Error error;
        EXPECT_TRUE(document->initWithType(ZMDocument::TypeIdentifier, &error));
    }
    ZMMainWindowController *open()
    {
        controller = new ZMMainWindowController(document.get());
        return controller;
    }
    // The rendering queue comes from a static accessor and outlives the fixture, so it is drained
    // first: a rendering still running must not meet a deleted controller or photo. The controller
    // goes next because it was built on the document. If open() was never called the QPointer is
    // null, and deleting null does nothing.
    ~Project()
    {
        ZMMainWindowController::dragImageGenerationQueue()->waitUntilAllOperationsAreFinished();
        delete controller.data();
        document.reset();
    }
    Image *photo(const QString &sample)
    {
        Image *image = Image::insertInManagedObjectContext(document->managedObjectContext());
        // One sample file serves as both master and preview, so a rendering finds a real picture
        // whichever path it reads.
        image->setMasterPath(zmtest::testDataPath("photos/" + sample));
        image->setPreviewPath(zmtest::testDataPath("photos/" + sample));
        image->setName(sample);
        return image;
    }
};

} // namespace

TEST(ZMMainWindowDragImagesTest, TwoRequestsQueueOneRenderingAndAnUncachedDragStillGetsAnImage)
{
    Project project;
    Image *photo = project.photo("Canon.jpg");
    project.open();
    OperationQueue *queue = ZMMainWindowController::dragImageGenerationQueue();
    EXPECT_EQ(queue->name(), "Drag Image Generation");
    // With the queue held, no rendering can finish between the two requests, so a count of 1
    // proves the second was merged with the first and not merely queued after it ended.
    queue->setSuspended(true);
    project.controller->cacheDragImageForImage(photo);
    project.controller->cacheDragImageForImage(photo);
    EXPECT_EQ(project.controller->pendingDragImageCount(), 1);
    // A drag now takes neither the pending rendering nor waits for it.
    const QImage immediate = project.controller->dragImageForImage(photo, false);
    EXPECT_FALSE(immediate.isNull());
    EXPECT_LE(std::max(immediate.width(), immediate.height()), ZMMainWindowController::DragImageSize);
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(project.controller->pendingDragImageCount(), 0);
    EXPECT_FALSE(project.controller->_dragImageForImage(photo, ZMMainWindowController::DragImageSize, false).isNull());

    // A new preview version renders again under its new key.
    photo->setPreviewImageVersion(photo->previewImageVersion() + 1);
    // The miss shows that the old rendering is not served for the new version. No explicit cache
    // request follows, yet the next lookup succeeds, so the rendering must already be queued by
    // the time the wait below starts.
    EXPECT_TRUE(project.controller->_dragImageForImage(photo, ZMMainWindowController::DragImageSize, false).isNull());
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(project.controller->_dragImageForImage(photo, ZMMainWindowController::DragImageSize, false).isNull());
}

TEST(ZMMainWindowDragImagesTest, QuickLookShowsTheSelectedPhotosAndClosesOnTheSecondPress)
{
    Project project;
    QList<ManagedObject *> photos{project.photo("Canon.jpg"), project.photo("Nikon.jpg"), project.photo("Sony.jpg")};
    project.open();
    project.controller->imagesArrayController()->setSelectedObjects(photos);
    project.controller->quickLookImages(nullptr);
    PreviewPanel *panel = PreviewPanel::sharedPreviewPanel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->items().size(), 3);
    // Three items have the indexes 0 to 2, so 3 is the first one past the end.
    panel->setCurrentIndex(3); // out of range: nothing
    EXPECT_EQ(panel->currentIndex(), 0);
    // The picture may arrive after the panel opens, so the event loop runs for up to ten seconds
    // until there is one to save.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->currentImage().isNull(); }, 10000));
    panel->grab().save(zmtest::screenshotPath(QStringLiteral("preview-panel.png")));
    project.controller->quickLookImages(nullptr);
    EXPECT_FALSE(panel->isVisible());

    // The slideshow is the panel full screen; asked again while full screen, it closes.
    project.controller->slideshowImages(nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isInFullScreenMode());
    project.controller->slideshowImages(nullptr);
    EXPECT_FALSE(panel->isVisible());
    // Quick Look uses the same shared panel, so closing has to drop the full screen state as well
    // as hide it.
    EXPECT_FALSE(panel->isInFullScreenMode());
}
