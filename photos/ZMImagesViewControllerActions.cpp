// The commands of the photo list: flags, removal, the two files of paired photos, time zones,
// places, lift and stamp, NeoFinder, the Photos selection, the context menu with its enabling,
// drags out of the table and drops onto it.
#include "photos/ZMImagesViewController.h"

#include "imaging/ZMImageFiles.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/ZMPasteboard.h"
#include "photos/ZMImagesCollectionViewController.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMLiftAndStampWindowController.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMBadgedTextFieldCell.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMSheetViewController.h"
#include "ui/ZMTimeZoneBadgeImage.h"
#include "util/Formatter.h"
#include "util/NumberFormatter.h"
#include "util/VKAutomation.h"
#include "util/ZMFormatterFactory.h"

#include <QAction>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace {

// Holds the replaceable functions that the commands and drops below call instead of depending on
// other features directly. An empty function means the feature is absent: the command is then
// disabled, does nothing, or falls back to the system's way of doing it.
struct Seams
{
    ZMImagesViewController::TimeZoneOverrideHandler timeZoneOverride;
    ZMImagesViewController::PlaceFromImageHandler placeFromImage;
    ZMImagesViewController::MatchTimeHandler matchTime;
    // When empty, defaultSchemeHandler asks the desktop instead, so an empty function here does
    // not switch the NeoFinder command off.
    ZMImagesViewController::SchemeHandlerLookup schemeHandler;
    // When empty, QDesktopServices opens the URL.
    ZMImagesViewController::UrlOpener urlOpener;
    // When empty, both validateImagesDrop and acceptImagesDrop pass over their media-browser step.
    ZMImagesViewController::MediaBrowserReader mediaBrowser;
    ZMImagesViewController::PhotosSelectionReader photosSelection;
};

// One set for the whole process, shared by every controller. It is created on the first call, so a
// handler may be installed before any photo list exists and regardless of static initialisation
// order.
Seams &seams()
{
    static Seams s;
    return s;
}

