// The window's track-geocoding command: enabled only once the geotagging sheets are installed, and
// then opening the real track-geocoding sheet on the project window.
#include "TrackGeocodeSheetFixture.h"

#include "app/ZMMainWindowController.h"
#include "geotag/ZMGeotagSheets.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "ui/ZMGeotagSheetFactory.h"

#include <QDialog>

using namespace geotagtest;
using namespace trackgeocodetest;

TEST_F(TrackGeocodeSheetTest, WindowCommandsOpenTheirSheetsOnlyWithAMaker)
{
    // The command works on listed photos with track logs to match them to.
    project.photo(QStringLiteral("A.jpg"), minutes(5));
    project.track(0, 10);
    ZMMainWindowController controller(&project.document);
    controller.showWindow();
    settle();
    QObject item;
    item.setProperty("action", QByteArray("trackLogGeocodeAction"));
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TrackGeocode, {});
    EXPECT_FALSE(controller.validateUserInterfaceItem(&item));

    ZMGeotagSheets::install();
    EXPECT_TRUE(controller.validateUserInterfaceItem(&item));
    controller.trackLogGeocodeAction(nullptr);
    QDialog *sheetWindow = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QDialog *dialog : controller.window()->findChildren<QDialog *>())
            if (dialog->isVisible())
                sheetWindow = dialog;
        return sheetWindow != nullptr;
    }));
    auto *sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(sheetWindow));
    ASSERT_TRUE(sheet);
    auto *page = qobject_cast<ZMTrackGeocodeSheetViewController *>(sheet->topSheetViewController());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isSetUpMode());
    page->cancel();
    settle();
}
