/*
 * Builds the menu bar of one project window and keeps its items in step with the window's state. A
 * command made through addAction() passes evaluate() when it is triggered, which decides afresh
 * whether it may run; opening a menu makes the same check through validate() to grey items out.
 * Commands go one of three ways: straight to a lambda, to the application delegate, or along the
 * responder chain from the focused widget, where the editing commands have the focused text field
 * as a last resort. Items are looked up by object name, so a name must be unique across the menus.
 */
#include "app/ZMMainMenu.h"

#include "app/ZMApplication.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMainWindowTimeZoneMenuDelegate.h"
#include "model/ZMDocument.h"
#include "places/ZMPlacesMenuManager.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMSheetController.h"
#include "ui/ZMToolbar.h"
#include "ui/ZMMenuTitle.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QTimer>

namespace {
// The constructor stores the menu in this window property and menuOf() reads it back, so the menu
// can be found from a bare widget pointer.
const char *const kMenuProperty = "zmMainMenu";

// Delete in a text field: the selection, or the character after the cursor. Text fields offer it
// as a plain function, not as a slot. Returns whether `object` is an editable text field.
bool deleteInTextField(QObject *object, bool perform)
{
    // With perform false the function only asks, which is how fallbackReceiver() finds out whether
    // Delete can be offered. The read-only test comes before the edit, so such a field is left
    // alone either way.
    if (auto *line = qobject_cast<QLineEdit *>(object)) {
        if (line->isReadOnly())
            return false;
        if (perform)
            line->del();
        return true;
    }
    QTextCursor cursor;
    if (auto *text = qobject_cast<QTextEdit *>(object)) {
        if (text->isReadOnly())
            return false;
        // textCursor() returns a copy, yet an edit made through the copy changes the document
        // itself, so the cursor need not be set back on the widget.
        cursor = text->textCursor();
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(object)) {
        if (plain->isReadOnly())
            return false;
        cursor = plain->textCursor();
    } else {
        return false;
    }
    if (perform)
        cursor.deleteChar();
    return true;
}

// This marker is compared by address, not by content. Pass the constant itself: another literal
// with the same text need not be the same pointer, and would then be looked up as a slot.
const char *const kDeleteFallback = "del()";
} // namespace

