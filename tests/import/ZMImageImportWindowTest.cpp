// The import from a project window: the master pane's loader begins the real sheet once the
// import is installed, and the photos arrive in the project's list.
#include "ImportTestSupport.h"

#include "import/ZMImageImportSheetViewController.h"
#include "model/ZMDocument.h"
#include "shell/ZMDocumentController.h"
#include "shell/ZMMainViewController.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMMasterViewController.h"

using namespace zmimporttest;

TEST(ZMImageImportWindow, MasterPaneLoadsPhotosIntoTheProject)
{
    HomeScope home;
    for (const char *name : {"Apple.jpg", "GPS.jpg", "Canon.jpg", "CanonRaw.cr2", "XMP.jpg", "XMP.xmp"})
        home.copySample(QString::fromLatin1(name), QStringLiteral("Pictures/Trip/") + QString::fromLatin1(name));

    ZMImportSheetFactory::setImageImportSheetMaker({});
    EXPECT_FALSE(ZMMasterViewController::canLoadImages());
    ZMImageImportSheetViewController::install();
    EXPECT_TRUE(ZMMasterViewController::canLoadImages());
    EXPECT_TRUE(ZMMasterViewController::validateAction("imageImportAction"));

    ZMMainWindowController::installAsDocumentWindowFactory();
    ZMDocumentController controller;
    ZMDocument *document = controller.openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(document);
    ZMMainWindowController *windowController = ZMDocumentController::windowControllerOf(document);
    ASSERT_TRUE(windowController);
    QWidget *window = ZMDocumentController::windowOf(document);
    window->resize(1100, 720);
    window->show();
    ZMMasterViewController *master = windowController->mainViewController()->masterViewController();
    ASSERT_TRUE(master);

    master->loadImagesFromPaths({home.path(QStringLiteral("Pictures/Trip"))});
    ASSERT_TRUE(waitFor([&] { return ZMMasterViewController::attachedSheet(window) != nullptr; }));
    // The camera set-up page is not installed: the import ends after the timestamps.
    ASSERT_TRUE(waitFor([&] { return ZMMasterViewController::attachedSheet(window) == nullptr; }, 60000));
    const QList<Image *> photos = document->managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName()));
    EXPECT_EQ(photos.size(), 5);
    zmsheettest::settle(300);
    zmsheettest::saveScreenshot(window, QStringLiteral("import-photo-list"));
    // Leave no maker behind for other tests.
    ZMImportSheetFactory::setImageImportSheetMaker({});
}
