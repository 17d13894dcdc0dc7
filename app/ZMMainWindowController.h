#pragma once
// The controller of a project's one window. It owns the window, the three array controllers
// (photos, track logs, waypoints) that every pane and sheet reads its content, order and
// selection from, and the window's display time zone. It keeps the user's sort order of each
// list across runs, puts the project's undo manager behind the window, pauses re-sorting while a
// sheet is up, and offers the track-geocoding set-up when a project has tracks but no matching
// configuration yet.
//
// The panes hold this controller (mainWindowController) and the controller holds the panes through
// its content view controller; the link is cleared when the window closes.

#include "model/ZMDocument.h"
#include "platform/SortDescriptor.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMSheetContext.h"
#include "util/VKTimeZone.h"
#include "util/ZMDateFormatter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

class ArrayController;
class OperationQueue;
class Image;
class ManagedObjectContext;
class QComboBox;
class VKCoalescedCall;
class UndoManager;
class ZMMainViewController;
class ZMMainWindowTimeZoneMenuDelegate;
class ZMNavigationSheetController;
class ZMSheetViewController;
class ZMToolbar;

class ZMMainWindowController : public ZMProjectWindow, public ZMDocumentWindow
{
    Q_OBJECT
    Q_PROPERTY(VKTimeZone displayTimeZone READ displayTimeZone WRITE setDisplayTimeZone NOTIFY displayTimeZoneChanged)
public:
    static inline const QString ImagesSortDescriptorsKey = QStringLiteral("imagesSortDescriptors7");
    static inline const QString TracksSortDescriptorsKey = QStringLiteral("tracksSortDescriptors7");
    static inline const QString WayPointsSortDescriptorsKey = QStringLiteral("wayPointsSortDescriptors7");
    static inline const QString WindowFrameAutosaveName = QStringLiteral("MainWindow7");

    // A controller for `document`; the window is built at once (windowDidLoad has run) but not
    // shown. The document remembers the controller as its main window controller.
    explicit ZMMainWindowController(ZMDocument *document);
    ~ZMMainWindowController() override;

    // Installs the factory through which every ZMDocument makes its window (called at start-up).
    // The controller deletes itself (and its window) once its window has closed.
    static void installAsDocumentWindowFactory();

    // Default orders: photos by "timestamp"; track logs by "beginDate"; waypoints by "timestamp",
    // then "name" (all ascending). Empty for other entities.
    static SortDescriptors defaultSortDescriptors(const QString &entityName);
    // The stored order of a list: a keyed archive of a non-empty array of sort descriptors whose
    // keys are attribute or relationship key paths of the entity. Anything else (no data,
    // undecodable, another kind of value, an empty array, an unknown key) gives the default.
    static SortDescriptors sortDescriptorsFromData(const QByteArray &data, const QString &entityName);
    static SortDescriptors restoreSortDescriptors(const QString &defaultsKey, const QString &entityName);

    // The track-geocoding set-up sheet belongs to the geotagging code, which installs the
    // function that shows it (with the track value keys to offer) on a window.
    using TrackGeocodeSetupPresenter = std::function<void(ZMMainWindowController *controller, QSet<QString> valueKeys)>;
    static void setTrackGeocodeSetupPresenter(TrackGeocodeSetupPresenter presenter);
    // Whether a project needs the track-geocoding set-up: its configuration is not set up, it
    // has a track log with a begin date or a waypoint with a time, and at least one photo. The
    // value keys are those of the first ten points of every track segment, or the
    // configuration's stored attributes when the points carry none.
    static bool needsTrackGeocodingSetup(ManagedObjectContext *context, QSet<QString> *valueKeys = nullptr);

    ZMDocument *document() const override;
    ZMParentWindow *window() const override;
    void showWindow();
    ZMMainViewController *mainViewController() const;
    ZMToolbar *toolbar() const;

    ArrayController *imagesArrayController() const override { return m_imagesArrayController; }
    ArrayController *tracksArrayController() const override { return m_tracksArrayController; }
    ArrayController *wayPointsArrayController() const override { return m_wayPointsArrayController; }

    // The project's undo manager (the document context's); the window's Undo and Redo use it.
    UndoManager *undoManager() const;
    Q_INVOKABLE void undo(QObject *sender = nullptr);
    Q_INVOKABLE void redo(QObject *sender = nullptr);
    // Actions that reach the window from outside its content (the title-bar pop-up, the menu bar
    // with nothing focused) go on to the content view controller and its panes.
    Q_INVOKABLE QObject *supplementalTargetForAction(const QByteArray &action, QObject *sender);

