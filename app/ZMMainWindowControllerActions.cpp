// The project window's action table: the feature actions that start the sheets and windows of the
// other subsystems (through the makers they install), the file actions on the selected photo,
// stepping through the photo list, the display units and date styles, the coordinate commands,
// matching a photo's time to a track time, and the validation that enables, checks and names the
// menu and toolbar items.
#include "app/ZMMainWindowController.h"

#include "app/ZMMainViewController.h"
#include "app/ZMMasterViewController.h"
#include "model/Image.h"
#include "model/ZMCameraClock.h"
#include "model/ZMCoordinatesPasteboard.h"
#include "model/ZMStoredPath.h"
#include "photos/ZMImagesViewController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMSheetViewController.h"
#include "ui/ZMToolbar.h"
#include "util/FileViewer.h"
#include "util/VKArrayAdditions.h"
#include "util/VKFullName.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace {

// The feature actions and what enables them beyond an installed maker.
enum class Needs { Nothing, SelectedPhoto, ListedPhoto, TrackGeocoding, LibraryPhotos };

// Lookup is by the exact action string, so a name here must match the string its slot passes on.
// An action without a row is not treated as a feature: validation skips both the needs and the
// maker test for it.
const struct
{
    const char *action;
    // Tested in validateUserInterfaceItem. LibraryPhotos looks at m_libraryFlags, not at a number
    // of photos; the other photo needs compare the selected or listed count with zero.
    Needs needs;
} kFeatureActions[] = {
    {"cameraSetupAction", Needs::Nothing},
    {"reloadMetadataAction", Needs::SelectedPhoto},
    {"trackLogGeocodeAction", Needs::TrackGeocoding},
    {"gapFillGeocodeAction", Needs::ListedPhoto},
    {"greatCircleGeocodeAction", Needs::ListedPhoto},
    {"earthGeocodeAction", Needs::ListedPhoto},
    {"reverseGeocodeAction", Needs::ListedPhoto},
    {"altitudeLookupAction", Needs::ListedPhoto},
    {"scubaDiveLogAction", Needs::ListedPhoto},
    {"weatherLogAction", Needs::ListedPhoto},
    {"exifExportAction", Needs::ListedPhoto},
    {"libraryExportAction", Needs::LibraryPhotos},
    {"googleEarthExportAction", Needs::ListedPhoto},
    {"gpxExportAction", Needs::ListedPhoto},
    {"csvExportAction", Needs::ListedPhoto},
};

// The result points into the constant table, so it stays valid for the life of the program. Null
// means "not a feature action", which differs from a pointer to Needs::Nothing, a feature without
// extra conditions.
const Needs *needsOfFeature(const QByteArray &action)
{
    for (const auto &feature : kFeatureActions)
        if (action == feature.action)
            return &feature.needs;
    return nullptr;
}

// Pairs each unit command with the preference it writes. The same pairs serve storing a choice and
// finding the value to check in the menu, so both sides agree on the key.
const struct
{
    const char *action;
    const char *key;
} kUnitActions[] = {
    {"switchAltitudeFormatAction", "distanceUnit"},       {"switchSpeedFormatAction", "speedUnit"},
    {"switchTemperatureFormatAction", "temperatureUnit"}, {"switchCoordinatesFormatAction", "coordinateUnit"},
    {"switchPressureFormatAction", "pressureUnit"},
};

// These keys are written when a style is picked here. Validation does not read them back: it
// checks the menu items against the window's own m_dateStyle and m_timeStyle.
const QString kDateStyleKey = QStringLiteral("dateFormatterDateStyle");
const QString kTimeStyleKey = QStringLiteral("dateFormatterTimeStyle");