// The desktop's handler of a URL scheme, as xdg-utils knows it (empty: none, or no xdg-mime).
QString defaultSchemeHandler(const QString &scheme)
{
    // An absolute program path is looked up first, so a desktop without the tool gives an empty
    // answer at once instead of a failed start.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty())
        return {};
    QProcess process;
    // The arguments go as a list, without a shell, so the scheme needs no quoting.
    process.start(program, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
    // This blocks the caller for at most three seconds. After a timeout the process is killed and
    // given one more second to end, because a QProcess should not be destroyed while its program
    // is still running. A program that could not start also ends up here, and the answer is empty.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    // Output of a crashed or failed run is not taken for a handler name.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    // The tool ends its answer with a newline. Trimming it makes "no handler" a truly empty
    // string, which is what findNearbyCDFinderAction tests for.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

const char *const kNeoFinderSiteKey = "neoFinderWebsiteURL";

} // namespace

// Each of these setters replaces the function for all controllers at once; there is one slot, not
// a list. Passing an empty function takes the feature away again, and validateUserInterfaceItem
// sees that the next time it is asked.
void ZMImagesViewController::setTimeZoneOverrideHandler(TimeZoneOverrideHandler handler) { seams().timeZoneOverride = std::move(handler); }
void ZMImagesViewController::setPlaceFromImageHandler(PlaceFromImageHandler handler) { seams().placeFromImage = std::move(handler); }
void ZMImagesViewController::setMatchTimeHandler(MatchTimeHandler handler) { seams().matchTime = std::move(handler); }
void ZMImagesViewController::setSchemeHandlerLookup(SchemeHandlerLookup lookup) { seams().schemeHandler = std::move(lookup); }
void ZMImagesViewController::setUrlOpener(UrlOpener opener) { seams().urlOpener = std::move(opener); }
void ZMImagesViewController::setMediaBrowserReader(MediaBrowserReader reader) { seams().mediaBrowser = std::move(reader); }
void ZMImagesViewController::setPhotosSelectionReader(PhotosSelectionReader reader) { seams().photosSelection = std::move(reader); }

// ---- Flags ----------------------------------------------------------------------------------------

void ZMImagesViewController::setFlagOnSelectedImages(bool flag, const QString &actionName)
{
    // The list is a copy, so the loop below stays on the same photos even if changing a flag
    // rearranges the list or alters the selection.
    const QList<Image *> images = selectedImages();
    if (images.isEmpty())
        return;
    // The first photo's context stands for all: the whole selection is expected to belong to one
    // context, whose undo manager records the change. Without a context or undo manager the flags
    // are still set, just not grouped.
    ManagedObjectContext *context = images.first()->managedObjectContext();
    UndoManager *undo = context ? context->undoManager() : nullptr;
    // The group turns many single changes into one undo step. It must be closed on every path, so
    // there must be no return between here and endUndoGrouping.
    if (undo)
        undo->beginUndoGrouping();
    // Photos that already have the wanted flag are not written to, which keeps needless changes
    // out of the undo step. With flags on, off, off and flag = true, only the last two are set.
    for (Image *image : images)
        if (image->coordinatesNeedExportValue() != flag)
            image->setCoordinatesNeedExportValue(flag);
    if (undo) {
        undo->setActionName(actionName);
        undo->endUndoGrouping();
    }
}

void ZMImagesViewController::flagImages(QObject *)
{
    setFlagOnSelectedImages(true, zm_localizedString("Flag Photos"));
}

void ZMImagesViewController::unflagImages(QObject *)
{
    setFlagOnSelectedImages(false, zm_localizedString("Clear Flags"));
}

void ZMImagesViewController::toggleImageFlags(QObject *)
{
    const QList<Image *> images = selectedImages();
    // The first selected photo decides for all, the same rule that validateUserInterfaceItem uses
    // for the title. A selection of flagged, unflagged, unflagged is therefore cleared as a whole,
    // not inverted photo by photo. The value for an empty selection has no effect, as
    // setFlagOnSelectedImages returns at once.
    const bool flag = images.isEmpty() ? true : !images.first()->coordinatesNeedExportValue();
    setFlagOnSelectedImages(flag, flag ? zm_localizedString("Flag Photos") : zm_localizedString("Clear Flags"));
}

QString ZMImagesViewController::toggleFlagsTitle(qsizetype selected, bool firstFlagged)
{
    // No selection counts as singular too, so 0 and 1 give "Flag Photo" or "Clear Flag" and 2 or
    // more give the plural.
    if (selected < 2)
        return firstFlagged ? zm_localizedString("Clear Flag") : zm_localizedString("Flag Photo");
    return firstFlagged ? zm_localizedString("Clear Flags") : zm_localizedString("Flag Photos");
}

// ---- Removing -------------------------------------------------------------------------------------

void ZMImagesViewController::removeImages(QObject *)
{
    removeSelectedObjects(zm_localizedString("Remove Photos"));
}

void ZMImagesViewController::removeMasterPath(QObject *)
{
    // The second file takes the place of the first. A photo with paths A and B ends with B as its
    // master path and no alternate; one with only A is skipped, so the command cannot leave a
    // photo without its sole path.
    const QList<Image *> images = selectedImages();
    ManagedObjectContext *context = images.isEmpty() ? nullptr : images.first()->managedObjectContext();
    UndoManager *undo = context ? context->undoManager() : nullptr;
    if (undo)
        undo->beginUndoGrouping();
    for (Image *image : images) {
        // Kept as a local copy because the attribute it comes from is emptied two steps later.
        const QString alternate = image->alternateMasterPath();
        if (alternate.isEmpty())
            continue;
        image->setMasterPath(alternate);
        image->setAlternateMasterPath(QString());
    }
    if (undo) {
        undo->setActionName(zm_localizedString("Remove File"));
        undo->endUndoGrouping();
    }
}

void ZMImagesViewController::removeAlternateMasterPath(QObject *)
{
    // The counterpart of removeMasterPath: the master path stays and only the second one is
    // emptied. Photos without a second path are not touched, so they add nothing to the undo step.
    const QList<Image *> images = selectedImages();
    ManagedObjectContext *context = images.isEmpty() ? nullptr : images.first()->managedObjectContext();
    UndoManager *undo = context ? context->undoManager() : nullptr;
    if (undo)
        undo->beginUndoGrouping();
    for (Image *image : images)
        if (!image->alternateMasterPath().isEmpty())
            image->setAlternateMasterPath(QString());
    if (undo) {
        undo->setActionName(zm_localizedString("Remove Second File"));
        undo->endUndoGrouping();
    }
}

// ---- Places, lift and stamp -------------------------------------------------------------------------

void ZMImagesViewController::createPlaceFromSelectedImage(QObject *)
{
    const QList<Image *> images = selectedImages();
    // The conditions match those in validateUserInterfaceItem but are tested again, because the
    // method can be invoked by name without the menu having been validated.
    if (images.size() == 1 && seams().placeFromImage)
        seams().placeFromImage(images.first());
}

void ZMImagesViewController::liftMetadataAction(QObject *)
{
    const QList<Image *> images = selectedImages();
    // The shared window controller is the link between lifting and stamping: it is given the
    // source photo here, and the same instance is asked by canStampMetadata whether stamping is
    // possible. Lifting takes exactly one photo, stamping any number above zero.
    if (images.size() == 1)
        ZMLiftAndStampWindowController::sharedLiftAndStampWindowController()->liftMetadataFromImage(images.first());
}

void ZMImagesViewController::stampMetadataAction(QObject *)
{
    const QList<Image *> images = selectedImages();
    if (!images.isEmpty())
        ZMLiftAndStampWindowController::sharedLiftAndStampWindowController()->stampMetadataOnImages(images);
}

// ---- Time zones -------------------------------------------------------------------------------------

void ZMImagesViewController::timeZoneBadgeAction(QObject *sender)
{
    // Opens the time-zone popover for the photo whose badge was clicked. The badge cell remembers
    // the clicked index; from it come the photo, the selection and the rectangle the popover
    // points at. A sender other than the table, its viewport or a badge cell leaves the photo
    // null, and nothing is shown.
    ZMImagesTableView *table = imagesTableView();
    ArrayController *controller = arrayController();
    if (!controller || !table)
        return;
    Image *image = nullptr;
    QRect anchor;
    if (sender == table || sender == table->viewport() || qobject_cast<ZMBadgedTextFieldCell *>(sender)) {
        const QModelIndex clicked = m_badgedCell ? m_badgedCell->clickedIndex() : QModelIndex();
        // The index was stored at the time of the click, so the row is checked against the present
        // count before it is used.
        const int row = clicked.isValid() ? clicked.row() : -1;
        if (row < 0 || row >= controller->count())
            return;
        image = dynamic_cast<Image *>(controller->objectAt(row));
        // A click on a photo outside the selection selects it alone; a click inside a selection
        // keeps all of it. This must happen before selectedImages is read below, or the popover
        // would be given the previous selection.
        if (image && !controller->isSelected(image))
            controller->setSelectedObjects({image});
        const int column = clicked.isValid() ? clicked.column() : columnForIdentifier(QStringLiteral("timestamp"));
        const QRect cell = table->visualRect(tableModel()->index(row, column));
        // The pixmap is fetched again only for its size, from which the badge's place in the cell
        // is worked out. The size is the device-independent one, since the cell rectangle is in
        // logical pixels too; on a display with scale 2 a 40-pixel pixmap counts as 20.
        const QPixmap badge = zm_timeZoneBadgePixmap(image ? image->timeZoneBadge() : QString());
        anchor = ZMBadgedTextFieldCell::badgeRectForBounds(cell, badge.deviceIndependentSize()).toRect();
    }
    if (!image)
        return;
    QList<Image *> additional = selectedImages();
    // The anchor comes from visualRect and is thus in viewport coordinates, so the viewport and
    // not the table is passed as the view it belongs to. Without an installed presenter the click
    // has only changed the selection.
    if (const ZMTimeZoneBadgePopoverPresenter &presenter = zm_timeZoneBadgePopoverPresenter())
        presenter(document(), image, additional, table->viewport(), anchor);
}

void ZMImagesViewController::ignoreTimezoneAction(QObject *)
{
    // True means that the photos' own zone is ignored in favour of the camera's; useTimezoneAction
    // passes false for the reverse.
    overrideTimeZoneAction(true);
}

void ZMImagesViewController::useTimezoneAction(QObject *)
{
    overrideTimeZoneAction(false);
}

void ZMImagesViewController::overrideTimeZoneAction(bool overrideTimeZone)
{
    const QList<Image *> images = selectedImages();
    // The handler needs a window to work in and a document to change, so without either the
    // command does nothing. No undo group is opened here; the change is left entirely to the
    // handler.
    if (images.isEmpty() || !seams().timeZoneOverride || !document() || !mainWindowController())
        return;
    seams().timeZoneOverride(mainWindowController(), images, overrideTimeZone);
}

void ZMImagesViewController::matchImageTimeToTrackTimeAction(QObject *sender)
{
    if (!sender || !seams().matchTime || !mainWindowController())
        return;
    // The track time travels on the sender as a property, so whoever creates the menu item has to
    // set "representedObject" to a QDateTime.
    const QVariant represented = sender->property("representedObject");
    // The type is compared exactly, because QVariant would also convert a string, and would return
    // an invalid date for values it cannot convert. Such items are ignored and the handler sees
    // only real QDateTime values.
    if (represented.metaType() == QMetaType::fromType<QDateTime>())
        seams().matchTime(mainWindowController(), represented.toDateTime());
}

// ---- NeoFinder ----------------------------------------------------------------------------------------

QUrl ZMImagesViewController::cdfinderURL(double latitude, double longitude)
{
    // Both coordinates go through the same fixed formatter, not the one for the user's display
    // units, because the result is read by a program. Latitude goes to the first placeholder and
    // longitude to the second.
    const NumberFormatter *posix = usDoubleNumberFormatter();
    return QUrl(QStringLiteral("cdfinder://find/gps/&lat=%1&long=%2&distance=100")
                    .arg(posix->stringFromNumber(latitude), posix->stringFromNumber(longitude)));
}

void ZMImagesViewController::findNearbyCDFinderAction(QObject *)
{
    // The handler is looked up when the command is chosen and not while the menu is validated,
    // since the lookup may start a process and wait for it. This is why the command is enabled
    // without NeoFinder and explains itself in an alert.
    const QString handler = seams().schemeHandler ? seams().schemeHandler(QStringLiteral("cdfinder"))
                                                  : defaultSchemeHandler(QStringLiteral("cdfinder"));
    // One way of opening for both the web site and the query, so a replaced opener catches either.
    const auto open = [](const QUrl &url) { return seams().urlOpener ? seams().urlOpener(url) : QDesktopServices::openUrl(url); };
    if (handler.isEmpty()) {
        QMessageBox box(QMessageBox::Critical, zm_localizedString("NeoFinder not found"), zm_localizedString("NeoFinder not found"),
                        QMessageBox::Ok | QMessageBox::Cancel, window());
        box.setObjectName(QStringLiteral("neoFinderNotFoundAlert"));
        box.setInformativeText(zm_localizedString("This feature requires NeoFinder to be installed.") + QLatin1Char('\n')
                               + zm_localizedString("Do you want to visit the NeoFinder web site?"));
        const QString site = UserDefaults::standard()->stringForKey(QString::fromLatin1(kNeoFinderSiteKey));
        // Only a web address is opened from the setting.
        if (box.exec() == QMessageBox::Ok) {
            const QUrl url(site);
            // An empty or malformed setting gives an invalid URL and a scheme such as "file" is
            // refused; in both cases OK just closes the alert.
            if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
                open(url);
        }
        // The query is not sent after the alert, even if the user visited the site.
        return;
    }
    const QList<Image *> images = selectedImages();
    if (images.size() != 1 || !images.first()->isGeocoded())
        return;
    open(cdfinderURL(images.first()->value(QStringLiteral("latitude")).toDouble(),
                     images.first()->value(QStringLiteral("longitude")).toDouble()));
}

void ZMImagesViewController::photosAppSelectionImportAction(QObject *)
{
    // Without a peer that may automate the Photos application (none on this system) nothing
    // further happens.
    QString runningApplication;
    // The name of the running application comes back through the second argument and serves below
    // as a fallback for the alert texts.
    if (!VKAutomation::checkAndPromptForPermissionToAutomate(QStringLiteral("com.apple.Photos"), &runningApplication))
        return;
    // Starts without items, which means "no selection could be got". A reader may replace it;
    // without one only the error code is set, so the code below ends in the critical alert.
    PhotosSelection selection;
    if (seams().photosSelection)
        selection = seams().photosSelection();
    else
        selection.errorCode = VKAutomation::NotAvailable;

    // Three outcomes are told apart: items present open the import sheet, an empty list leads to
    // the warning to select something, and no list at all leads to the error with its code. The
    // optional must be tested before it is dereferenced.
    if (selection.items && !selection.items->isEmpty()) {
        ZMSheetViewController *page = ZMImportSheetFactory::makeImageImportSheet();
        ZMImageImportSheet *import = ZMImportSheetFactory::imageImportSheet(page);
        if (!import || !mainWindowController()) {
            // The page has no other owner yet, so it is deleted here when it cannot be used. Once
            // it has been passed to the navigation sheet controller below, this method no longer
            // deletes it.
            delete page;
            return;
        }
        import->setPhotosMediaItems(*selection.items);
        auto *sheet = new ZMNavigationSheetController(mainWindowController()->sheetContext(), page);
        sheet->beginSheetWithCompletionHandler();
        return;
    }

    // The best name known is used: the one the reader gave, else the one found by the permission
    // check, else the plain "Photos".
    const QString name = !selection.applicationName.isEmpty() ? selection.applicationName
                       : !runningApplication.isEmpty()        ? runningApplication
                                                              : zm_localizedString("Photos");
    const QString message = zm_localizedString("Could not get selection from %1 application").arg(name);
    QMessageBox box(selection.items ? QMessageBox::Warning : QMessageBox::Critical, message, message, QMessageBox::Ok, window());
    box.setObjectName(QStringLiteral("photosSelectionAlert"));
    box.setInformativeText(selection.items
                               ? zm_localizedString("Please open the %1 application and select items from your local library").arg(name)
                               : zm_localizedString("An error occurred while talking to the %1 application (code: %2)")
                                     .arg(name, QString::number(selection.errorCode)));
    box.exec();
}

// ---- Selection ----------------------------------------------------------------------------------------

void ZMImagesViewController::scrollImageSelectionToVisible(QObject *sender)
{
    // The grid scrolls itself while it is the visible tab. In every other case, also when no grid
    // controller exists yet, the table is scrolled.
    if (m_collectionViewController && selectedTabIndex() == GridTab) {
        m_collectionViewController->scrollImageSelectionToVisible(sender);
        return;
    }
    ZMImagesTableView *table = imagesTableView();
    ArrayController *controller = arrayController();
    if (!table || !controller)
        return;
    // Only the first index of the selection is brought into view, as a long or scattered selection
    // may not fit. An empty selection leaves the scroll position alone.
    const QList<qsizetype> rows = controller->selectionIndexes();
    if (!rows.isEmpty())
        table->scrollTo(tableModel()->index(int(rows.first()), 0));
}


// ---- Enabling ------------------------------------------------------------------------------------------

bool ZMImagesViewController::validateUserInterfaceItem(QObject *item)
{
    // Decides from the "action" property of an item whether its command can do something now. The
    // names compared here are the method names that buildActionMenu stores, so a renamed command
    // has to be changed in both places. Items not handled here, such as tabs, columns and sort
    // orders, go on to validateMenuItem.
    if (!item)
        return true;
    const QByteArray action = item->property("action").toByteArray();
    const QList<Image *> images = selectedImages();
    const auto anyFlagged = [&] { return std::any_of(images.cbegin(), images.cend(), [](Image *i) { return i->coordinatesNeedExportValue(); }); };
    const auto anyAlternate = [&] { return std::any_of(images.cbegin(), images.cend(), [](Image *i) { return !i->alternateMasterPath().isEmpty(); }); };
    // Flagging needs at least one unflagged photo and unflagging at least one flagged one. With a
    // mixed selection both are enabled; with all photos flagged only unflagging is.
    if (action == "flagImages")
        return std::any_of(images.cbegin(), images.cend(), [](Image *i) { return !i->coordinatesNeedExportValue(); });
    if (action == "unflagImages")
        return anyFlagged();
    // Validation also rewrites the title here, so the item names what toggleImageFlags would do
    // now. With nothing selected it is disabled and reads "Flag Photo".
    if (action == "toggleImageFlags") {
        if (auto *menuItem = qobject_cast<QAction *>(item))
            menuItem->setText(toggleFlagsTitle(images.size(), !images.isEmpty() && images.first()->coordinatesNeedExportValue()));
        return !images.isEmpty();
    }
    if (action == "removeImages" || action == "ignoreTimezoneAction" || action == "useTimezoneAction") {
        if (images.isEmpty())
            return false;
        if (action == "ignoreTimezoneAction" || action == "useTimezoneAction")
            return bool(seams().timeZoneOverride);
        return true;
    }
    // Both need a second file: removing the first moves the second up, so a photo with a single
    // path has nothing to remove. One such photo in the selection is enough, as the commands skip
    // the others.
    if (action == "removeMasterPath" || action == "removeAlternateMasterPath")
        return anyAlternate();
    if (action == "createPlaceFromSelectedImage")
        return images.size() == 1 && bool(seams().placeFromImage);
    if (action == "liftMetadataAction")
        return images.size() == 1;
    // The selection is tested first, so the shared window controller is not asked for when nothing
    // is selected.
    if (action == "stampMetadataAction")
        return !images.isEmpty() && ZMLiftAndStampWindowController::sharedLiftAndStampWindowController()->canStampMetadata();
    // Whether NeoFinder is installed is not tested; the command itself reports that.
    if (action == "findNearbyCDFinderAction")
        return images.size() == 1 && images.first()->isGeocoded();
    if (action == "matchImageTimeToTrackTimeAction")
        return bool(seams().matchTime);
    // Without a way to talk to the Photos application (none on this system) the command could
    // only do nothing.
    if (action == "photosAppSelectionImportAction")
        return VKAutomation::peer() != nullptr && bool(seams().photosSelection);
    return validateMenuItem(item);
}

// ---- Context menu -------------------------------------------------------------------------------------

QMenu *ZMImagesViewController::actionMenu()
{
    // The menu is created by buildActionMenu and held in a guarded pointer, so the view is loaded
    // before it is handed out. It remains a child of this controller and the caller must not
    // delete it.
    loadViewIfNeeded();
    return m_actionMenu;
}

void ZMImagesViewController::buildActionMenu()
{
    // The column and sort menus are hung in as submenus further down, so they have to exist before
    // this method runs; a null menu would leave a plain item without a submenu.
    m_actionMenu = new QMenu(this);
    m_actionMenu->setObjectName(QStringLiteral("imagesActionMenu"));
    // Makes an item that calls a method by name. The string serves as object name, as key for
    // validateUserInterfaceItem and as the method to invoke, so it must name a Q_INVOKABLE method
    // taking one QObject pointer. A misspelt name compiles and only fails when the item is chosen.
    const auto add = [this](const QString &title, const char *action, const QVariant &tag = QVariant()) {
        QAction *item = m_actionMenu->addAction(title);
        item->setObjectName(QString::fromLatin1(action));
        item->setProperty("action", QByteArray(action));
        // Validity is tested and not the value, because GridTab is 0 and still has to be stored.
        if (tag.isValid())
            item->setProperty("tag", tag);
        // The item passes itself as sender, so the method can read properties such as "tag" from
        // it. The call is direct: the command has run when the signal handler returns.
        connect(item, &QAction::triggered, this, [this, item] {
            QMetaObject::invokeMethod(this, item->property("action").toByteArray().constData(), Qt::DirectConnection, Q_ARG(QObject *, item));
        });
        return item;
    };
    add(zm_localizedString("Flag Photo"), "toggleImageFlags");
    add(zm_localizedString("Flag All Selected"), "flagImages");
    add(zm_localizedString("Unflag All Selected"), "unflagImages");
    m_actionMenu->addSeparator();
    add(zm_localizedString("Ignore Time Zone"), "ignoreTimezoneAction");
    add(zm_localizedString("Use Time Zone"), "useTimezoneAction");
    m_actionMenu->addSeparator();
    add(zm_localizedString("Lift Metadata"), "liftMetadataAction");
    add(zm_localizedString("Stamp Metadata"), "stampMetadataAction");
    add(zm_localizedString("New Place from Photo"), "createPlaceFromSelectedImage");
    add(zm_localizedString("Find Nearby Files in NeoFinder"), "findNearbyCDFinderAction");
    m_actionMenu->addSeparator();
    add(zm_localizedString("Remove First File"), "removeMasterPath");
    add(zm_localizedString("Remove Second File"), "removeAlternateMasterPath");
    add(zm_localizedString("Remove Photos"), "removeImages");
    m_actionMenu->addSeparator();
    add(zm_localizedString("Show as Grid"), "selectImagesTab", GridTab)->setCheckable(true);
    add(zm_localizedString("Show as List"), "selectImagesTab", TableTab)->setCheckable(true);
    // This item and "Sort By" only open their submenus. They still carry an action name so that
    // the enabling below can treat them like the rest.
    QAction *columns = add(zm_localizedString("Columns"), "toggleImagesColumnDummyAction");
    columns->setMenu(m_columnsMenu);
    QAction *sort = add(zm_localizedString("Sort By"), "sortImagesColumnDummyAction");
    sort->setMenu(m_sortByMenu);
    // State is worked out each time the menu opens, since selection, tab and handlers may have
    // changed in between. Only the items directly in this menu are visited, not those inside the
    // two submenus; separators carry no action and are left out.
    connect(m_actionMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction *item : m_actionMenu->actions())
            if (!item->isSeparator())
                item->setEnabled(validateUserInterfaceItem(item));
    });
}