// The window is the parent, so this object is destroyed with it. The order of the addMenu() calls
// is the order in the bar: File, Edit and View, then Photos, Geotag and Export from within
// addPhotoMenus(), then Places, Window and Help.
ZMMainMenu::ZMMainMenu(ZMMainWindowController *controller, ZMDocumentController *documents)
    : QObject(controller ? controller->window() : nullptr)
    , m_controller(controller)
    , m_window(controller ? controller->window() : nullptr)
    , m_documents(documents)
{
    // Without a controller or its window nothing is built: m_actions stays empty and action()
    // answers null.
    if (!m_window)
        return;
    m_window->setProperty(kMenuProperty, QVariant::fromValue<QObject *>(this));

    QMenu *file = addMenu(tr("&File"));
    addAction(file, QStringLiteral("new"), tr("&New"), QKeySequence::New, [this](QAction *item) {
        if (m_documents)
            m_documents->newDocument(item);
    });
    addAction(file, QStringLiteral("open"), tr("&Open\u2026"), QKeySequence::Open, [this](QAction *item) {
        if (m_documents)
            m_documents->openDocument(item);
    });
    addRecentMenu(file);
    file->addSeparator();
    addAction(file, QStringLiteral("close"), tr("&Close"), QKeySequence::Close, [this](QAction *) {
        if (m_window)
            m_window->close();
    });
    // evaluate() has required a project before this runs, and document() is asked only now, so the
    // save concerns the project the window holds at that moment.
    addAction(file, QStringLiteral("save"), tr("&Save"), QKeySequence::Save, [this](QAction *) {
        if (m_documents)
            m_documents->saveDocumentWhenRead(document());
    });
    addAction(file, QStringLiteral("saveAs"), tr("Save &As\u2026"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this](QAction *) {
        if (m_documents)
            m_documents->saveDocumentAs(document());
    });
    addAction(file, QStringLiteral("revert"), tr("&Revert to Saved"), QKeySequence(), [this](QAction *) {
        if (m_documents)
            m_documents->revertDocumentToSaved(document());
    });
    file->addSeparator();
    QAction *quit = addAction(file, QStringLiteral("quit"), tr("&Quit"), QKeySequence::Quit, [](QAction *item) { ZMApplication::terminate(item); });
    // On macOS Qt moves an item with this role to the application menu, as it does with the
    // Preferences and About items below.
    quit->setMenuRole(QAction::QuitRole);

    QMenu *edit = addMenu(tr("&Edit"));
    addAction(edit, QStringLiteral("undo"), tr("&Undo"), QKeySequence::Undo, [this](QAction *item) {
        if (m_controller)
            m_controller->undo(item);
    });
    addAction(edit, QStringLiteral("redo"), tr("&Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this](QAction *item) {
        if (m_controller)
            m_controller->redo(item);
    });
    edit->addSeparator();
    // The last two arguments are the method sought along the responder chain and the slot called
    // on the focused text field when no responder has that method. The slot is written as a full
    // signature, parentheses included, because fallbackReceiver() looks it up with
    // indexOfMethod().
    addResponderAction(edit, QStringLiteral("cut"), tr("Cu&t"), QKeySequence::Cut, "cut", "cut()");
    addResponderAction(edit, QStringLiteral("copy"), tr("&Copy"), QKeySequence::Copy, "copy", "copy()");
    addResponderAction(edit, QStringLiteral("paste"), tr("&Paste"), QKeySequence::Paste, "paste", "paste()");
    // The selector ends in an underscore because delete is a C++ keyword. The fallback is the
    // marker constant, which leads to deleteInTextField() instead of a slot call.
    addResponderAction(edit, QStringLiteral("delete"), tr("&Delete"), QKeySequence::Delete, "delete_", kDeleteFallback);
    addResponderAction(edit, QStringLiteral("selectAll"), tr("Select &All"), QKeySequence::SelectAll, "selectAll", "selectAll()");
    edit->addSeparator();
    // This item is in neither m_delegateActions nor m_selectors, so evaluate() knows it by its
    // name alone. Under another name it would count as enabled even with no delegate there.
    QAction *preferences = addAction(edit, QStringLiteral("preferences"), tr("Pr&eferences\u2026"), QKeySequence::Preferences,
                                     [](QAction *item) {
                                         if (ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate())
                                             delegate->showPreferences(item);
                                     });
    preferences->setMenuRole(QAction::PreferencesRole);

    QMenu *view = addMenu(tr("&View"));
    const struct
    {
        const char *name;
        QString text;
        int tag;
    } stages[] = {{"stageLoad", tr("Load"), ZMMainViewController::Load},
                  {"stageProcess", tr("Process"), ZMMainViewController::Process},
                  {"stageOutput", tr("Output"), ZMMainViewController::Output}};
    // The stages share one selector and differ in their tag. evaluate() reads the tag property
    // back to decide which of them carries the check mark.
    for (const auto &stage : stages) {
        QAction *item = addResponderAction(view, QString::fromLatin1(stage.name), stage.text, QKeySequence(),
                                           "selectInterfaceStateAction");
        item->setCheckable(true);
        item->setData(stage.tag);
        item->setProperty("tag", stage.tag);
    }
    view->addSeparator();
    // The display time zone: the zones of this project at the top, then every zone by kind.
    if (m_controller) {
        // Made with the plain addMenu() of QMenu, so watchMenu() does not follow this submenu; its
        // contents are left to the delegate.
        QMenu *timeZones = view->addMenu(tr("Time Zone"));
        timeZones->setObjectName(QStringLiteral("timeZoneMenu"));
        m_controller->timeZoneMenuDelegate()->attachToMenu(timeZones);
    }
    addUnitMenus(view);
    view->addSeparator();
    addResponderAction(view, QStringLiteral("toggleToolbar"), tr("Hide Toolbar"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T),
                       "toggleToolbarShown");
    view->addSeparator();
    // Has no shortcut because the Photos menu offers the same command under another name with
    // Ctrl+Y. Qt treats one key sequence on two enabled items of a window as ambiguous and
    // triggers neither.
    addResponderAction(view, QStringLiteral("quickLookView"), tr("Quick Look"), QKeySequence(), "quickLookImages");
    addResponderAction(view, QStringLiteral("slideshow"), tr("Slideshow"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), "slideshowImages");
    addPhotoMenus(view);

    // The saved places; the places menu manager fills the block once launch has finished.
    QMenu *places = addMenu(tr("P&laces"));
    places->setObjectName(QStringLiteral("placesMenu"));
    places->addSeparator();
    addDelegateAction(places, QStringLiteral("showPlaces"), tr("Show Places"), QKeySequence(), "showPlaces");
    // The menu is the timer's context object: if the window is closed and destroyed before the
    // event loop gets here, the call is dropped and no dead menu is registered.
    QTimer::singleShot(0, places, [places] { ZMPlacesMenuManager::sharedPlacesMenuManager()->registerMenu(places); });

    QMenu *windowMenu = addMenu(tr("&Window"));
    addAction(windowMenu, QStringLiteral("minimize"), tr("&Minimise"), QKeySequence(Qt::CTRL | Qt::Key_M), [this](QAction *) {
        if (m_window)
            m_window->showMinimized();
    });
    windowMenu->addSeparator();
    addDelegateAction(windowMenu, QStringLiteral("imageCapture"), tr("Import from &Camera"), QKeySequence(), "showImageCapture");

    QMenu *help = addMenu(tr("&Help"));
    addDelegateAction(help, QStringLiteral("help"), tr("%1 &Help").arg(ZMApplicationDelegate::applicationName()),
                      QKeySequence::HelpContents, "showHelp");
    help->addSeparator();
    addDelegateAction(help, QStringLiteral("checkForUpdates"), tr("Check for &Updates\u2026"), QKeySequence(), "checkForUpdates");
    addDelegateAction(help, QStringLiteral("checkForNews"), tr("Check for &News\u2026"), QKeySequence(), "checkForNews");
    addDelegateAction(help, QStringLiteral("signUpForNews"), tr("Sign Up for the News&letter\u2026"), QKeySequence(), "signUpForNews");
    addDelegateAction(help, QStringLiteral("supportAndFeedback"), tr("&Support and Feedback\u2026"), QKeySequence(),
                      "openSupportAndFeedbackWindow");
    help->addSeparator();
    addDelegateAction(help, QStringLiteral("licenseAgreement"), tr("&License Agreement"), QKeySequence(), "showLicenseAgreement");
    addDelegateAction(help, QStringLiteral("about"), tr("&About %1").arg(ZMApplicationDelegate::applicationName()), QKeySequence(),
                      "showAboutWindow")
        ->setMenuRole(QAction::AboutRole);
}