// The tag a menu item carries ("tag" property, else its data); nothing for other senders.
std::optional<int> tagOfMenuItem(QObject *item)
{
    // Also turns away a null sender, since qobject_cast gives null for null. The static_cast below
    // relies on this test.
    if (!qobject_cast<QAction *>(item))
        return std::nullopt;
    QVariant tag = item->property("tag");
    // The data is consulted only when no "tag" property is set. A property that is set but is not
    // a number gives no tag, even if the data holds one.
    if (!tag.isValid())
        tag = static_cast<QAction *>(item)->data();
    // The flag keeps a real tag of 0 apart from a missing or unreadable one, for which toInt also
    // returns 0.
    bool ok = false;
    const int value = tag.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

enum class FileKind { Preview, Master, AlternateMaster };

QString pathOf(Image *image, FileKind kind)
{
    // No single selected photo arrives here as null and leaves as an empty path. Revealing and
    // opening do nothing with an empty path, and validation disables the reveal items for it.
    if (!image)
        return {};
    switch (kind) {
    case FileKind::Preview:
        return ZMStoredPath::previewFilePath(image);
    case FileKind::Master:
        return ZMStoredPath::masterFilePath(image);
    case FileKind::AlternateMaster:
        return ZMStoredPath::alternateMasterFilePath(image);
    }
    return {};
}

} // namespace

// ---- Feature actions ---------------------------------------------------------------------------

bool ZMMainWindowController::isFeatureAction(const QByteArray &action) { return needsOfFeature(action) != nullptr; }

// Each of these slots hands on its own name, which is the key for the needs table as well as for
// the factory's windows and sheets. Renaming a slot means changing the string and the table row
// too.
void ZMMainWindowController::cameraSetupAction(QObject *) { beginPage("cameraSetupAction"); }
void ZMMainWindowController::reloadMetadataAction(QObject *) { beginPage("reloadMetadataAction"); }
void ZMMainWindowController::gapFillGeocodeAction(QObject *) { beginPage("gapFillGeocodeAction"); }
void ZMMainWindowController::greatCircleGeocodeAction(QObject *) { beginPage("greatCircleGeocodeAction"); }
void ZMMainWindowController::earthGeocodeAction(QObject *) { beginPage("earthGeocodeAction"); }
void ZMMainWindowController::reverseGeocodeAction(QObject *) { beginPage("reverseGeocodeAction"); }
void ZMMainWindowController::altitudeLookupAction(QObject *) { beginPage("altitudeLookupAction"); }
void ZMMainWindowController::scubaDiveLogAction(QObject *) { beginPage("scubaDiveLogAction"); }
void ZMMainWindowController::weatherLogAction(QObject *) { beginPage("weatherLogAction"); }
void ZMMainWindowController::exifExportAction(QObject *) { beginPage("exifExportAction"); }
void ZMMainWindowController::libraryExportAction(QObject *) { beginPage("libraryExportAction"); }
void ZMMainWindowController::googleEarthExportAction(QObject *) { beginPage("googleEarthExportAction"); }
void ZMMainWindowController::gpxExportAction(QObject *) { beginPage("gpxExportAction"); }
void ZMMainWindowController::csvExportAction(QObject *) { beginPage("csvExportAction"); }

void ZMMainWindowController::trackLogGeocodeAction(QObject *sender)
{
    // The block holds a QPointer instead of the bare pointer: should the sender be destroyed
    // before the block runs, the import action gets null and not a dangling address.
    QPointer<QObject> origin(sender);
    endEditingAndExecuteBlock([this, origin] {
        // Nothing to geocode with yet: load track logs first.
        if (m_tracksArrayController->count() == 0 && m_wayPointsArrayController->count() == 0) {
            // Import is chosen only when both lists are empty; with 0 tracks and 3 waypoints the
            // geocoding sheet opens. Without a master view controller nothing starts, and
            // validation disables the item in that case.
            if (ZMMasterViewController *master = m_mainViewController ? m_mainViewController->masterViewController() : nullptr)
                master->trackImportAction(origin);
            return;
        }
        beginFeatureSheet("trackLogGeocodeAction");
    });
}

void ZMMainWindowController::beginPage(const QByteArray &action)
{
    // The action is captured by value because the reference parameter need not outlive this call,
    // while the block keeps its own copy.
    endEditingAndExecuteBlock([this, action] { beginFeatureSheet(action); });
}

// Tries a window of the action's own first and makes a sheet only if there is none. Returns
// whether something was shown, so a missing document, window or page gives false.
bool ZMMainWindowController::beginFeatureSheet(const QByteArray &action)
{
    // Checked here as well as in validation, because this can be reached without a menu or toolbar
    // item having been validated.
    if (!m_document || !m_window)
        return false;
    if (ZMFeatureSheetFactory::showWindow(action, this))
        return true;
    ZMSheetViewController *page = ZMFeatureSheetFactory::makeSheet(action, this);
    // A null page, meaning the factory made none, ends here as false and never reaches beginSheet.
    return page && beginSheet(page);
}

