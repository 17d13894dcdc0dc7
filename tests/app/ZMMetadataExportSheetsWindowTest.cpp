// The metadata export from a project window: the toolbar action is enabled once the export's sheet
// makers are installed and a photo is listed, and its sheet writes the photo's file.
#include "MetadataExportFixture.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "app/ZMMainWindowController.h"
#include "export/ZMExportSheetMakers.h"
#include "export/ZMMetadataExportSheetViewController.h"
#include "model/ZMDocument.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMResponder.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>

using namespace zmsheettest;

using MetadataExportSheetTest = MetadataExportTest;

TEST_F(MetadataExportSheetTest, ToolbarActionOfAProjectWindowWritesFiles)
{
    // With eeSelectedImagesOnly off the photo needs no selection: the test selects nothing and
    // still expects one image on the page. Only coordinates are enabled for writing.
    DefaultsScope defaults({{"eeSelectedImagesOnly", false}, {"eeImagesFilter", 0}, {"eeImageFileHandling", 0},
                            {"eeCreateCopies", false}, {"eeJPEGSidecarHandling", 2},
                            {"eeProperties7", QVariantList{QVariantMap{{"key", "coordinates"}, {"enabled", true}}}}});
    // The makers are static and outlive a test, so one left by an earlier test in this process is
    // cleared before the first check.
    ZMFeatureSheetFactory::setSheetMaker("exifExportAction", {});
    auto document = std::make_unique<ZMDocument>();
    Error error;
    ASSERT_TRUE(document->initWithType(ZMDocument::TypeIdentifier, &error));
    QPointer<ZMMainWindowController> controller = new ZMMainWindowController(document.get());
    controller->showWindow();
    QAction item;
    item.setProperty("action", QByteArray("exifExportAction"));
    // Looks the target up afresh at each call, because the answer has to change as the maker and
    // then the photo arrive. Finding no target counts as disabled.
    auto enabled = [&] {
        QObject *target = ZMResponder::targetForAction("exifExportAction", controller->window(), &item);
        return target && ZMResponder::validateItem(target, &item, {"validateToolbarItem", "validateUserInterfaceItem"});
    };
    EXPECT_FALSE(enabled()); // no maker, no photo
    ZMExportSheetMakers::install();
    EXPECT_FALSE(enabled()); // no photo listed

    const QString path = sample("Canon.jpg");
    Image *image = document->managedObjectContext()->insert<Image>();
    image->setMasterPath(path);
    image->setName(QStringLiteral("Canon.jpg"));
    // A negative latitude makes the read-back below check the sign as well as the digits.
    image->setLatitude(-33.8688);
    image->setLongitude(151.2093);
    settle(200);
    EXPECT_TRUE(enabled());
    EXPECT_TRUE(ZMResponder::sendAction("exifExportAction", controller->window(), &item));
    ZMNavigationSheetController *sheet = nullptr;
    // sendAction() returns only a bool, so the sheet is searched for among the top-level windows.
    // The wait also requires a visible page, because that page is used next.
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(w)))
                sheet = c;
        return sheet && sheet->topSheetViewController() && sheet->topSheetViewController()->isVisible();
    }));
    auto *page = qobject_cast<ZMMetadataExportSheetViewController *>(sheet->topSheetViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->images().size(), 1);
    // Closing deletes the controller and would leave `sheet` dangling. The QPointer turns null
    // instead, which serves as the sign that the export has ended.
    QPointer<ZMNavigationSheetController> alive(sheet);
    page->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    ASSERT_TRUE(waitFor([&] { return alive.isNull(); }, 60000));
    // GPS coordinates are stored as rationals, hence a tolerance: 1e-7 degrees is about one
    // centimetre of latitude.
    EXPECT_NEAR(readBack(path).value("Composite:GPSLatitude").toDouble(), -33.8688, 1e-7);
    EXPECT_FALSE(image->coordinatesNeedExportValue());
    // The window controller goes first, while the document it was built on is still alive.
    delete controller.data();
}