    // Closes the preview panel when it is shown, otherwise shows it (in front) with the
    // selected photos; while shown for this window it follows the photo selection.
    Q_INVOKABLE void quickLookImages(QObject *sender);
    // Shows the preview panel full screen with the selected photos, or closes it when it already
    // is full screen.
    Q_INVOKABLE void slideshowImages(QObject *sender);

    // ---- Drag images (ZMMainWindowControllerDragImages.cpp) ----
    // The largest side of a drag image (pixels).
    static constexpr int DragImageSize = 192;
    // The process-wide queue "Drag Image Generation" (16 wide, low priority).
    static OperationQueue *dragImageGenerationQueue();
    // Renders the photo's drag image on the queue unless it is cached or already pending (the
    // photo list calls it for the rows it shows).
    void cacheDragImageForImage(Image *image) override;
    // The drag image for a drag that starts now: cached, else rendered at once (never waiting for
    // a queued rendering).
    QImage dragImageForImage(Image *image, bool force) override;
    QImage _dragImageForImage(Image *image, int size, bool force);
    // Renderings queued or running for this window (tests).
    int pendingDragImageCount() const;
    // How many renderings may wait for the queue per window; older waiting ones are dropped.
    static int maxWaitingDragImageCount();

    // Editor registration, passed on to the main view controller and the document.
    void objectDidBeginEditing(QObject *editor) override;
    void objectDidEndEditing(QObject *editor) override;

    // Sheet hooks: automatic re-sorting of the photo and track-log lists stops while a sheet is
    // up and the lists are re-sorted once when it ends.
    void willBeginSheet();
    void didEndSheet();
    // The context of a sheet on this window (window, undo manager, object context, document and
    // the two hooks above).
    ZMSheetContext sheetContext() override;

    // ZMDocumentWindow
    void prepareForSave() override;
    void persistConfiguration(ManagedObjectContext *context) override;
    void checkConfigurationIsSetup() override;

    // --- The window's action table (ZMMainWindowControllerActions.cpp) ---
    // Feature actions: each makes its first page with the maker installed under the action's name
    // (ZMFeatureSheetFactory) and begins it in a new navigation sheet on this window, after ending
    // editing. Without a maker the action is disabled and does nothing.
    Q_INVOKABLE void cameraSetupAction(QObject *sender);
    Q_INVOKABLE void reloadMetadataAction(QObject *sender);
    // With neither track logs nor waypoints listed: the master pane's track import instead.
    Q_INVOKABLE void trackLogGeocodeAction(QObject *sender);
    Q_INVOKABLE void gapFillGeocodeAction(QObject *sender);
    Q_INVOKABLE void greatCircleGeocodeAction(QObject *sender);
    // Shows the Google Earth geocoding window (one per run, made on first use).
    Q_INVOKABLE void earthGeocodeAction(QObject *sender);
    Q_INVOKABLE void reverseGeocodeAction(QObject *sender);
    Q_INVOKABLE void altitudeLookupAction(QObject *sender);
    Q_INVOKABLE void scubaDiveLogAction(QObject *sender);
    Q_INVOKABLE void weatherLogAction(QObject *sender);
    // Sets the artist of the selected photos to the user's own full name; a beep without one.
    Q_INVOKABLE void artistLookupAction(QObject *sender);
    Q_INVOKABLE void exifExportAction(QObject *sender);
    Q_INVOKABLE void libraryExportAction(QObject *sender);
    Q_INVOKABLE void googleEarthExportAction(QObject *sender);
    Q_INVOKABLE void gpxExportAction(QObject *sender);
    Q_INVOKABLE void csvExportAction(QObject *sender);
    // The actions above that start a feature made by a maker.
    static bool isFeatureAction(const QByteArray &action);
    // Begins the page the action's maker makes (after ending editing); false without a maker.
    bool beginFeatureSheet(const QByteArray &action);

    // The camera set-up for the one selected photo, taking `date` (the true time of a track
    // point) as its time; nothing unless exactly one photo is selected and the time is valid.
    void matchImageTimeToTrackTime(const QDateTime &date);
    // Makes the photo list's and the map's "match to track time" reach the window's
    // matchImageTimeToTrackTime (called at start-up).
    static void installAsMatchTimeHandler();
    bool canMatchImageToTrackTimeInterval() const;