void ZMMainWindowController::artistLookupAction(QObject *)
{
    endEditingAndExecuteBlock([this] { setArtistFromUserAccount(); });
}

void ZMMainWindowController::setArtistFromUserAccount()
{
    const QList<Image *> images = imagesForSheet(true);
    const std::optional<VKPersonName> card = vk_currentUserCard();
    // A missing card and a card without a usable name both end as an empty string, so one test
    // below covers them.
    const QString name = card ? vk_fullName(*card) : QString();
    // Leaving before the loop keeps the artists already entered: an unknown user name must not
    // overwrite them with an empty one.
    if (name.isEmpty()) {
        QApplication::beep();
        return;
    }
    for (Image *image : images)
        image->setArtist(name);
}

// ---- Matching a photo's time to a track time ---------------------------------------------------

bool ZMMainWindowController::canMatchImageToTrackTimeInterval() const
{
    // Exactly one photo, because one track time can be matched to one photo only. A missing array
    // controller counts as no selection.
    return m_imagesArrayController && m_imagesArrayController->selectedObjects().size() == 1;
}

void ZMMainWindowController::matchImageTimeToTrackTime(const QDateTime &date)
{
    const QList<Image *> images = imagesForSheet(true);
    // Both the list meant for the sheet and the selection itself must hold exactly one photo. An
    // invalid date is refused too, since it would otherwise be passed to the sheet as the photo's
    // time.
    if (images.size() != 1 || m_imagesArrayController->selectedObjects().size() != 1 || !m_document || !date.isValid())
        return;
    ZMSheetViewController *page = ZMFeatureSheetFactory::makeSheet("cameraSetupAction", this);
    ZMCameraSetupSheet *camera = ZMGeotagSheetFactory::cameraSetupSheet(page);
    if (!camera) {
        // The page has not been handed to beginSheet yet, so it is still ours to delete. Deleting
        // null does nothing, which covers a factory that made no page.
        delete page;
        return;
    }
    Image *image = images.first();
    // The track time goes in together with the window's display time zone, so the sheet knows in
    // which zone to show it.
    const QVariantMap info{{ZMCameraSetupInfo::kDateTimeKey, date},
                           {ZMCameraSetupInfo::kDisplayTimeZoneKey, QVariant::fromValue(m_displayTimeZone)}};
    // The photo, its time and the geocoding flag are all set before beginSheet, so the sheet has
    // them when it starts. The infos are keyed by the photo's object ID URI, which ties the time
    // to that photo.
    camera->setTimeMatchImages({image});
    camera->setCameraSetupInfos({{image->objectID().uriString(), info}});
    camera->setForceGeocoding(true);
    beginSheet(page);
}

void ZMMainWindowController::installAsMatchTimeHandler()
{
    // The handler captures no controller: it is installed through a static function and finds its
    // target from the window passed in on each call. One installation therefore serves several
    // project windows.
    ZMImagesViewController::setMatchTimeHandler([](ZMProjectWindow *window, const QDateTime &date) {
        // A window that is null or of another class fails the cast, and the request is dropped.
        if (auto *controller = qobject_cast<ZMMainWindowController *>(window))
            controller->matchImageTimeToTrackTime(date);
    });
}

// ---- Files of the selected photo ---------------------------------------------------------------

Image *ZMMainWindowController::singleSelectedImage() const
{
    const ManagedObjectList selected = m_imagesArrayController ? m_imagesArrayController->selectedObjects() : ManagedObjectList();
    // Null for no selection, for two or more photos and for a selected object that is not an
    // Image. Callers need only the one null test in pathOf.
    return selected.size() == 1 ? dynamic_cast<Image *>(selected.first()) : nullptr;
}

void ZMMainWindowController::revealPreviewInFinder(QObject *)
{
    // The flag marks a preview, which may legitimately not exist. The two master commands pass
    // false and skip the existence check.
    revealFile(pathOf(singleSelectedImage(), FileKind::Preview), true);
}

void ZMMainWindowController::revealMasterInFinder(QObject *)
{
    revealFile(pathOf(singleSelectedImage(), FileKind::Master), false);
}

