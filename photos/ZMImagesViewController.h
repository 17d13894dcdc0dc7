#pragma once
// The photos tab of the master pane. Two tabs: 0 the grid (a container the photo grid fills),
// 1 the table (ZMImagesTableView: one row per photo of the window's photo array controller, one
// column per attribute). Below the list, in the accessory view: the grid/table switch, the sort
// button with its menu, and the grid's zoom slider (shown with the grid only).
//
// The table's columns are named by identifiers: the Image attribute the column shows ("name",
// "timestamp", "latitude" ...); an identifier beginning with "-" is a separator, always hidden,
// shown as a separator line in the column and sort menus. The user chooses the columns in the
// header's menu (and "Reset Columns" brings back the factory layout); order, widths and hidden
// columns are kept in the user default "ImagesTableView7" (a layout that does not fit the
// columns gives the factory layout). The numeric columns are written in the user's units and
// re-written at once when a unit default changes.
//
// The name column shows the flag (coordinatesNeedExport; a click toggles it) and the name in red
// for a photo without a position; the time column shows the photo's time-zone badge.
//
// The tab shown is kept in the user default "imagesViewMode" and in the project setting of the
// same name (8 bytes, a signed 64-bit integer in the machine's byte order), which wins when the
// pane is about to be shown.
//
// Drops of photo files and folders go to the master pane's photo import.

#include "platform/SortDescriptor.h"
#include "ui/ZMMasterViewContentController.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <optional>

class Formatter;
class Image;
class QAbstractButton;
class QMimeData;
class QUrl;
class ZMSheetViewController;
class QButtonGroup;
class QMenu;
class QStackedWidget;
class QToolButton;
class ZMBadgedTextFieldCell;
class ZMImagesCollectionViewController;
class ZMImagesTableView;
class ZMImagesTableViewNameTextFieldCell;
class ZoomSlider;

// The formatter of a formatted photo column or inspector field (nullptr for other keys), in the
// units the defaults name now.
const Formatter *zm_imagesUnitFormatter(const QString &key);

class ZMImagesViewController : public ZMMasterViewContentController
{
    Q_OBJECT
public:
    static inline const QString ViewModeKey = QStringLiteral("imagesViewMode");
    static inline const QString TableAutosaveName = QStringLiteral("ImagesTableView7");
    enum Tab { GridTab = 0, TableTab = 1 };
    static constexpr int TabCount = 2;

    explicit ZMImagesViewController(QWidget *parent = nullptr);
    ~ZMImagesViewController() override;

    ArrayController *arrayController() const override { return imagesArrayController(); }
    void setMainWindowController(ZMProjectWindow *controller) override;

    // The photos shown by the list, in its order (the window's arranged photos).
    QList<Image *> arrangedImages() const;
    QList<Image *> selectedImages() const;

    // ---- Views ----
    ZMImagesTableView *imagesTableView();
    QStackedWidget *tabView();
    // The grid tab's container (the photo grid goes in here).
    QWidget *gridContainerView();
    QWidget *viewSegmentedControl();
    QAbstractButton *viewSegment(int index);
    QToolButton *sortControl();
    ZoomSlider *gridZoomSlider();
    // The photo grid of the grid tab.
    ZMImagesCollectionViewController *imagesCollectionViewController();
    QMenu *columnsMenu();
    QMenu *tableHeaderColumnsMenu();
    QMenu *sortByMenu();
    QMenu *sortControlMenu();

    // ---- Tabs ----
    int selectedTabIndex() const;
    // Shows a tab (an index outside the tabs is ignored); writes "imagesViewMode" to the user
    // defaults and the project.
    void selectTabAtIndex(int index);
    // Before the pane is shown: the project's "imagesViewMode" (when valid) picks the tab.
    void viewWillAppear();
    // The tab a stored user default stands for: beyond the last tab the last, below 0 the grid.
    static int tabIndexForDefault(const QVariant &value);
    // The tab a project setting stands for, or -1 (not 8 bytes, outside the tabs).
    static int tabIndexForProjectSetting(const QByteArray &data);
    static QByteArray projectSettingForTabIndex(int index);

    // ---- Columns ----
    // The column identifiers in factory order (separators included).
    static QStringList columnIdentifiers();
    // (setColumnHidden leaves "name" and the separators as they are.)
    int columnForIdentifier(const QString &identifier) const override;
    QString identifierForColumn(int column) const override;
    // Restores the factory layout: order, hidden states and widths.
    void resetColumns();