// ---- Drag out ---------------------------------------------------------------------------------------------

QMimeData *ZMImagesViewController::dragMimeData(const QList<Image *> &images)
{
    // A null result tells the caller that there is nothing to drag. Otherwise the data is newly
    // allocated without a parent and belongs to the caller.
    if (images.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    // The writer takes the general object type, so the photo pointers are gathered in a list of
    // that type first. The drag carries IDs, not the photo files.
    QList<const ManagedObject *> objects;
    objects.reserve(images.size());
    for (Image *image : images)
        objects << image;
    zm_writeObjectIDs(data, Image::PasteboardType, objects);
    return data;
}

namespace {

// A photo's name on a small card (the picture of a photo without drag image).
QImage dragLabelCard(const Image *image)
{
    const QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    const QFontMetrics metrics(font);
    const QString name = image->name().isEmpty() ? zm_localizedString("Unnamed Photo") : image->name();
    // The card follows the name's width plus 6 pixels on each side, within 60 to 260. A name 20
    // pixels wide gives 32 and is raised to 60; one of 300 gives 312, is cut to 260, and its text
    // is shortened to 260 - 12 = 248 pixels.
    const int width = std::clamp(metrics.horizontalAdvance(name) + 12, 60, 260);
    const int height = metrics.height() + 8;
    // One pixel more each way, because the frame starts at 0.5 and its outline is one pixel wide:
    // with a width of 60 the outline reaches from 0 to 61.
    QImage card(width + 1, height + 1, QImage::Format_ARGB32_Premultiplied);
    card.fill(Qt::transparent);
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    const QRectF frame(0.5, 0.5, width, height);
    painter.setPen(QColor(120, 120, 120));
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRoundedRect(frame, 4, 4);
    painter.setPen(Qt::black);
    painter.drawText(frame.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(name, Qt::ElideMiddle, width - 12));
    return card;
}

} // namespace

// Without a picture function and placeholder every photo gets its name card.
QPixmap ZMImagesViewController::dragPixmap(const QList<Image *> &images) { return dragPixmap(images, {}); }

QPixmap ZMImagesViewController::dragPixmap(const QList<Image *> &images, const std::function<QImage(Image *)> &dragImage, const QImage &placeholder)
{
    // A pile of the first few photos, each card a little further right and down, the first on top.
    const int cards = int(std::min<qsizetype>(images.size(), 4));
    if (cards == 0)
        return {};
    QList<QImage> pictures;
    QSize size(1, 1);
    const int step = 4;
    for (int i = 0; i < cards; ++i) {
        Image *image = images.at(i);
        QImage picture = dragImage ? dragImage(image) : QImage();
        // A missing picture is replaced for that photo only, so a pile may mix real pictures with
        // placeholders or name cards.
        if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
            picture = placeholder.isNull() ? dragLabelCard(image) : placeholder;
        // The pixmap must hold the largest extent of any card including its offset. Three pictures
        // of 100 x 80 are shifted by 0, 4 and 8 pixels, which gives 108 x 88.
        size = size.expandedTo(QSize(picture.width() + step * i, picture.height() + step * i));
        pictures.append(picture);
    }
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted from the back to the front, so that the first photo, at offset 0, covers the others.
    for (int i = cards - 1; i >= 0; --i)
        painter.drawImage(QPoint(i * step, i * step), pictures.at(i));
    if (images.size() > 1) {
        // The count in a badge at the top right.
        const QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
        const QFontMetrics metrics(font);
        painter.setFont(font);
        const QString count = QString::number(images.size());
        // Five pixels are left on each side of the digits. If the count is 14 pixels wide the
        // badge is 24 wide and starts 25 pixels from the right edge; its corner radius of half the
        // height gives round ends.
        const int side = metrics.horizontalAdvance(count) + 10;
        const QRectF badge(pixmap.width() - side - 1, 0, side, metrics.height() + 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(220, 40, 40));
        painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, count);
    }
    // Painting has to be finished before the pixmap is returned, as it must not be copied while a
    // painter is active on it.
    painter.end();
    return pixmap;
}