void ZMMainWindowController::revealAlternateMasterInFinder(QObject *)
{
    revealFile(pathOf(singleSelectedImage(), FileKind::AlternateMaster), false);
}

void ZMMainWindowController::openPreviewInFinder(QObject *) { openFile(pathOf(singleSelectedImage(), FileKind::Preview)); }
void ZMMainWindowController::openMasterInFinder(QObject *) { openFile(pathOf(singleSelectedImage(), FileKind::Master)); }
void ZMMainWindowController::openAlternateMasterInFinder(QObject *)
{
    openFile(pathOf(singleSelectedImage(), FileKind::AlternateMaster));
}

// Three outcomes for a path: the file is shown in the file manager, the folder of a missing
// Lightroom preview is opened, or an alert explains that the preview is missing.
void ZMMainWindowController::revealFile(const QString &path, bool isPreview)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!isPreview || info.exists()) {
        // A master that is gone is handed over as it is: the file manager says what it finds.
        FileViewer::revealFiles({path});
        return;
    }
    // Lightroom makes its previews on demand: show where they are kept.
    if (info.suffix().compare(QLatin1String("lrprev"), Qt::CaseInsensitive) == 0) {
        // Opens the folder that would hold the file: for /previews/a.lrprev that is /previews. The
        // suffix test ignores case, so .LRPREV is handled alike.
        FileViewer::openFolder(info.absolutePath());
        return;
    }
    // Reached only for a missing preview of another kind. The alert is modal to this window and
    // blocks until it is dismissed.
    QMessageBox alert(QMessageBox::Critical, tr("File does not exist"), tr("File does not exist"), QMessageBox::Ok, m_window);
    alert.setObjectName(QStringLiteral("previewMissingAlert"));
    alert.setInformativeText(tr("The preview file does not exist. This is commonly the case when the item has no edits."));
    alert.exec();
}

void ZMMainWindowController::openFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // Opening the photo's file with its default application is what the user asked for.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

// ---- Stepping through the photos ---------------------------------------------------------------

void ZMMainWindowController::selectNextImage(QObject *)
{
    // The edit is ended before the selection moves, so a half-typed value is dealt with while its
    // own photo is still selected. The count and indexes are read inside the block, after that.
    endEditingAndExecuteBlock([this] {
        m_imagesArrayController->setSelectionIndexes(
            vk_selectSingleNext(m_imagesArrayController->count(), m_imagesArrayController->selectionIndexes()));
    });
}

void ZMMainWindowController::selectPreviousImage(QObject *)
{
    endEditingAndExecuteBlock([this] {
        m_imagesArrayController->setSelectionIndexes(
            vk_selectSinglePrevious(m_imagesArrayController->count(), m_imagesArrayController->selectionIndexes()));
    });
}

void ZMMainWindowController::selectLastSelectedImage(QObject *)
{
    endEditingAndExecuteBlock([this] {
        const QList<qsizetype> selection = m_imagesArrayController->selectionIndexes();
        // Reduces a selection of several photos to a single one. With nothing selected the list is
        // left as it is.
        if (!selection.isEmpty())
            m_imagesArrayController->setSelectionIndexes(vk_selectSingle(m_imagesArrayController->count(), selection, false));
    });
}

// ---- Units and date styles ---------------------------------------------------------------------

QString ZMMainWindowController::unitKeyForAction(const QByteArray &action)
{
    // An action outside the table gives an empty key, which updateMenuItemState takes to mean "not
    // a unit command".
    for (const auto &unit : kUnitActions)
        if (action == unit.action)
            return QString::fromLatin1(unit.key);
    return {};
}

namespace {
void storeUnit(const QByteArray &action, QObject *menuItem)
{
    const std::optional<int> tag = tagOfMenuItem(menuItem);
    // A sender without a tag says nothing about the unit wanted, so the stored preference stays.
    if (!tag)
        return;
    // The menu tag itself is the stored value, and updateMenuItemState compares it with the tags
    // again. Changing the tags of a unit menu would therefore change the meaning of preferences
    // already saved.
    UserDefaults::standard()->setValue(ZMMainWindowController::unitKeyForAction(action), qint64(*tag));
    UserDefaults::standard()->synchronize();
}

std::optional<ZMDateFormatterStyle> styleOfMenuItem(QObject *menuItem)
{
    const std::optional<int> tag = tagOfMenuItem(menuItem);
    // Both ends are included. The range is checked before the cast so that a stray tag cannot
    // become a style outside the enum; this counts on None being the lowest value and Full the
    // highest.
    if (!tag || *tag < int(ZMDateFormatterStyle::None) || *tag > int(ZMDateFormatterStyle::Full))
        return std::nullopt;
    return ZMDateFormatterStyle(*tag);
}
} // namespace