// The entries are made with QMenu's own addAction(), outside m_actions, so action() can't find
// them and triggering one does not pass through evaluate().
void ZMMainMenu::addRecentMenu(QMenu *file)
{
    // The projects opened or saved last, filled each time the menu opens.
    QMenu *recent = file->addMenu(tr("Open &Recent"));
    recent->setObjectName(QStringLiteral("openRecentMenu"));
    // Captures by value and is copied into the connection below, so it goes on working after this
    // method has returned.
    const auto fill = [this, recent] {
        // The menu owns the entries of the last filling, so clear() deletes them. Don't keep a
        // pointer to one beyond the next opening.
        recent->clear();
        const QStringList paths = m_documents ? m_documents->recentDocumentPaths() : QStringList();
        for (const QString &path : paths) {
            QAction *item = recent->addAction(zm_menuTitle(QFileInfo(path).fileName()));
            item->setObjectName(QStringLiteral("openRecentItem"));
            item->setData(path);
            // The title is only the file name, so the tooltip is what tells apart two projects of
            // the same name in different folders.
            item->setToolTip(path);
            connect(item, &QAction::triggered, this, [this, path] {
                if (m_documents)
                    m_documents->openDocuments({path}, m_window);
            });
        }
        // With no recent projects the menu holds just a disabled Clear Menu item, with no
        // separator above it.
        if (!paths.isEmpty())
            recent->addSeparator();
        QAction *clear = recent->addAction(tr("Clear Menu"));
        clear->setObjectName(QStringLiteral("clearRecentMenu"));
        clear->setEnabled(!paths.isEmpty());
        connect(clear, &QAction::triggered, this, [this] {
            if (m_documents)
                m_documents->clearRecentDocuments();
        });
    };
    // Filled once right away, so that the submenu is not empty before its first opening.
    fill();
    connect(recent, &QMenu::aboutToShow, this, fill);
}

