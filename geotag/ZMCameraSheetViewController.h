#pragma once
// The camera set-up sheet: the user picks a reference photo whose true time is known, types that
// time, and the sheet derives the camera's time zone and clock error (ZMCameraClock); or sets the
// zone and the clock error directly. Everything is edited in a child context of the project's
// context holding a copy of the project's `Camera` (`localCamera`); nothing reaches the project
// unless OK saves it, then the photos' timestamps are recomputed.
//
// Openers: the window's camera set-up command; the photo import (`images`, Cancel disabled); the
// match-to-track action (`timeMatchImages` with one hint); a track import that ends while the
// sheet is shown hands over its value keys (`followupTrackValueKeys`), and Cancel then goes on to
// the track-geocoding settings or the geocoding worker.
//
// Main thread only.

#include "geotag/ZMCameraSheetDropView.h"
#include "geotag/ZMDatePicker.h"
#include "geotag/ZMTimeZoneBadgePopovers.h"
#include "map/ZMAppleMapView.h"
#include "map/ZMPinAnnotation.h"
#include "model/ZMTrackPoints.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMSheetViewController.h"
#include "util/VKTimeZone.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Camera;
class Image;
class ManagedObjectContext;
class ManagedObjectNotifier;
class OperationQueue;
class QBoxLayout;
class TrackSegment;
template<typename Key, typename Value> class VKThreadSafeMapTable;


// The sheet's photo list: the photos' names, read as rows are shown.
class ZMCameraSheetImagesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setImages(const QList<Image *> &images);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<Image *> m_images;
};