void ZMMainWindowController::switchAltitudeFormatAction(QObject *item) { storeUnit("switchAltitudeFormatAction", item); }
void ZMMainWindowController::switchSpeedFormatAction(QObject *item) { storeUnit("switchSpeedFormatAction", item); }
void ZMMainWindowController::switchTemperatureFormatAction(QObject *item) { storeUnit("switchTemperatureFormatAction", item); }
void ZMMainWindowController::switchCoordinatesFormatAction(QObject *item) { storeUnit("switchCoordinatesFormatAction", item); }
void ZMMainWindowController::switchPressureFormatAction(QObject *item) { storeUnit("switchPressureFormatAction", item); }

void ZMMainWindowController::dateFormatterDateStyleAction(QObject *menuItem)
{
    if (const std::optional<ZMDateFormatterStyle> style = styleOfMenuItem(menuItem)) {
        // The style is applied to this window first and then saved as the preference. An item
        // without a usable tag does neither.
        setDateFormatterDateStyle(*style);
        UserDefaults::standard()->setValue(kDateStyleKey, qint64(*style));
    }
}

void ZMMainWindowController::dateFormatterTimeStyleAction(QObject *menuItem)
{
    if (const std::optional<ZMDateFormatterStyle> style = styleOfMenuItem(menuItem)) {
        setDateFormatterTimeStyle(*style);
        UserDefaults::standard()->setValue(kTimeStyleKey, qint64(*style));
    }
}

// ---- Coordinates -------------------------------------------------------------------------------

// Each first commits the field being edited: a coordinate typed in the inspector is copied as
// typed, and is not written over the pasted or cleared one when the field loses the focus later.
void ZMMainWindowController::copyCoordinates(QObject *)
{
    // The photos are collected inside the block, so they are looked up after the edit has been
    // committed, not before.
    endEditingAndExecuteBlock([this] { ZMCoordinatesPasteboard::copyCoordinates(imagesForSheet(true)); });
}

void ZMMainWindowController::pasteCoordinates(QObject *)
{
    endEditingAndExecuteBlock([this] { ZMCoordinatesPasteboard::pasteCoordinates(imagesForSheet(true)); });
}

void ZMMainWindowController::clearCoordinates(QObject *)
{
    endEditingAndExecuteBlock([this] { ZMCoordinatesPasteboard::clearCoordinates(imagesForSheet(true)); });
}

// ---- Validation --------------------------------------------------------------------------------

void ZMMainWindowController::updateMenuItemState(QObject *item, const QByteArray &action) const
{
    // Only QAction items carry a check mark here; other senders leave unchanged.
    auto *menuItem = qobject_cast<QAction *>(item);
    if (!menuItem)
        return;
    const std::optional<int> tag = tagOfMenuItem(item);
    std::optional<int> current;
    // Units come from the shared preferences, date and time styles from this window's members.
    if (const QString key = unitKeyForAction(action); !key.isEmpty())
        current = int(UserDefaults::standard()->integerForKey(key));
    else if (action == "dateFormatterDateStyleAction")
        current = int(m_dateStyle);
    else if (action == "dateFormatterTimeStyleAction")
        current = int(m_timeStyle);
    // For actions that are not a choice among values the item is left alone, so its own checkable
    // state is not disturbed.
    if (!current)
        return;
    menuItem->setCheckable(true);
    // With a stored speedUnit of 2, the item tagged 2 is checked and those tagged 0 or 1 are
    // cleared. An item without a tag is never checked.
    menuItem->setChecked(tag && *tag == *current);
}

bool ZMMainWindowController::validateMenuItem(QObject *item) { return validateUserInterfaceItem(item); }