    // ---- Sorting ----
    // A new sort menu: "Flagged" before the name's item, one item per sortable column (in column
    // order, separators as lines), "Time Zone" after the time's item. Each item's data is its
    // sort descriptor.
    // The sort an item chooses is the list panes' sortDescriptorsForChoice.
    QMenu *buildSortByMenu(QWidget *parent);

    // ---- Actions (sender: a menu item, a button) ----
    Q_INVOKABLE void selectImagesTab(QObject *sender);
    Q_INVOKABLE void toggleImagesColumnAction(QObject *sender);
    Q_INVOKABLE void sortImagesColumnAction(QObject *sender);
    Q_INVOKABLE void resetImagesColumns(QObject *sender);
    Q_INVOKABLE void autosizeImagesColumns(QObject *sender);
    Q_INVOKABLE void toggleImagesColumnDummyAction(QObject *sender);
    Q_INVOKABLE void sortImagesColumnDummyAction(QObject *sender);
    // Menu states of the tab, column and sort items (check marks, enabling).
    Q_INVOKABLE bool validateMenuItem(QObject *item) override;

    // Toggles the flag of one photo (a click on its flag), as one undo step.
    void toggleFlagOfImage(Image *image);

    // ---- Commands (ZMImagesViewControllerActions.cpp) ----
    Q_INVOKABLE void flagImages(QObject *sender);
    Q_INVOKABLE void unflagImages(QObject *sender);
    Q_INVOKABLE void toggleImageFlags(QObject *sender);
    Q_INVOKABLE void removeImages(QObject *sender);
    Q_INVOKABLE void removeMasterPath(QObject *sender);
    Q_INVOKABLE void removeAlternateMasterPath(QObject *sender);
    Q_INVOKABLE void createPlaceFromSelectedImage(QObject *sender);
    Q_INVOKABLE void liftMetadataAction(QObject *sender);
    Q_INVOKABLE void stampMetadataAction(QObject *sender);
    Q_INVOKABLE void timeZoneBadgeAction(QObject *sender);
    Q_INVOKABLE void ignoreTimezoneAction(QObject *sender);
    Q_INVOKABLE void useTimezoneAction(QObject *sender);
    void overrideTimeZoneAction(bool overrideTimeZone);
    Q_INVOKABLE void matchImageTimeToTrackTimeAction(QObject *sender);
    Q_INVOKABLE void findNearbyCDFinderAction(QObject *sender);
    Q_INVOKABLE void photosAppSelectionImportAction(QObject *sender);
    Q_INVOKABLE void scrollImageSelectionToVisible(QObject *sender);
    // Enabling (and the toggle's title) of the commands; true for anything else.
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
    // The title of the flag toggle for `selected` photos whose first is `firstFlagged`.
    static QString toggleFlagsTitle(qsizetype selected, bool firstFlagged);
    // The pane's context menu.
    QMenu *actionMenu();

    // ---- Drags out ----
    // New mime data of a drag of `images` (their IDs; nullptr without photos), and its picture:
    // a pile of the first few, each the picture `dragImage` gives it or, without one,
    // `placeholder`, else its name on a card; more than one photo adds their count.
    static QMimeData *dragMimeData(const QList<Image *> &images);
    static QPixmap dragPixmap(const QList<Image *> &images);
    static QPixmap dragPixmap(const QList<Image *> &images, const std::function<QImage(Image *)> &dragImage, const QImage &placeholder = {});
    // The picture of a drag out of the list: the project window's drag images.
    QPixmap imagesDragPixmap(const QList<Image *> &images);
    // The list shows the photo at `row` (its name cell): its drag image is prepared ahead.
    void rowWillDisplay(int row);

    // ---- Drops (shared with the photo grid) ----
    // The list's drop rules (validateImagesDrop with the table as its own source).
    bool validateDrop(const QMimeData *data, QObject *source) override;
    bool acceptDrop(const QMimeData *data) override;
    static inline const QString PhotosAssetType = QStringLiteral("com.apple.photos.object-reference.asset");
    static inline const QString PromisedFileType = QStringLiteral("com.apple.pasteboard.promised-file-url");
    // Whether a drag of `data` from `source` may be dropped on the list (`ownSources`: the views of
    // this list, whose drags are refused); may switch the master pane to the track logs.
    bool validateImagesDrop(const QMimeData *data, QObject *source, const QList<QObject *> &ownSources);
    // The drop: media-browser objects, Photos items or files go to the master pane's loaders.
    bool acceptImagesDrop(const QMimeData *data);
    // The dictionaries of the Photos items on the pasteboard (unreadable ones logged and skipped).
    static QVariantList photosPasteboardObjects(const QMimeData *data);
    // Reads media-browser objects off a pasteboard (installed by the media browser).
    using MediaBrowserReader = std::function<QVariantList(const QMimeData *data)>;
    static void setMediaBrowserReader(MediaBrowserReader reader);

