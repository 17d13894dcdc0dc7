// The save dialog of the Google Earth export: it offers the caption as the file's name, in the
// folder last chosen for the same kind of export. Before, it offered no name and started in the
// program's working folder.
#include "TestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "earth/ZMGoogleEarthExportSheetViewController.h"
#include "export/ZMExportSavePanel.h"
#include "model/Image.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zmsheettest;

// Checks which path the export hands to the save dialog for a KMZ file and for a folder. Each case
// stores a remembered folder, shows the export page in a sheet, sets destination and caption and
// confirms. A replacement chooser records the proposed path and answers as if the user had
// cancelled, so the page stays open and is closed before the next case begins.
TEST(EarthSaveDialogTest, TheCaptionIsOfferedAsTheNameInTheRememberedFolder)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    Project project;
    // Two separate folders, so that a path shows which kind of export its folder was remembered
    // for.
    QTemporaryDir kmzFolder, folderFolder;
    Image *image = project.model.context->insert<Image>();
    image->setName(QStringLiteral("GPS.jpg"));
    image->setLatitude(46.5);
    image->setLongitude(7.9);
    const struct
    {
        const char *name;
        int destination;
        QString caption;
        QString folder;   // remembered for this kind of export
        // For .hidden/trip:1 the leading dot is dropped and the slash and colon become dashes,
        // which gives hidden-trip-1.kmz. A folder export proposes the bare caption, without an
        // extension.
        QString proposed; // the dialog's proposal
    } cases[] = {
        {"KMZ", ZMGoogleEarthExportSheetViewController::DestinationKMZ, QStringLiteral("Alps 2024"), kmzFolder.path(),
         QDir(kmzFolder.path()).filePath(QStringLiteral("Alps 2024.kmz"))},
        {"KMZ, a caption that is no file name", ZMGoogleEarthExportSheetViewController::DestinationKMZ,
         QStringLiteral(".hidden/trip:1"), kmzFolder.path(), QDir(kmzFolder.path()).filePath(QStringLiteral("hidden-trip-1.kmz"))},
        {"folder", ZMGoogleEarthExportSheetViewController::DestinationFolder, QStringLiteral("Alps 2024"), folderFolder.path(),
         QDir(folderFolder.path()).filePath(QStringLiteral("Alps 2024"))},
    };
    for (const auto &c : cases) {
        // The remembered folder has its own key for each kind of export: kmz for the file, a null
        // string for the folder. The values are in place before the page is created.
        DefaultsScope defaults({{"geeDestination", c.destination},
                                {"geeTemplatePath", "$APP_BUNDLE/KML Templates/Thumbnails"},
                                {ZMExportSavePanel::folderKey(c.destination == ZMGoogleEarthExportSheetViewController::DestinationKMZ
                                                                  ? QStringLiteral("kmz")
                                                                  : QString()),
                                 c.folder}});
        QString proposed;
        int asked = 0;
        // Takes the place of the real dialog, which would wait for a user. It writes into proposed
        // and asked, which belong to this pass of the loop.
        ZMExportSavePanel::setProposingChooser([&](QWidget *, const QStringList &, const QString &path, std::function<void(QString)> done) {
            ++asked;
            proposed = path;
            done(QString()); // cancelled: the settings stay
        });
        auto *page = new ZMGoogleEarthExportSheetViewController;
        page->setImagesProvider([&](bool) { return QList<Image *>{image}; });
        QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page);
        sheet->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
        ASSERT_TRUE(waitFor([&] { return page->isVisible(); })) << c.name;
        page->setDestination(c.destination);
        page->setRootCaption(c.caption);
        page->okSheet();
        // Confirming may reach the chooser later, so the test waits for it, and the path is
        // compared after that.
        EXPECT_TRUE(waitFor([&] { return asked == 1; })) << c.name;
        EXPECT_EQ(proposed, c.proposed) << c.name;
        // The chooser refers to variables that end with this pass, so it is removed before they
        // go.
        ZMExportSavePanel::setProposingChooser({});
        // The cancelled dialog leaves the sheet open, so the page is cancelled too, unless the
        // sheet has already gone.
        if (sheet)
            page->cancel();
        // Lets the old sheet be deleted before the next case opens its own on the same project.
        waitFor([&] { return sheet.isNull(); });
    }
}