bool ZMMainWindowController::validateUserInterfaceItem(QObject *item)
{
    const QByteArray action = ZMToolbar::actionOfItem(item);
    // Done before any of the returns below, so the check mark is right even on an item that ends
    // up disabled. The renaming further down precedes the returns for the same reason.
    updateMenuItemState(item, action);
    // Counts only: the controller keeps its selected objects, while their indexes take a pass over
    // the list (a window may list tens of thousands of photos).
    const qsizetype selected = m_imagesArrayController ? m_imagesArrayController->selectedObjects().size() : 0;
    const qsizetype listed = m_imagesArrayController ? m_imagesArrayController->count() : 0;

    if (action == "libraryExportAction") {
        // The Linux name of the command says what it does to the photo library.
        if (auto *menuItem = qobject_cast<QAction *>(item)) {
            menuItem->setText(tr("Notify Photos Library\u2026"));
            // Tool buttons show the icon text. Left unset, Qt would derive it from the text and
            // strip the ellipsis.
            menuItem->setIconText(tr("Notify Photos Library\u2026"));
        }
    }
    // A feature passes two gates: its own need in the switch, then an installed maker. Breaking
    // out of the switch means only that the need is met.
    if (const Needs *needs = needsOfFeature(action)) {
        if (!m_document)
            return false;
        switch (*needs) {
        case Needs::Nothing:
            break;
        case Needs::SelectedPhoto:
            if (selected == 0)
                return false;
            break;
        case Needs::ListedPhoto:
            if (listed == 0)
                return false;
            break;
        case Needs::LibraryPhotos:
            if (m_libraryFlags == 0)
                return false;
            break;
        case Needs::TrackGeocoding: {
            ZMMasterViewController *master = m_mainViewController ? m_mainViewController->masterViewController() : nullptr;
            // Listed photos are required even when the command would only import tracks, and so is
            // the master view controller that runs the import.
            if (listed == 0 || !master)
                return false;
            // Without track logs and waypoints the command loads them.
            if (m_tracksArrayController->count() == 0 && m_wayPointsArrayController->count() == 0)
                return ZMFeatureSheetFactory::hasSheetMaker("trackImportAction");
            break;
        }
        }
        // Without a window or sheet maker for the action there is nothing to start, so the item
        // stays disabled although its need is met.
        return ZMFeatureSheetFactory::hasMaker(action);
    }
    // A window without an undo manager disables both items.
    if (action == "undo" || action == "redo") {
        UndoManager *manager = undoManager();
        return manager && (action == "undo" ? manager->canUndo() : manager->canRedo());
    }
    // Depends on the listed photos, not on the selection, unlike the coordinate commands below.
    if (action == "artistLookupAction")
        return listed > 0;
    if (action == "clearCoordinates")
        return selected > 0;
    // Copying takes exactly one photo; clearing and pasting accept several.
    if (action == "copyCoordinates")
        return selected == 1;
    if (action == "pasteCoordinates")
        return selected > 0 && ZMCoordinatesPasteboard::pasteboardHasCoordinates();
    if (action == "selectNextImage" || action == "selectPreviousImage") {
        // The first and the last selected photo decide.
        const ManagedObjectList chosen = m_imagesArrayController->selectedObjects();
        const ManagedObjectList arranged = m_imagesArrayController->arrangedObjects();
        // Only the two ends are located instead of every selected index. With A, B, C, D listed
        // and B, C selected, the bounds are 1 and 2. An empty selection gives empty bounds.
        const QList<qsizetype> bounds = chosen.isEmpty() ? QList<qsizetype>()
                                                         : QList<qsizetype>{arranged.indexOf(chosen.first()), arranged.lastIndexOf(chosen.last())};
        return action == "selectNextImage" ? vk_canSelectNext(listed, bounds) : vk_canSelectPrevious(listed, bounds);
    }
    if (action == "revealPreviewInFinder" || action == "revealMasterInFinder" || action == "revealAlternateMasterInFinder") {
        const FileKind kind = action == "revealPreviewInFinder" ? FileKind::Preview
                              : action == "revealMasterInFinder" ? FileKind::Master
                                                                 : FileKind::AlternateMaster;
        // A recorded path is enough; the disk is not consulted. A preview that turns out to be
        // missing is dealt with by revealFile when the command runs.
        return !pathOf(singleSelectedImage(), kind).isEmpty();
    }
    if (isMapServiceAction(action))
        return canShowSelectedImageInMapService();
    // Whatever is not named above is enabled, including the unit and date style items. A new
    // command with a condition needs its own test before this line.
    return true;
}