    // The single selected photo's preview, master or alternate master file in the file manager
    // (a missing preview: its folder when it is a Lightroom preview, else an alert), or opened
    // with its default application.
    Q_INVOKABLE void revealPreviewInFinder(QObject *sender);
    Q_INVOKABLE void revealMasterInFinder(QObject *sender);
    Q_INVOKABLE void revealAlternateMasterInFinder(QObject *sender);
    Q_INVOKABLE void openPreviewInFinder(QObject *sender);
    Q_INVOKABLE void openMasterInFinder(QObject *sender);
    Q_INVOKABLE void openAlternateMasterInFinder(QObject *sender);

    // After ending editing, reduces the photo selection to its last (first) photo and moves it to
    // the next (previous) one; selectLastSelectedImage only reduces it to the last.
    Q_INVOKABLE void selectNextImage(QObject *sender);
    Q_INVOKABLE void selectPreviousImage(QObject *sender);
    Q_INVOKABLE void selectLastSelectedImage(QObject *sender);

    // Display units: the menu item's tag is stored under the unit's setting ("distanceUnit",
    // "speedUnit", "temperatureUnit", "coordinateUnit", "pressureUnit").
    Q_INVOKABLE void switchAltitudeFormatAction(QObject *menuItem);
    Q_INVOKABLE void switchSpeedFormatAction(QObject *menuItem);
    Q_INVOKABLE void switchTemperatureFormatAction(QObject *menuItem);
    Q_INVOKABLE void switchCoordinatesFormatAction(QObject *menuItem);
    Q_INVOKABLE void switchPressureFormatAction(QObject *menuItem);
    // The setting a unit action writes; empty for other actions.
    static QString unitKeyForAction(const QByteArray &action);
    // Date and time styles of the window from the menu item's tag (other senders are ignored),
    // kept under "dateFormatterDateStyle" / "dateFormatterTimeStyle".
    Q_INVOKABLE void dateFormatterDateStyleAction(QObject *menuItem);
    Q_INVOKABLE void dateFormatterTimeStyleAction(QObject *menuItem);

    // Coordinates of the selected photos to and from the clipboard (ZMCoordinatesPasteboard).
    Q_INVOKABLE void copyCoordinates(QObject *sender);
    Q_INVOKABLE void pasteCoordinates(QObject *sender);
    Q_INVOKABLE void clearCoordinates(QObject *sender);

    // Enables (and for menu items checks and names) an item by its action; actions not in the
    // window's table are enabled.
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
    Q_INVOKABLE bool validateMenuItem(QObject *item);
    // --- The selected photo in outside map services (ZMMainWindowControllerMapServices.cpp) ---
    // Offered when exactly one photo is selected and it has a latitude and a longitude.
    Q_INVOKABLE void googleMapsAction(QObject *sender);
    Q_INVOKABLE void googleEarthAction(QObject *sender);
    Q_INVOKABLE void googleStreetViewAction(QObject *sender);
    Q_INVOKABLE void bingStreetSideAction(QObject *sender);
    Q_INVOKABLE void appleMapsAction(QObject *sender);
    Q_INVOKABLE void bingMapsAction(QObject *sender);
    Q_INVOKABLE void openStreetMapAction(QObject *sender);
    Q_INVOKABLE void openCycleMapAction(QObject *sender);
    Q_INVOKABLE void wikiMapiaAction(QObject *sender);
    Q_INVOKABLE void flickrAction(QObject *sender);
    // Fills the format with the selected photo's latitude, longitude and viewing direction + 180
    // (as text) and opens the address.
    void openMapWithTemplateURL(const QString &format);
    static bool isMapServiceAction(const QByteArray &action);
    bool canShowSelectedImageInMapService() const;
    // Begins `page` in a new navigation sheet on this window (no completion action); the sheet
    // takes the page. Images pages get the window's photo list.
    ZMNavigationSheetController *beginSheet(ZMSheetViewController *page) override;
    // The window's photos for a photo settings page: the selected ones, or the list as shown.
    QList<Image *> imagesForSheet(bool selectedOnly) const override;

    // Commits the field being edited in the key window, runs `block`, and gives the field the
    // focus back. A field holding a value it refuses cancels the block.
    void endEditingAndExecuteBlock(const std::function<void()> &block) override;
    // The same step alone, for saving, closing and quitting: true once the field being edited (if
    // any) has written its value; false when it refuses it (the user is told, nothing else done).
    bool commitEditing();

    // 4 when the project holds a photo from the system photo library, else 0.
    int libraryFlags() const { return m_libraryFlags; }
    void updateLibraryFlags();