QPixmap ZMImagesViewController::imagesDragPixmap(const QList<Image *> &images)
{
    // The window's drag images: cached ones, else rendered now (a drag never waits for the queue).
    QPointer<ZMProjectWindow> window = mainWindowController();
    // Without a project window there are no drag images, and the name cards are used.
    if (!window)
        return dragPixmap(images);
    // The guarded pointer is tested again for each photo, so a window that goes away while
    // pictures are being made leads to name cards and not to a dangling pointer.
    return dragPixmap(images, [window](Image *image) { return window ? window->dragImageForImage(image, false) : QImage(); });
}

void ZMImagesViewController::rowWillDisplay(int row)
{
    ZMProjectWindow *window = mainWindowController();
    ArrayController *controller = arrayController();
    // Prepares the picture while the row is being shown, so that imagesDragPixmap is more likely
    // to find it ready when a drag begins.
    if (window && controller)
        window->cacheDragImageForImage(dynamic_cast<Image *>(controller->objectAt(row)));
}

// ---- Drops --------------------------------------------------------------------------------------------

QVariantList ZMImagesViewController::photosPasteboardObjects(const QMimeData *data)
{
    QVariantList objects;
    // Null data and data without this type give an empty list, so callers may go straight on to
    // the next kind of content.
    if (!data || !data->hasFormat(PhotosAssetType))
        return objects;
    // One item per drag item; Qt joins the items of one type, so each item is a property list of its own.
    QList<QByteArray> items;
    for (const QString &format : data->formats())
        if (format == PhotosAssetType)
            items << data->data(format);
    for (const QByteArray &bytes : std::as_const(items)) {
        Error error;
        const QVariant value = PropertyList::read(bytes, &error);
        // The value must be exactly a dictionary; an array or a string counts as an error even
        // when it was read correctly. A bad item is logged and passed over, so the good ones
        // beside it are still returned.
        if (error || value.metaType() != QMetaType::fromType<QVariantMap>()) {
            qWarning().noquote() << QStringLiteral("com.apple.photos.object-reference.asset format error: %1")
                                        .arg(error ? error.description() : QStringLiteral("not a dictionary"));
            continue;
        }
        objects << value;
    }
    return objects;
}

