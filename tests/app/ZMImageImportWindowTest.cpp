// The import from a project window: the master pane's loader begins the real sheet once the
// import is installed, and the photos arrive in the project's list.
#include "ImportTestSupport.h"

#include "app/ZMDocumentController.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "import/ZMImageImportSheetViewController.h"
#include "model/ZMDocument.h"
#include "platform/store/ArrayController.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMUserDefaults.h"

using namespace zmimporttest;

TEST(ZMImageImportWindow, MasterPaneLoadsPhotosIntoTheProject)
{
    // The import runs with the program's factory settings ("folderScanDepth", "iiUseMeCard" ...).
    ZMUserDefaults::initialize();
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
    ASSERT_TRUE(waitFor([&] { return ZMProjectWindow::attachedSheet(window) != nullptr; }));
    // The camera set-up page is not installed: the import ends after the timestamps.
    ASSERT_TRUE(waitFor([&] { return ZMProjectWindow::attachedSheet(window) == nullptr; }, 60000));
    const QList<Image *> photos = document->managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName()));
    EXPECT_EQ(photos.size(), 5);
    zmsheettest::settle(300);
    zmsheettest::saveScreenshot(window, QStringLiteral("import-photo-list"));

    // The Photo menu's reload: enabled with a selection; the selected photo gets its file's values
    // back, the others keep theirs.
    ZMMainMenu *menu = ZMMainMenu::menuOf(window);
    ASSERT_TRUE(menu);
    QAction *reload = menu->action(QStringLiteral("reloadMetadata"));
    ASSERT_TRUE(reload);
    ArrayController *list = windowController->imagesArrayController();
    list->setSelectedObjects({});
    EXPECT_FALSE(menu->validate(reload));
    for (Image *photo : photos)
        photo->setLabel(QStringLiteral("typed in"));
    list->setSelectedObjects({photos.first()});
    ASSERT_TRUE(menu->validate(reload));
    reload->trigger();
    ASSERT_TRUE(waitFor([&] { return ZMProjectWindow::attachedSheet(window) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return ZMProjectWindow::attachedSheet(window) == nullptr; }, 60000));
    for (Image *photo : photos)
        EXPECT_EQ(photo->label() == QStringLiteral("typed in"), photo != photos.first()) << photo->name().toStdString();

    // Leave no maker behind for other tests.
    ZMImportSheetFactory::setImageImportSheetMaker({});
    ZMFeatureSheetFactory::setSheetMaker("reloadMetadataAction", {});
}