// Finishes the View menu it is given, then makes the Photos menu and at its end calls
// addFeatureMenus(). The constructor must therefore call it after the rest of the View items and
// before Places is added.
void ZMMainMenu::addPhotoMenus(QMenu *view)
{
    // The photo list's views, columns and order, and the inspector's tabs.
    view->addSeparator();
    const struct
    {
        const char *name;
        QString text;
        int tag;
    } tabs[] = {{"photosAsGrid", tr("Photos as Grid"), 0}, {"photosAsList", tr("Photos as List"), 1}};
    // Both items send the same selector. The receiver is handed the item as its argument and can
    // read from the tag which was chosen: 0 for the grid, 1 for the list.
    for (const auto &tab : tabs) {
        QAction *item = addResponderAction(view, QString::fromLatin1(tab.name), tab.text, QKeySequence(), "selectImagesTab");
        item->setCheckable(true);
        item->setProperty("tag", tab.tag);
    }
    addResponderAction(view, QStringLiteral("photoColumns"), tr("Photo Columns"), QKeySequence(), "toggleImagesColumnDummyAction");
    addResponderAction(view, QStringLiteral("sortPhotosBy"), tr("Sort Photos By"), QKeySequence(), "sortImagesColumnDummyAction");
    // The grid's options (answered while the grid is shown).
    addResponderAction(view, QStringLiteral("gridPreferLabel"), tr("Show Labels in Grid"), QKeySequence(), "togglePreferLabel")
        ->setCheckable(true);
    addResponderAction(view, QStringLiteral("gridExtraLine"), tr("Show Time in Grid"), QKeySequence(), "showHideExtraLine")
        ->setCheckable(true);
    view->addSeparator();
    const QString inspectorTabs[] = {tr("Inspector: Position"), tr("Inspector: Description"), tr("Inspector: Weather"), tr("Inspector: Files")};
    // The index serves as name, tag and key at once: 0 gives inspectorTab0 on Ctrl+Alt+1, and 3
    // gives inspectorTab3 on Ctrl+Alt+4. The bound must follow the number of titles in
    // inspectorTabs.
    for (int i = 0; i < 4; ++i) {
        QAction *item = addResponderAction(view, QStringLiteral("inspectorTab%1").arg(i), inspectorTabs[i],
                                           QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key(Qt::Key_1 + i)), "selectInspectorTab");
        item->setCheckable(true);
        item->setProperty("tag", i);
    }

    QMenu *photo = addMenu(tr("&Photos"));
    photo->setObjectName(QStringLiteral("photosMenu"));
    // The loading stage (the toolbar's labels).
    addDelegateAction(photo, QStringLiteral("mediaBrowser"), toolbarLabel("toolbar.media-browser"), QKeySequence(),
                      "showMediaBrowserWindow");
    addResponderAction(photo, QStringLiteral("loadPhotos"), toolbarLabel("toolbar.folder-import") + QStringLiteral("\u2026"),
                       QKeySequence(), "imageImportAction");
    addResponderAction(photo, QStringLiteral("loadTracks"), toolbarLabel("toolbar.gpx-import") + QStringLiteral("\u2026"),
                       QKeySequence(), "trackImportAction");
    addResponderAction(photo, QStringLiteral("cameraSetup"), toolbarLabel("toolbar.camera-setup") + QStringLiteral("\u2026"),
                       QKeySequence(), "cameraSetupAction");
    addResponderAction(photo, QStringLiteral("reloadMetadata"), tr("Reload Metadata"), QKeySequence(), "reloadMetadataAction");
    photo->addSeparator();
    addResponderAction(photo, QStringLiteral("quickLook"), tr("Quick Look"), QKeySequence(Qt::CTRL | Qt::Key_Y), "quickLookImages");
    addResponderAction(photo, QStringLiteral("previousPhoto"), tr("Previous Photo"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft),
                       "selectPreviousImage");
    addResponderAction(photo, QStringLiteral("nextPhoto"), tr("Next Photo"), QKeySequence(Qt::CTRL | Qt::Key_BracketRight),
                       "selectNextImage");
    photo->addSeparator();
    addResponderAction(photo, QStringLiteral("toggleFlags"), tr("Flag Photo"), QKeySequence(Qt::CTRL | Qt::Key_K), "toggleImageFlags");
    // Unlike the toggle above (whose title follows the selection), these set or clear every flag.
    addResponderAction(photo, QStringLiteral("flagPhotos"), tr("Flag All Selected"), QKeySequence(), "flagImages");
    addResponderAction(photo, QStringLiteral("clearFlags"), tr("Unflag All Selected"), QKeySequence(), "unflagImages");
    photo->addSeparator();
    addResponderAction(photo, QStringLiteral("ignoreTimeZone"), tr("Ignore Time Zone"), QKeySequence(), "ignoreTimezoneAction");
    addResponderAction(photo, QStringLiteral("useTimeZone"), tr("Use Time Zone"), QKeySequence(), "useTimezoneAction");
    photo->addSeparator();
    addResponderAction(photo, QStringLiteral("liftMetadata"), tr("Lift Metadata"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C),
                       "liftMetadataAction");
    addResponderAction(photo, QStringLiteral("stampMetadata"), tr("Stamp Metadata"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V),
                       "stampMetadataAction");
    addResponderAction(photo, QStringLiteral("placeFromPhoto"), tr("New Place from Photo"), QKeySequence(), "createPlaceFromSelectedImage");
    addResponderAction(photo, QStringLiteral("findNearby"), tr("Find Nearby Files in NeoFinder"), QKeySequence(), "findNearbyCDFinderAction");
    addResponderAction(photo, QStringLiteral("photosSelection"), tr("Import Photos Selection"), QKeySequence(),
                       "photosAppSelectionImportAction");
    photo->addSeparator();
    // The selected photo in outside map services (the window controller's commands).
    const struct
    {
        const char *name;
        const char *text;
        const char *action;
    } mapServices[] = {{"showInGoogleMaps", "Show in Google Maps", "googleMapsAction"},
                       {"showInGoogleEarth", "Show in Google Earth", "googleEarthAction"},
                       {"showInGoogleStreetView", "Show in Google Street View", "googleStreetViewAction"},
                       {"showInBingStreetSide", "Show in Bing StreetSide", "bingStreetSideAction"},
                       {"showInAppleMaps", "Show in Apple Maps", "appleMapsAction"},
                       {"showInBingMaps", "Show in Bing Maps", "bingMapsAction"},
                       {"showInOpenStreetMap", "Show in OpenStreetMap", "openStreetMapAction"},
                       {"showInOpenCycleMap", "Show in OpenCycleMap", "openCycleMapAction"},
                       {"showInWikimapia", "Show in Wikimapia", "wikiMapiaAction"},
                       {"showInFlickr", "Show in Flickr", "flickrAction"}};
    for (const auto &service : mapServices)
        addResponderAction(photo, QString::fromLatin1(service.name), tr(service.text), QKeySequence(), service.action);
    photo->addSeparator();
    addResponderAction(photo, QStringLiteral("removeFirstFile"), tr("Remove First File"), QKeySequence(), "removeMasterPath");
    addResponderAction(photo, QStringLiteral("removeSecondFile"), tr("Remove Second File"), QKeySequence(), "removeAlternateMasterPath");
    addResponderAction(photo, QStringLiteral("removePhotos"), tr("Remove Photos"), QKeySequence(), "removeImages");
    photo->addSeparator();
    // The selected photo's files.
    QMenu *photoFiles = addSubmenu(photo, QStringLiteral("photoFilesMenu"), tr("Photo Files"));
    const struct
    {
        const char *name;
        const char *text;
        const char *action;
    } files[] = {{"revealPreview", "Show Preview in File Manager", "revealPreviewInFinder"},
                 {"revealMaster", "Show First File in File Manager", "revealMasterInFinder"},
                 {"revealAlternateMaster", "Show Second File in File Manager", "revealAlternateMasterInFinder"},
                 {"openPreview", "Open Preview", "openPreviewInFinder"},
                 {"openMaster", "Open First File", "openMasterInFinder"},
                 {"openAlternateMaster", "Open Second File", "openAlternateMasterInFinder"}};
    for (const auto &file : files)
        addResponderAction(photoFiles, QString::fromLatin1(file.name), tr(file.text), QKeySequence(), file.action);

    addFeatureMenus();
}