    // ---- Seams to features that may not be there (their commands are disabled) ----
    // Ignore Time Zone and Use Time Zone: switches the photos to the camera's zone information
    // (true) or to their own (false) and applies the camera to them again, asking before it
    // replaces a time set by hand (the geotagging's, as the photo badge's switch does).
    using TimeZoneOverrideHandler =
        std::function<void(ZMProjectWindow *window, const QList<Image *> &images, bool overrideTimeZone)>;
    static void setTimeZoneOverrideHandler(TimeZoneOverrideHandler handler);
    // Adds a saved place from a photo (the places window).
    using PlaceFromImageHandler = std::function<void(Image *image)>;
    static void setPlaceFromImageHandler(PlaceFromImageHandler handler);
    // The camera set-up for one photo at a track time (the main window's matchImageTimeToTrackTime).
    using MatchTimeHandler = std::function<void(ZMProjectWindow *controller, const QDateTime &time)>;
    static void setMatchTimeHandler(MatchTimeHandler handler);
    // The NeoFinder query: the handler of the "cdfinder" scheme (empty: none) and the opener of
    // its URL; tests replace both.
    using SchemeHandlerLookup = std::function<QString(const QString &scheme)>;
    static void setSchemeHandlerLookup(SchemeHandlerLookup lookup);
    using UrlOpener = std::function<bool(const QUrl &url)>;
    static void setUrlOpener(UrlOpener opener);
    // The Photos application's selection (installed by the photo library): `items` its media
    // items (as the import sheet takes them), empty when nothing is selected, nullopt when it gave
    // no selection (then `errorCode` is the code of its last error); `applicationName` the name it
    // gives (empty: none), asked only when there are no items.
    struct PhotosSelection
    {
        std::optional<QVariantList> items;
        QString applicationName;
        qint64 errorCode = 0;
    };
    using PhotosSelectionReader = std::function<PhotosSelection()>;
    static void setPhotosSelectionReader(PhotosSelectionReader reader);
    static QUrl cdfinderURL(double latitude, double longitude);

    // While the grid is shown, the grid's own actions go to its controller.
    Q_INVOKABLE QObject *supplementalTargetForAction(const QByteArray &action, QObject *sender) override;

protected:
    ZMTableView *createTableView() override;
    void loadView() override;
    void applyDateFormatter() override;
    void tableModelDidChange() override;
    void unitDefaultsDidChange() override;
    void showEvent(QShowEvent *event) override;
    bool isColumnHideable(const QString &identifier) const override;
    bool isSeparatorColumn(const QString &identifier) const override;

    QList<ArrayControllerModel::Column> columns() override;
    QString headerText(qint64 count) const override;
    QString selectedHeaderText(qint64 count) const override;
    // Folders and photo files load as photos; track-log files alone switch to the track-log tab.
    bool validateFileDrop(const QStringList &paths) override;
    bool acceptFileDrop(const QStringList &paths) override;

private:
    static QList<ColumnLayout> &factoryColumnLayout();
    void recordFactoryColumnLayout();
    void applyFactoryColumnLayout();
    void ensureFixedColumnStates();
    void buildAccessoryView();
    void tabDidChange(int index, bool store);
    void buildActionMenu();
    void setFlagOnSelectedImages(bool flag, const QString &actionName);

    QPointer<QStackedWidget> m_tabView;
    QPointer<QWidget> m_gridContainer;
    QPointer<QWidget> m_accessory;
    QPointer<QWidget> m_viewSegmentedControl;
    QPointer<QButtonGroup> m_viewSegments;
    QPointer<QToolButton> m_sortControl;
    QPointer<ZoomSlider> m_gridZoomSlider;
    QPointer<ZMImagesCollectionViewController> m_collectionViewController;
    QPointer<QMenu> m_columnsMenu;
    QPointer<QMenu> m_tableHeaderColumnsMenu;
    QPointer<QMenu> m_sortByMenu;
    QPointer<QMenu> m_sortControlMenu;
    QPointer<QMenu> m_actionMenu;
    ZMImagesTableViewNameTextFieldCell *m_nameCell = nullptr;
    ZMBadgedTextFieldCell *m_badgedCell = nullptr;
    QAbstractItemDelegate *m_placeNameCell = nullptr;
};