// The checks run in a fixed order and the first that applies decides. acceptImagesDrop goes
// through the kinds of content in the same order (media browser, Photos items, files), so a change
// of order here has to be made there too.
bool ZMImagesViewController::validateImagesDrop(const QMimeData *data, QObject *source, const QList<QObject *> &ownSources)
{
    // 1. Not while a sheet is up.
    if (!data || !masterViewController() || ZMProjectWindow::attachedSheet(window()))
        return false;
    // 3. Not from this list itself.
    if (source && ownSources.contains(source))
        return false;
    // 4. Media-browser objects, from inside the program.
    if (seams().mediaBrowser && !seams().mediaBrowser(data).isEmpty())
        return source != nullptr && ZMImportSheetFactory::hasImageImportSheetMaker();
    // Everything below ends in the image import sheet, so without a maker for it nothing is
    // accepted.
    if (!ZMImportSheetFactory::hasImageImportSheetMaker())
        return false;
    // 5. Photos items of the local library: images and videos.
    if (data->hasFormat(PhotosAssetType)) {
        // One suitable item is enough to accept the drag. If none is found the drag is not refused
        // yet, because the same data may also carry files, which the next checks look at.
        for (const QVariant &object : photosPasteboardObjects(data)) {
            const QVariantMap item = object.toMap();
            const qint64 mediaType = item.value(QStringLiteral("mediaType")).toLongLong();
            if (item.value(QStringLiteral("sourceType")).toLongLong() == 1 && (mediaType == 1 || mediaType == 2))
                return true;
        }
    }
    // 6. Files another program promises to write later: refused.
    if (data->hasFormat(PromisedFileType))
        return false;
    // 7.-9. Files: folders and photos; track logs alone switch to the track-log list.
    const QStringList paths = filePathsFromMimeData(data);
    if (paths.isEmpty())
        return refuseUnnamableFiles(data); // taken, to say why they are not loaded
    return validateFileDrop(paths);
}