// Menu commands borrow the wording of the toolbar items, so a label changed or translated there
// changes here too.
QString ZMMainMenu::toolbarLabel(const char *identifier)
{
    return ZMMainViewController::localizedToolbarItemLabel(QString::fromLatin1(identifier));
}

void ZMMainMenu::addFeatureMenus()
{
    // A row of nulls stands for a separator, so the name has to be tested before the other fields
    // are used. The order of the rows is the order in the menu.
    const struct
    {
        const char *name;
        const char *identifier; // the toolbar item whose label the command takes
        const char *action;
    } geotag[] = {{"trackLogGeocode", "toolbar.gpx-geocode", "trackLogGeocodeAction"},
                  {"gapFillGeocode", "toolbar.gap-geocode", "gapFillGeocodeAction"},
                  {"greatCircleGeocode", "toolbar.great-circle-geocode", "greatCircleGeocodeAction"},
                  {"earthGeocode", "toolbar.earth-geocode", "earthGeocodeAction"},
                  {nullptr, nullptr, nullptr},
                  {"reverseGeocode", "toolbar.reverse-geocode", "reverseGeocodeAction"},
                  {"altitudeLookup", "toolbar.altitude-lookup", "altitudeLookupAction"},
                  {nullptr, nullptr, nullptr},
                  {"scubaDiveLog", "toolbar.scuba-enhance", "scubaDiveLogAction"},
                  {"weatherLog", "toolbar.weather-enhance", "weatherLogAction"}},
      output[] = {{"exifExport", "toolbar.exif-export", "exifExportAction"},
                  {"libraryExport", "toolbar.library-export", "libraryExportAction"},
                  {nullptr, nullptr, nullptr},
                  {"googleEarthExport", "toolbar.earth-export", "googleEarthExportAction"},
                  {"csvExport", "toolbar.csv-export", "csvExportAction"},
                  {"gpxExport", "toolbar.gpx-export", "gpxExportAction"}};
    QMenu *geotagMenu = addMenu(tr("&Geotag"));
    geotagMenu->setObjectName(QStringLiteral("geotagMenu"));
    // The first row, for instance, makes an item named trackLogGeocode, titled with the label of
    // toolbar.gpx-geocode plus an ellipsis, which sends trackLogGeocodeAction along the responder
    // chain.
    for (const auto &command : geotag) {
        if (!command.name)
            geotagMenu->addSeparator();
        else
            addResponderAction(geotagMenu, QString::fromLatin1(command.name), toolbarLabel(command.identifier) + QStringLiteral("\u2026"),
                               QKeySequence(), command.action);
    }
    geotagMenu->addSeparator();
    addResponderAction(geotagMenu, QStringLiteral("artistLookup"), tr("Artist from My Account"), QKeySequence(), "artistLookupAction");
    geotagMenu->addSeparator();
    addResponderAction(geotagMenu, QStringLiteral("copyCoordinates"), tr("Copy Coordinates"), QKeySequence(), "copyCoordinates");
    addResponderAction(geotagMenu, QStringLiteral("pasteCoordinates"), tr("Paste Coordinates"), QKeySequence(), "pasteCoordinates");
    addResponderAction(geotagMenu, QStringLiteral("clearCoordinates"), tr("Clear Coordinates"), QKeySequence(), "clearCoordinates");

    QMenu *exportMenu = addMenu(tr("E&xport"));
    exportMenu->setObjectName(QStringLiteral("exportMenu"));
    for (const auto &command : output) {
        if (!command.name)
            exportMenu->addSeparator();
        else
            addResponderAction(exportMenu, QString::fromLatin1(command.name), toolbarLabel(command.identifier) + QStringLiteral("\u2026"),
                               QKeySequence(), command.action);
    }
}

