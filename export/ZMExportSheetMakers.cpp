/*
 * Ties the export pages to the places that open them, by registering functions that make the
 * pages. No page is built during installation: each maker creates a new one when it is called. The
 * preferences panes are registered by a separate call, and neither call uses anything the other
 * sets up.
 */
#include "export/ZMExportSheetMakers.h"

#include "export/ZMCSVExportSheetViewController.h"
#include "export/ZMGPXExportSheetViewController.h"
#include "export/ZMImageMetadataExportSheetViewController.h"
#include "export/ZMLibraryExportSheetController.h"
#include "export/ZMMetadataExportSheetViewController.h"
#include "export/ZMTemplatesPreferencesViewController.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMPreferencesPaneRegistry.h"

#include <QCoreApplication>

void ZMExportSheetMakers::installPreferencesPanes()
{
    // The title is translated at the moment of this call, so a translator has to be installed
    // before it for the title to appear in the user's language.
    ZMPreferencesPaneRegistry::add(QStringLiteral("csv-templates"), QCoreApplication::translate("Preferences", "CSV Templates"),
                                   QStringLiteral(":/preferences/csv-templates.svg"),
                                   [] { return new ZMCSVTemplatesPreferencesViewController; }, 40);
    ZMPreferencesPaneRegistry::add(QStringLiteral("kml-templates"), QCoreApplication::translate("Preferences", "KML Templates"),
                                   QStringLiteral(":/preferences/kml-templates.svg"),
                                   [] { return new ZMKMLTemplatesPreferencesViewController; }, 50);
}

void ZMExportSheetMakers::install()
{
    // The makers registered by action name ignore the window they are handed and build their page
    // without arguments. The string is the key of the maker, so it has to match the action's name
    // exactly.
    ZMFeatureSheetFactory::setSheetMaker("exifExportAction", [](ZMProjectWindow *) -> ZMSheetViewController * {
        return new ZMMetadataExportSheetViewController;
    });
    ZMFeatureSheetFactory::setSheetMaker("csvExportAction", [](ZMProjectWindow *) -> ZMSheetViewController * {
        return new ZMCSVExportSheetViewController;
    });
    ZMFeatureSheetFactory::setSheetMaker("gpxExportAction", [](ZMProjectWindow *) -> ZMSheetViewController * {
        return new ZMGPXExportSheetViewController;
    });
    // The photo-library write-back: from the window, and after a metadata export.
    ZMFeatureSheetFactory::setSheetMaker("libraryExportAction", [](ZMProjectWindow *) -> ZMSheetViewController * {
        return new ZMLibraryExportSheetController;
    });
    // This maker passes on the photos, the property keys and the time zone it is given, where the
    // one for "libraryExportAction" starts the same page with none of them.
    ZMImageMetadataExportSheetViewController::setWriteBackSheetMaker(
        [](const QList<Image *> &images, const QSet<QString> &propertyKeys, const VKTimeZone &presetTimeZone) -> ZMSheetViewController * {
            return new ZMLibraryExportSheetController(images, propertyKeys, presetTimeZone);
        });
}