bool ZMImagesViewController::acceptImagesDrop(const QMimeData *data)
{
    // A master pane is required here as in the validation, although the loading itself is done by
    // the project window.
    ZMProjectWindow *master = masterViewController() ? mainWindowController() : nullptr;
    if (!data || !master)
        return false;
    if (seams().mediaBrowser) {
        const QVariantList objects = seams().mediaBrowser(data);
        // An empty answer means that the data holds no such objects, and the next kind is tried;
        // the same goes for the Photos items below.
        if (!objects.isEmpty()) {
            master->loadImagesFromMediaBrowserObjects(objects);
            return true;
        }
    }
    if (data->hasFormat(PhotosAssetType)) {
        const QVariantList objects = photosPasteboardObjects(data);
        if (!objects.isEmpty()) {
            master->loadImagesFromPhotosPasteboardObjects(objects);
            return true;
        }
    }
    // Called before the paths are collected and with a window this time, so files that cannot be
    // named are reported even when others in the same drop can be loaded.
    const bool refused = refuseUnnamableFiles(data, window());
    const QStringList paths = filePathsFromMimeData(data);
    // With nothing to load, the drop counts as taken only if a refusal was reported.
    if (paths.isEmpty())
        return refused;
    master->loadImagesFromPaths(paths);
    return true;
}

bool ZMImagesViewController::validateDrop(const QMimeData *data, QObject *source)
{
    ZMImagesTableView *table = imagesTableView();
    // Both the table and its viewport are listed, so a drag is recognised as the list's own
    // whichever of them is given as its source. A null entry does no harm, since
    // validateImagesDrop compares only a non-null source.
    QList<QObject *> own{table, table ? table->viewport() : nullptr};
    return validateImagesDrop(data, source, own);
}

bool ZMImagesViewController::acceptDrop(const QMimeData *data)
{
    return acceptImagesDrop(data);
}