void ZMMainMenu::addUnitMenus(QMenu *view)
{
    // Tags are the unit numbers of the formatters and the date formatter's styles.
    struct Choice
    {
        QString text;
        int tag;
    };
    // The tag is kept with each choice because it is not always the position in the list: the
    // units count from 0, but the date and time styles from 1, so Short is 1 and Full is 4.
    const struct
    {
        const char *name;
        QString title;
        const char *action;
        QList<Choice> choices;
    } menus[] = {
        {"distanceUnitMenu", tr("Distance"), "switchAltitudeFormatAction", {{tr("Metres"), 0}, {tr("Feet"), 1}}},
        {"speedUnitMenu", tr("Speed"), "switchSpeedFormatAction",
         {{tr("Metres per Second"), 0}, {tr("Kilometres per Hour"), 1}, {tr("Feet per Second"), 2}, {tr("Miles per Hour"), 3}, {tr("Knots"), 4}}},
        {"temperatureUnitMenu", tr("Temperature"), "switchTemperatureFormatAction",
         {{tr("Degrees Celsius"), 0}, {tr("Kelvin"), 1}, {tr("Degrees Fahrenheit"), 2}}},
        {"coordinateUnitMenu", tr("Coordinates"), "switchCoordinatesFormatAction",
         {{tr("Decimal Degrees"), 0}, {tr("Degrees and Decimal Minutes"), 1}, {tr("Degrees, Minutes and Seconds"), 2}}},
        {"pressureUnitMenu", tr("Pressure"), "switchPressureFormatAction",
         {{tr("Hectopascals"), 0}, {tr("Millibars"), 1}, {tr("Inches of Mercury"), 2}, {tr("Pounds per Square Inch"), 3}}},
        {"dateStyleMenu", tr("Date Style"), "dateFormatterDateStyleAction",
         {{tr("Short"), 1}, {tr("Medium"), 2}, {tr("Long"), 3}, {tr("Full"), 4}}},
        {"timeStyleMenu", tr("Time Style"), "dateFormatterTimeStyleAction",
         {{tr("Short"), 1}, {tr("Medium"), 2}, {tr("Long"), 3}, {tr("Full"), 4}}},
    };
    view->addSeparator();
    for (const auto &menu : menus) {
        QMenu *submenu = addSubmenu(view, QString::fromLatin1(menu.name), menu.title);
        for (const Choice &choice : menu.choices) {
            // Menu name and tag together make the item's name unique, which the title alone would
            // not: Short occurs under both Date Style and Time Style. Feet becomes
            // distanceUnitMenu.1 and Knots speedUnitMenu.4.
            QAction *item = addResponderAction(submenu, QStringLiteral("%1.%2").arg(QString::fromLatin1(menu.name), QString::number(choice.tag)),
                                               choice.text, QKeySequence(), menu.action);
            item->setCheckable(true);
            item->setData(choice.tag);
            item->setProperty("tag", choice.tag);
        }
    }
}

ZMMainMenu::~ZMMainMenu() = default;

// Answers null for a null window and for a window without this menu: an unset property is an
// invalid variant, which yields a null object pointer.
ZMMainMenu *ZMMainMenu::menuOf(const QWidget *window)
{
    return window ? qobject_cast<ZMMainMenu *>(window->property(kMenuProperty).value<QObject *>()) : nullptr;
}

// Null when no command has this name.
QAction *ZMMainMenu::action(const QString &name) const { return m_actions.value(name); }

QMenu *ZMMainMenu::addMenu(const QString &title)
{
    QMenu *menu = m_window->menuBar()->addMenu(title);
    m_menus << menu;
    // The menu is still empty here, but watchMenu() reads the items only when the menu opens, so
    // those added later are covered.
    watchMenu(menu);
    return menu;
}

// Unlike addMenu() this does not append to m_menus, so that list holds only the menus of the bar
// itself.
QMenu *ZMMainMenu::addSubmenu(QMenu *parent, const QString &name, const QString &title)
{
    QMenu *menu = parent->addMenu(title);
    menu->setObjectName(name);
    watchMenu(menu);
    return menu;
}

void ZMMainMenu::watchMenu(QMenu *menu)
{
    // Selection, focus and project can change between two openings, so every item is checked again
    // each time. The titles of submenus are among the items; evaluate() knows no rule for them and
    // leaves them enabled.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction *item : menu->actions())
            if (!item->isSeparator())
                validate(item);
    });
    // Outside an open menu every item stays enabled, so that its shortcut reaches it; the
    // shortcut validates before it acts.
    connect(menu, &QMenu::aboutToHide, this, [menu] {
        for (QAction *item : menu->actions())
            item->setEnabled(true);
    });
}

// Enters a command in m_actions and connects its trigger; addResponderAction() and
// addDelegateAction() both build on it. If a name were used twice, the map would keep only the
// later item, while the earlier one stayed in its menu out of reach of action() and validateAll().
QAction *ZMMainMenu::addAction(QMenu *menu, const QString &name, const QString &text, const QKeySequence &shortcut,
                               std::function<void(QAction *)> perform)
{
    auto *item = new QAction(text, menu);
    item->setObjectName(name);
    item->setShortcut(shortcut);
    // Each project window has a menu of its own with the same keys. The window context lets a
    // shortcut reach only the menu of the active window.
    item->setShortcutContext(Qt::WindowShortcut);
    menu->addAction(item);
    m_actions.insert(name, item);
    // Calls evaluate() and not validate(), since a refused command must not be disabled here. Qt
    // does not trigger a disabled item, so its shortcut would stay dead even after the command had
    // become possible again.
    connect(item, &QAction::triggered, this, [this, item, perform] {
        if (evaluate(item))
            perform(item);
    });
    return item;
}