    // Date styles of every date shown in the window.
    ZMDateFormatterStyle dateFormatterDateStyle() const { return m_dateStyle; }
    ZMDateFormatterStyle dateFormatterTimeStyle() const { return m_timeStyle; }
    void setDateFormatterDateStyle(ZMDateFormatterStyle style);
    void setDateFormatterTimeStyle(ZMDateFormatterStyle style);

    // --- Display time zone (ZMMainWindowControllerTimeZone.cpp) ---
    VKTimeZone displayTimeZone() const override { return m_displayTimeZone; }
    // Registers the zone, then makes it the display time zone.
    void setDisplayTimeZone(const VKTimeZone &zone);
    // Appends the zone to timeZones() unless it is invalid or listed.
    void registerTimeZone(const VKTimeZone &zone);
    QList<VKTimeZone> timeZones() const { return m_timeZones; }
    // timeZones() sorted by display name (the pop-up's content).
    QList<VKTimeZone> sortedTimeZones() const;
    QComboBox *timeZonePopUpButton() const;
    void placeTimezoneMenu();
    void layoutTimezoneMenu();
    void storeDisplayTimeZone(const VKTimeZone &zone);
    void restoreDisplayTimeZone();
    // The menu item's data is a time zone (VKTimeZone) or a name to look up.
    Q_INVOKABLE void switchDisplayTimeZoneAction(QObject *menuItem);
    Q_INVOKABLE void dummyDisplayTimeZoneAction(QObject *sender);
    // Gives the formatter the display time zone and the window's date and time styles.
    void configureDateFormatter(ZMDateFormatter *formatter) const override;
    ZMMainWindowTimeZoneMenuDelegate *timeZoneMenuDelegate();

    // The window's menu item of that name (ZMMainMenu), or nullptr.
    QAction *action(const QString &name) const override;
    // The lists and imports of the master pane (ZMMasterViewController).
    void showList(int index) override;
    void loadImagesFromPaths(const QStringList &paths) override;
    void loadTrackLogsFromPaths(const QStringList &paths) override;
    void loadImagesFromMediaBrowserObjects(const QVariantList &objects) override;
    void loadImagesFromPhotosPasteboardObjects(const QVariantList &objects) override;

signals:
    // displayTimeZoneChanged and the date style changes are ZMProjectWindow's.
    void timeZonesChanged();
    void libraryFlagsChanged();
    void windowWillClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void windowDidLoad();
    void windowWillCloseTeardown();
    void cameraTimeZoneNameChanged();
    void storeSortDescriptors(ArrayController *controller, const QString &key);
    void observeCameraTimeZone();
    void saveWindowFrame();
    void scheduleLibraryFlagsUpdate();
    void beginPage(const QByteArray &action);
    void setArtistFromUserAccount();
    void revealFile(const QString &path, bool isPreview);
    void openFile(const QString &path);
    // The single selected photo, or nullptr.
    Image *singleSelectedImage() const;
    // Sets the state of unit, date-style and time-style menu items.
    void updateMenuItemState(QObject *item, const QByteArray &action) const;
    void installPreviewPanelDataSource();

    // The drag images: shared with the renderings queued for them.
    struct DragImages;
    std::shared_ptr<DragImages> m_dragImages;

    QPointer<ZMDocument> m_document;
    QPointer<ZMParentWindow> m_window;
    QPointer<ZMMainViewController> m_mainViewController;
    QPointer<ZMToolbar> m_toolbar;
    ArrayController *m_imagesArrayController = nullptr;
    ArrayController *m_tracksArrayController = nullptr;
    ArrayController *m_wayPointsArrayController = nullptr;
    QPointer<QComboBox> m_timeZonePopUpButton;
    ZMMainWindowTimeZoneMenuDelegate *m_timeZoneMenuDelegate = nullptr;
    VKTimeZone m_displayTimeZone;
    QList<VKTimeZone> m_timeZones;
    bool m_isObservingCameraTimeZone = false;
    int m_libraryFlags = 0;
    VKCoalescedCall *m_libraryFlagsCall = nullptr;
    VKCoalescedCall *m_toolbarValidationCall = nullptr;
    VKCoalescedCall *m_frameSaveCall = nullptr;
    QList<QMetaObject::Connection> m_observations;
    QMetaObject::Connection m_cameraObservation;
    quint64 m_cameraCommitObserver = 0;
    ZMDateFormatterStyle m_dateStyle = ZMDateFormatterStyle::Medium;
    ZMDateFormatterStyle m_timeStyle = ZMDateFormatterStyle::Medium;
    int m_sheetDepth = 0;
    bool m_closed = false;
};