class ZMCameraSheetViewController : public ZMSheetViewController,
                                    public ZMCameraSetupSheet,
                                    public ZMAppleMapViewDelegate,
                                    public ZMCameraSheetDropViewDelegate
{
    Q_OBJECT
public:
    static inline const QString RecentTimeZoneNamesKey = QStringLiteral("recentTimeZoneNames");
    static inline const QString AutoInferCameraSetupKey = QStringLiteral("csAutoInferCameraSetup");
    static constexpr int MaximumRecentTimeZones = 5;
    // How many listed photos are searched for a usable set-up hint.
    static constexpr int MaximumHintSearch = 1000;

    // `recent` after using `name`: moved to the front, at most five names.
    static QStringList recentTimeZoneNamesAfterUsing(const QStringList &recent, const QString &name);

    explicit ZMCameraSheetViewController(QWidget *parent = nullptr);
    ~ZMCameraSheetViewController() override;

    // ZMCameraSetupSheet
    void setImages(const QList<Image *> &images) override;
    void setTimeMatchImages(const QList<Image *> &images) override;
    void setCameraSetupInfos(const QHash<QString, QVariantMap> &infos) override;
    void setFollowupTrackValueKeys(const QSet<QString> &keys) override;
    void setForceGeocoding(bool force) override;

    bool cancelButtonEnabled() const { return !m_imagesGiven; }
    bool okButtonEnabled() const;
    std::optional<QSet<QString>> followupTrackValueKeys() const { return m_followupTrackValueKeys; }

    ManagedObjectContext *localManagedObjectContext() const { return m_localContext.get(); }
    Camera *localCamera() const { return m_localCamera; }
    // The listed photos (the sheet's copies of the project's); making them all costs a copy each.
    QList<Image *> listedImages() const;
    int listedImageCount() const { return int(m_listedImages.size()); }
    Image *selectedImage() const { return m_selectedImage; }
    void selectImage(Image *image);

    VKTimeZone cameraTimeZone() const;
    void setCameraTimeZone(const VKTimeZone &zone);
    double cameraClockError() const;
    void setCameraClockError(double seconds);
    bool overrideTimeZone() const;
    bool alwaysApplyClockError() const;
    VKTimeZone photoTimeZone() const { return m_photoTimeZone; }
    void setPhotoTimeZone(const VKTimeZone &zone);
    VKTimeZone metadataPhotoTimeZone() const { return m_metadataPhotoTimeZone; }
    VKTimeZone displayedPhotoTimeZone() const;
    void setDisplayedPhotoTimeZone(const VKTimeZone &zone);
    bool hasSeenImageWithNoTimeZone() const { return m_hasSeenImageWithNoTimeZone; }
    bool photoTimeZoneGuessingDisabled() const { return m_disablePhotoTimeZoneGuessing; }
    QList<VKTimeZone> timeZones() const { return m_timeZones; }
    void registerTimeZone(const VKTimeZone &zone);

    // The true moment the photo date picker shows (its wall clock read in the displayed photo
    // zone), and setting it.
    QDateTime photoDate() const;
    void setPhotoDate(const QDateTime &date);
    // The time-zone toggle's tool tip for the selected photo.
    QString timeZoneToggleTooltip() const;

    ZMDatePicker *photoDatePicker() const { return m_photoDatePicker; }
    ZMDateTimeField *cameraDatePicker() const { return m_cameraDatePicker; }
    QDateTimeEdit *originalDatePicker() const { return m_originalDatePicker; }
    QSpinBox *cameraClockErrorField() const { return m_clockErrorField; }
    QCheckBox *timeZoneOverrideButton() const { return m_overrideButton; }
    QComboBox *cameraTimeZonePopUpButton() const { return m_cameraZonePopUp; }
    QComboBox *photoTimeZonePopUpButton() const { return m_photoZonePopUp; }
    QListView *imagesList() const { return m_imagesList; }
    // The line that says, before OK, that the camera settings give new times to more photos than
    // the list shows (hidden when the list shows them all).
    QLabel *appliesToAllNote() const { return m_appliesToAllNote; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *timeZoneBadgeButton() const { return m_badgeButton; }
    ZMCameraSheetTimeZoneBadgePopoverViewController *timeZoneBadgePopover() const { return m_badgePopover; }
    QTimer *updateTimer() const { return m_updateTimer; }
    // The present moment (UTC) that "Camera time now" shows and typed camera times are compared
    // with; the system clock unless a clock is given (tests drive it by hand).
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }
    QDateTime now() const;

    void sheetViewWillBeAddedToWindow(QDialog *sheetWindow) override;
    void sheetViewWillAppear(bool animated) override;
    void sheetViewWillDisappear(bool animated) override;
    void sheetViewDidDisappear(bool animated) override;
    void cancel() override;
    using ZMSheetViewController::cancel;
    // Logs the pickers' values and zones, one line each (for tracking down zone trouble).
    Q_INVOKABLE void debugLogAction(QObject *sender = nullptr);

    // The photo time-zone guess looks at this many of the earliest photos with a position.
    static constexpr int GuessedPhotoCount = 10;
    // The first valid position among the GuessedPhotoCount photos of `photos` that have both
    // coordinates and the earliest timestamps (photos without one first; of one time, the one
    // listed first); invalid when there is none.
    static LocationCoordinate2D earliestPhotoLocation(const QList<Image *> &photos);

    // Small screens (under 900 points high) get a shorter map and tighter text.
    static bool isSmallScreen(const QRect &screenGeometry) { return screenGeometry.height() < 900; }

    // ---- Map: the project's track lines, the photo's position at its corrected time, and a
    // clicked track point whose time can become the photo time --------------------------------
    // Track lines: red, 3 points wide.
    static QColor trackLineColor() { return QColor::fromRgbF(1.0, 58.0 / 255.0, 48.0 / 255.0, 0.8); }
    static constexpr double kTrackLineWidth = 3.0;
    // Picker changes within this time give one position lookup, for the last value.
    static constexpr int kPhotoLocationDelayMilliseconds = 300;
    // A click this many view points from a line (either side) still finds it.
    static constexpr double kTrackClickReach = 3.0;

    // A line through the points' valid coordinates, with their "timestamp" values (invalid where
    // missing); nullptr when no point has a valid coordinate. Any thread.
    static MapPolylinePtr createTrackLineWithPoints(const ZMTrackPoints &points);
    static MapPolylinePtr createTrackLineWithPoints(const QVariantList &points);

    // A segment's points as read on the main thread: the decoded points when the segment holds
    // them, else its stored bytes, which the worker decodes (a long log takes a while to decode).
    struct TrackLinePoints
    {
        std::optional<ZMTrackPoints> decoded;
        QByteArray stored;
    };
    static TrackLinePoints readTrackLinePoints(TrackSegment *segment);
    // The line of those points, decoding the stored bytes when needed (nullptr when they can't be
    // decoded or hold no valid coordinate). Any thread.
    static MapPolylinePtr createTrackLine(const TrackLinePoints &points);

    struct TrackPointHit
    {
        MapPolylinePtr line;
        MapPoint point;
        QDateTime timestamp;
    };
    // The timed point nearest to a click at `viewPoint` over the shown `lines` that pass within
    // reach of it; of two, the strictly nearer wins, on a tie the earlier in `lines`.
    static std::optional<TrackPointHit> trackPointHit(const MapModel &model, const QList<MapPolylinePtr> &lines,
                                                      const QPointF &viewPoint);

    // ---- Photos dropped onto the sheet, preview, Quick Look ------------------------------------
    // Offers the dropped photo files: a file the project has gives its photo (the local copy),
    // another one a new photo in a scratch context that is never saved. True when any was offered.
    bool cameraSheetDropView(ZMCameraSheetDropView *dropView, const QStringList &files) override;
    QList<Image *> scratchImages() const { return m_scratchImages; }
    ManagedObjectContext *scratchManagedObjectContext() const { return m_scratchContext.get(); }
    ZMCameraSheetDropView *dropView() const { return m_dropView; }
    QLabel *photoImageView() const { return m_photoImageView; }
    // Loads the selected photo's preview off the main thread; a burst of requests loads once.
    void coalesceUpdatePreviewImageViews();
    // Shows the preview window with the selected photo, or closes it.
    void toggleQuickLook();

    ZMAppleMapView *mapView() const { return m_mapView; }
    QList<MapPolylinePtr> trackPolylines() const { return m_trackPolylines; }
    bool mapIsGeocoding() const { return m_mapIsGeocoding; }
    // The photo's position at the picker's time, or an invalid coordinate.
    LocationCoordinate2D location() const { return m_location; }
    int photoLocationLookupCount() const { return m_photoLocationLookups; }
    ZMPinAnnotationPtr photoAnnotation() const { return m_annotation; }
    ZMPinAnnotationPtr trackPointAnnotation() const { return m_trackPointAnnotation; }
    QLabel *derivedCoordinatesField() const { return m_derivedCoordinatesField; }
    QLabel *derivedCoordinatesMessageField() const { return m_derivedCoordinatesMessageField; }
    QDateTime trackLogBeginDate() const { return m_trackLogBeginDate; }
    QDateTime trackLogEndDate() const { return m_trackLogEndDate; }

    void scheduleLoadTrackLogs();
    void scheduleUpdatePhotoLocation();
    // Handles a click on the empty map (window coordinates).
    void handleMapClick(const QPointF &windowPoint) override;
    // The photo time becomes the pin's track time; the camera settings follow.
    void matchPhotoDateToTrackTimestamp(const ZMPinAnnotationPtr &pin);
    void closeCallouts();

    // ZMAppleMapViewDelegate
    MapAnnotationView *viewForAnnotation(MapView *mapView, const MapAnnotationPtr &annotation) override;
    void didSelectAnnotationView(MapView *mapView, MapAnnotationView *view) override;

public slots:
    void okSheet(QObject *sender = nullptr);
    // Derive camera zone and clock error from the photo time (and stop guessing the photo zone).
    void photoDatePickerAction();
    void photoTimeZoneAction();
    // Menu items carry a VKTimeZone or a name in their data.
    void switchCameraTimeZoneAction(QObject *menuItem);
    void switchPhotoTimeZoneAction(QObject *menuItem);
    // With `alternate` (the Alt key): override off and always-apply on; otherwise override toggled
    // and always-apply off.
    void toggleTimeZoneOverride(bool alternate);
    void revertPhotoTimeAction();
    void previousImageAction();
    void nextImageAction();
    void photoTimeHelpAction(QObject *sender = nullptr);
    void cameraTimeHelpAction(QObject *sender = nullptr);
    void timeZoneOverrideHelpAction(QObject *sender = nullptr);
    void timeZoneBadgeAction(QObject *sender = nullptr);
    void mapHelpAction(QObject *sender = nullptr);
    // The main window's track import; its logs come back to this sheet when it ends.
    void trackImportAction(QObject *sender = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void loadView() override;
    void viewDidLoad() override;

private:
    void setupLocalContext();
    void setupImages();
    void applyCameraSetupInfo();
    void guessPhotoTimeZone();
    void updateCameraTimeAndTimeZoneFromPhotoTime();
    void updatePhotoClockSetup(const VKTimeZone &zone, const QDateTime &dateTimeToMatch);
    void inferCameraTimeZoneSettings(const QVariantMap &info);
    void inferPhotoClockSetup(const QVariantMap &info);
    void updateMetadataPhotoTimeZone();
    void updateSelectedPhotoTime();
    void updatePhotoDatePickerTimeZone();
    void updateParsedDateTimeString();
    void updateCurrentCameraTime();
    void updateClockErrorField();
    void cameraDatePickerEdited();
    // Shows on `field` why its wall clock, in the hour that comes twice in `zone`, names no one
    // instant near `shown` (nothing when it does).
    static void noteWallClockNotPlaced(QDateTimeEdit *field, const VKTimeZone &zone, const QDateTime &shown);
    void updateOverrideButton();
    void updateBadgeButton();
    void updateOKButton();
    void updateZonePopUps();
    void selectionChanged();
    void registerRecentTimeZone(const VKTimeZone &zone);
    void loadRecentTimeZones();
    void dismissWithReturnCode(int code);
    // The project's photos OK gives new times: the opener's (or all) and every one listed.
    QList<Image *> photosOKAppliesTo() const;
    // How many they are (without fetching a large project's photos).
    int photoCountOKAppliesTo() const;
    void updateAppliesToAllNote();
    // Stores the sheet's settings and recomputes the times of `photos`.
    void commitAndApply(const QList<Image *> &photos);
    void continueGeocodingAfterCancel(bool cameraWasSetUp);
    QVariantMap setupInfoForImage(Image *image) const;
    Image *localCopy(Image *image) const;
    // The listed photo at `row` (the sheet's copy of a project photo), or nullptr.
    Image *listedImageAt(int row) const;
    // The row of a listed photo, given as the sheet's copy or as the project's own; -1 when none.
    int rowOfListedImage(Image *image) const;
    // What the list holds for `image`: the project's photo for a copy of it.
    Image *listedSource(Image *image) const;
    int currentRow() const;
    void setCurrentRow(int row);

    // Map.
    void setupMap(QBoxLayout *layout);
    void updatePreviewImageViews();
    void trackSegmentsChanged();
    void loadTrackSegments();
    void loadTrackLogDates();
    void loadTrackLogs();
    void addTrackLine(quint64 generation, TrackSegment *segment, const MapPolylinePtr &line);
    void updatePhotoLocation();
    void setLocation(const LocationCoordinate2D &location);
    void setMapIsGeocoding(bool geocoding);
    void updateDerivedValueDisplay();
    void removeTrackPointAnnotation();
    void cancelMapWork();

    // Opener's configuration.
    QList<Image *> m_images;
    bool m_imagesGiven = false;
    QList<Image *> m_timeMatchImages;
    QHash<QString, QVariantMap> m_cameraSetupInfos;
    std::optional<QSet<QString>> m_followupTrackValueKeys;
    bool m_forceGeocoding = false;

    // Working state.
    std::unique_ptr<ManagedObjectContext> m_localContext;
    Camera *m_localCamera = nullptr;
    // The project's photos listed (dropped photos from outside it as they are), in list order.
    QList<Image *> m_listedImages;
    Image *m_selectedImage = nullptr;
    VKTimeZone m_photoTimeZone;
    VKTimeZone m_metadataPhotoTimeZone;
    // The zone the photo date picker's wall clock is read in (the photo time zone pop-up shows it).
    VKTimeZone m_pickerZone;
    // The instants the photo date picker and the camera clock last showed: in the hour that
    // comes twice, the pass their wall clocks stand for.
    QDateTime m_shownPhotoDate;
    QDateTime m_shownCameraTime;
    QList<VKTimeZone> m_timeZones;
    // The zones the time-zone menus were last made with.
    QList<VKTimeZone> m_zonePopUpZones;
    bool m_hasSeenImageWithNoTimeZone = false;
    bool m_disablePhotoTimeZoneGuessing = false;
    bool m_suspendSelectedPhotoTimeUpdates = false;
    bool m_updatingControls = false;
    bool m_appeared = false;
    bool m_settingUpAppearance = false; // in sheetViewWillAppear, before the pop-ups are made

    // OK's question about times set by hand is open.
    bool m_askingAboutTypedTimes = false;
    // The user changed the photo date picker since its value was last taken (its end of editing
    // derives the camera settings only then).
    bool m_photoDateEdited = false;
    // The photos the user timed in this sheet (typed or reverted their photo time, or matched one
    // to a track): OK gives each the time the sheet shows, whatever time it had before.
    QSet<ManagedObjectID> m_timedInSheet;
    Clock m_clock;

    QPointer<QLabel> m_introductionTextField;
    QPointer<QLabel> m_appliesToAllNote;
    QPointer<QListView> m_imagesList;
    ZMCameraSheetImagesModel *m_imagesModel = nullptr;
    QPointer<QLabel> m_photoNameLabel;
    QPointer<QComboBox> m_cameraZonePopUp;
    QPointer<QSpinBox> m_clockErrorField;
    QPointer<ZMDateTimeField> m_cameraDatePicker;
    QPointer<QCheckBox> m_overrideButton;
    QPointer<QComboBox> m_photoZonePopUp;
    QPointer<ZMDatePicker> m_photoDatePicker;
    QPointer<QDateTimeEdit> m_originalDatePicker;
    QPointer<QPushButton> m_revertButton;
    QPointer<QPushButton> m_badgeButton;
    QPointer<QPushButton> m_okButton;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QTimer> m_updateTimer;
    QPointer<ZMCameraSheetTimeZoneBadgePopoverViewController> m_badgePopover;

    // Dropped photos live in a child of the local context that is never saved.
    std::unique_ptr<ManagedObjectContext> m_scratchContext;
    QList<Image *> m_scratchImages;
    std::unique_ptr<OperationQueue> m_imageLoadingQueue;
    QPointer<ZMCameraSheetDropView> m_dropView;
    QPointer<QLabel> m_photoImageView;
    QPointer<QTimer> m_previewTimer;
    quint64 m_previewGeneration = 0;

    // Map state.
    QPointer<ZMAppleMapView> m_mapView;
    QPointer<QLabel> m_derivedCoordinatesField;
    QPointer<QLabel> m_derivedCoordinatesMessageField;
    QPointer<QTimer> m_loadTrackLogsTimer;
    QPointer<QTimer> m_photoLocationTimer;
    QList<QPointer<ManagedObjectNotifier>> m_trackSegments; // by beginDate, in the project context
    QList<MapPolylinePtr> m_trackPolylines;
    std::unique_ptr<VKThreadSafeMapTable<ManagedObjectNotifier *, MapPolylinePtr>> m_trackSegmentPolylinesMap;
    QList<std::shared_ptr<std::atomic<bool>>> m_trackWorkItems; // cancel flags of the running builds
    quint64 m_trackLoadGeneration = 0;
    int m_trackLinesPending = 0;
    bool m_zoomToFirstLine = false;
    bool m_observingSegments = false;
    QDateTime m_trackLogBeginDate;
    QDateTime m_trackLogEndDate;
    bool m_mapIsGeocoding = false;
    LocationCoordinate2D m_location = kLocationCoordinate2DInvalid;
    int m_photoLocationLookups = 0;
    ZMPinAnnotationPtr m_annotation;
    ZMPinAnnotationPtr m_trackPointAnnotation;
};