// The target is sought at each trigger, not when the menu is built, so the command follows the
// focus. A fallbackSlot marks a text command; only the pointer is stored, so it must point to text
// that lasts as long as the menu, such as a literal.
QAction *ZMMainMenu::addResponderAction(QMenu *menu, const QString &name, const QString &text, const QKeySequence &shortcut,
                                        const QByteArray &selector, const char *fallbackSlot)
{
    QAction *item = addAction(menu, name, text, shortcut, [this, selector, fallbackSlot](QAction *sender) {
        if (QObject *target = targetFor(selector, sender)) {
            // Ending the edit can run other code before the block does, so target and item are
            // held weakly: a target gone by then cancels the command, and an item gone by then is
            // passed as null.
            QPointer<QObject> guard(target);
            QPointer<QAction> item(sender);
            // The title is copied now because validation can change it, so the undo name stays the
            // one the user chose.
            auto perform = [guard, item, selector, name = sender->text()] {
                // A sheet the command begins is undone under the command's name.
                const ZMSheetController::CommandNameScope scope(name);
                // invokeMethod() finds the method by its bare name and the argument's type, so a
                // receiver must declare it as a slot or invokable method taking one QObject
                // pointer.
                if (guard)
                    QMetaObject::invokeMethod(guard, selector.constData(), Qt::DirectConnection, Q_ARG(QObject *, item.data()));
            };
            // A command acts on what the user typed: the field being edited writes its value
            // first (and a value it refuses stops the command). The text commands, which act on
            // the field itself, are left to it.
            if (m_controller && !fallbackSlot)
                m_controller->endEditingAndExecuteBlock(perform);
            else
                perform();
            return;
        }
        // Reached only when no responder has the method, so a pane that handles copying itself
        // goes before the text field. Items without a fallback get null here and fall through to
        // the log.
        if (const char *slot = m_fallbackSlots.value(sender))
            if (QObject *receiver = fallbackReceiver(slot)) {
                if (slot == kDeleteFallback) {
                    deleteInTextField(receiver, true);
                    return;
                }
                // The table holds signatures but invokeMethod() wants the bare name, so the text
                // is cut at the parenthesis: in "cut()" it stands at index 3, which leaves "cut".
                const QByteArray method(slot);
                QMetaObject::invokeMethod(receiver, method.left(method.indexOf('(')).constData(), Qt::DirectConnection);
                return;
            }
        // evaluate() found a receiver just before this ran, so the line is reached only if that
        // receiver has become unavailable in between.
        ZMResponder::logUnrecognizedAction(selector);
    });
    // An entry in this map is what leads evaluate() to the responder branch for the item.
    m_selectors.insert(item, selector);
    // Receivers that validate several actions tell them apart by this property.
    item->setProperty("action", selector);
    if (fallbackSlot)
        m_fallbackSlots.insert(item, fallbackSlot);
    return item;
}

// Calls the delegate directly, with no search along the responder chain and without ending an edit
// in progress. The selector must name an invokable method of the delegate that takes a QObject
// pointer. The delegate is looked up at each trigger, so the menu can be built before there is
// one.
QAction *ZMMainMenu::addDelegateAction(QMenu *menu, const QString &name, const QString &text, const QKeySequence &shortcut,
                                       const QByteArray &selector)
{
    QAction *item = addAction(menu, name, text, shortcut, [selector](QAction *sender) {
        if (ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate())
            QMetaObject::invokeMethod(delegate, selector.constData(), Qt::DirectConnection, Q_ARG(QObject *, sender));
    });
    // evaluate() reads the selector back from this property, because delegate items have no entry
    // in m_selectors.
    item->setProperty("action", selector);
    m_delegateActions.insert(item);
    return item;
}

// Asked of the controller at each call and not stored, so the answer follows the controller; null
// means the window has no project, which disables Close, Save and Save As.
ZMDocument *ZMMainMenu::document() const { return m_controller ? m_controller->document() : nullptr; }

// Gives the widget from which the responder chain is climbed. The focus counts only if it lies in
// this window: isAncestorOf() is false for widgets in a separate window, even a child dialog, and
// then the window itself is the start.
QObject *ZMMainMenu::actionOrigin() const
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && m_window && (focus == m_window || m_window->isAncestorOf(focus)))
        return focus;
    return m_window;
}

// Both validation and the trigger use this search, so an item is judged by the same receiver that
// would carry it out. Null after both attempts is what lets the callers turn to the focused text
// field.
QObject *ZMMainMenu::targetFor(const QByteArray &selector, QAction *sender) const
{
    if (QObject *target = ZMResponder::targetForAction(selector, actionOrigin(), sender))
        return target;
    // With the window itself in focus the panes are asked from the content down.
    QObject *content = m_controller ? m_controller->mainViewController() : nullptr;
    return content ? ZMResponder::targetForAction(selector, content, sender) : nullptr;
}

// Offers the focused widget for a text command only if it can perform it. With the window itself
// as origin no field is being edited, so there is none.
QObject *ZMMainMenu::fallbackReceiver(const char *slot) const
{
    QObject *origin = actionOrigin();
    if (!origin || origin == m_window)
        return nullptr;
    // Delete is asked for separately because the marker is no real slot: indexOfMethod() would not
    // find it even in an editable field.
    if (slot == kDeleteFallback)
        return deleteInTextField(origin, false) ? origin : nullptr;
    // A focused line edit has "copy()" and is returned; a focused check box has no such method,
    // the index is -1, and the item ends up disabled.
    return origin->metaObject()->indexOfMethod(slot) >= 0 ? origin : nullptr;
}

// Covers the commands in m_actions in whatever menu they sit and without opening it; the entries
// of Open Recent are not among them.
void ZMMainMenu::validateAll()
{
    for (QAction *item : std::as_const(m_actions))
        validate(item);
}

// Applies the answer of evaluate() to the item, as menus need it while they are open. A null item
// counts as not available.
bool ZMMainMenu::validate(QAction *item)
{
    if (!item)
        return false;
    const bool enabled = evaluate(item);
    item->setEnabled(enabled);
    return enabled;
}

// Decides by name or by kind of item, and the first branch that fits wins. It also has side
// effects, at a trigger as well as when a menu opens: it rewrites the titles of Undo, Redo and the
// toolbar item and sets the stages' check marks. An item that no branch knows, such as New or
// Quit, counts as enabled.
bool ZMMainMenu::evaluate(QAction *item)
{
    const QString name = item->objectName();
    ZMDocument *project = document();
    bool enabled = true;
    if (name == QLatin1String("preferences")) {
        enabled = ZMApplicationDelegate::sharedDelegate() != nullptr;
    } else if (m_delegateActions.contains(item)) {
        ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate();
        const QByteArray selector = item->property("action").toByteArray();
        // Tested from left to right, so a missing delegate ends the test before it is used. The
        // delegate must have the method, and its own validation must agree.
        enabled = delegate && ZMResponder::respondsToAction(delegate, selector)
               && ZMResponder::validateItem(delegate, item, {"validateMenuItem"});
    } else if (name == QLatin1String("close") || name == QLatin1String("save") || name == QLatin1String("saveAs")) {
        enabled = project != nullptr;
    } else if (name == QLatin1String("revert")) {
        // Reverting needs a saved file to go back to and changes to give up: a project never saved
        // has an empty path, and one without edits has nothing to revert.
        enabled = project && !project->filePath().isEmpty() && m_documents && m_documents->isDocumentEdited(project);
    } else if (name == QLatin1String("undo") || name == QLatin1String("redo")) {
        const bool undo = name == QLatin1String("undo");
        UndoManager *manager = m_controller ? m_controller->undoManager() : nullptr;
        enabled = manager && (undo ? manager->canUndo() : manager->canRedo());
        const QString actionName = !manager ? QString() : undo ? manager->undoActionName() : manager->redoActionName();
        // The title names the step concerned: an action name of "Lift Metadata" gives "Undo Lift
        // Metadata". Without a name, or without an undo manager, the plain word comes back, so no
        // old name lingers.
        if (undo)
            item->setText(actionName.isEmpty() ? tr("&Undo") : tr("&Undo %1").arg(actionName));
        else
            item->setText(actionName.isEmpty() ? tr("&Redo") : tr("&Redo %1").arg(actionName));
    } else if (m_selectors.contains(item)) {
        const QByteArray selector = m_selectors.value(item);
        // Same order as at the trigger: a responder first, the text field only if there is none. A
        // responder that refuses the command settles it, and the field is not asked.
        if (QObject *target = targetFor(selector, item))
            enabled = ZMResponder::validateItem(target, item, {"validateUserInterfaceItem", "validateMenuItem"});
        else
            enabled = m_fallbackSlots.contains(item) && fallbackReceiver(m_fallbackSlots.value(item));
        // Qt flips the mark of a checkable item when it is clicked, before the command runs. The
        // mark is therefore taken from the view controller each time, and is cleared when there is
        // none.
        if (selector == "selectInterfaceStateAction") {
            ZMMainViewController *content = m_controller ? m_controller->mainViewController() : nullptr;
            item->setChecked(content && content->isInterfaceStateChecked(item->property("tag").toInt()));
        } else if (selector == "toggleToolbarShown") {
            // The title says what the command would do next, so a visible toolbar gives Hide
            // Toolbar; a hidden or absent one gives Show Toolbar.
            ZMToolbar *toolbar = m_controller ? m_controller->toolbar() : nullptr;
            item->setText(toolbar && !toolbar->isHidden() ? tr("Hide Toolbar") : tr("Show Toolbar"));
        }
    }
    return enabled;
}
