#pragma once
// ZMImagesCollectionViewController: drives the photo grid in the photo pane's first tab.
//
// - Items: the pane's arranged photos, one section. The controller keeps the state of the items
//   on screen (ZMImagesCollectionViewItem, by row) and its delegate draws them; items that leave
//   the screen are let go.
// - Selection both ways with the window's photo array controller; a change made in the grid
//   while a drag from it is under way reaches the window when the drag ends.
// - Cell modes (0 name, 1 + capture time, 2 + position), the zoom (the slider 0..100 and the
//   pinch, 0..1), the label choice and the grid's background, kept in the user defaults
//   "imagesCollectionCellMode", "imagesCollectionZoomValue", "imagesCollectionPreferLabel" and
//   "imagesCollectionBackgroundWhite".
// - Drags out carry the photos' IDs and offer a link; drops follow the photo list's rules.
// - Thumbnails (ZMImagesCollectionViewControllerThumbnails.cpp): made on a queue of 4 workers at
//   the item's size and the screen's scale, kept in a main-thread cache of at most 400 MiB and
//   2000 pictures (least recently used out), fetched ahead for the rows one screen above and
//   below what is shown, and cancelled once they are no longer wanted. Workers never read a
//   photo: its preview path is resolved on the main thread, which never waits for the workers.

#include "photos/ZMImagesCollectionView.h"
#include "photos/ZMImagesCollectionViewLayout.h"
#include "photos/ZMImagesCollectionViewThumbnailGenerator.h"
#include "photos/ZMImagesViewController.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QVariant>

#include <functional>
#include <list>
#include <memory>

class ArrayController;
class Image;
class QMimeData;
class QModelIndex;
class OperationQueue;
class VKCoalescedCall;
class ZMCoordinatesFormatter;
class ZMImagesCollectionViewItem;
class ZMImagesCollectionViewThumbnailBlockOperation;
class ArrayControllerModel;
class ZoomSlider;

class ZMImagesCollectionViewController : public QObject
{
    Q_OBJECT
public:
    static inline const QString ZoomValueKey = QStringLiteral("imagesCollectionZoomValue");
    static inline const QString CellModeKey = QStringLiteral("imagesCollectionCellMode");
    static inline const QString PreferLabelKey = QStringLiteral("imagesCollectionPreferLabel");
    static inline const QString BackgroundWhiteKey = QStringLiteral("imagesCollectionBackgroundWhite");
    static constexpr qint64 ThumbnailCacheCostLimit = 419430400; // 400 MiB of decoded pictures
    static constexpr int ThumbnailCacheCountLimit = 2000;
    static constexpr int ThumbnailQueueWidth = 4;

    // Builds the grid into the pane's grid tab and takes over its zoom slider.
    explicit ZMImagesCollectionViewController(ZMImagesViewController *pane);
    ~ZMImagesCollectionViewController() override;

    ZMImagesViewController *imagesViewController() const { return m_pane; }
    ZMImagesCollectionView *imagesCollectionView() const { return m_view; }
    ZMImagesCollectionViewLayout *imagesCollectionViewLayout() { return &m_layout; }
    // The pane's photos (the window's photo array controller).
    ArrayController *localImagesArrayController() const;

    // ---- Settings ----
    // The zoom a stored value stands for: a number clamped to 0..1, anything else 0.
    static double zoomValueForDefault(const QVariant &value);
    // The cell mode a stored value stands for: 0, 1 or 2; other numbers 1; anything else 0.
    static qint64 cellModeForDefault(const QVariant &value);
    qint64 cellMode() const { return m_cellMode; }
    void setCellMode(qint64 mode);
    // The item class's height below the picture for a mode (23, 55, 69).
    static double sizeDeltaForCellMode(qint64 mode);
    double gridZoomValue() const { return m_gridZoomValue; }
    // Stores the zoom, schedules the thumbnail refresh, moves the slider, stores the default.
    void setGridZoomValue(double zoomValue);
    // White, when the background is darker than 0.777; else none.
    QColor itemTextColor() const { return m_itemTextColor; }

    // ---- Appearance (the pane calls these when its grid tab comes and goes) ----
    // The grid tab is shown (set up, once) or left (torn down).
    void setGridShown(bool shown);
    void viewWillAppear();
    void viewDidAppear();
    void viewDidDisappear();
    bool isSetUp() const { return m_isObservingSelection; }
    void setUpCollectionView();
    void tearDownCollectionView();
    void applyDateFormatter();
    void applyUnitFormatters();
    void scrollImageSelectionToVisible(QObject *sender = nullptr);

    // The arranged photo at a row, or nullptr.
    Image *imageAtIndexPath(int row) const;
    // Where the photo's item is on screen (global coordinates); empty when it is not shown.
    QRect previewSourceFrameOnScreen(Image *image) const;

    // ---- Actions and menu states ----
    Q_INVOKABLE void togglePreferLabel(QObject *sender);
    Q_INVOKABLE void showHideExtraLine(QObject *sender);
    Q_INVOKABLE void sortPhotos(QObject *sender);
    Q_INVOKABLE void zoomChanged(QObject *sender);
    Q_INVOKABLE bool validateMenuItem(QObject *item);

    // ---- Items ----
    // The item shown at a row, made (and its thumbnail asked for) when there is none.
    ZMImagesCollectionViewItem *itemForRow(int row);
    // The item kept for a row, or nullptr.
    ZMImagesCollectionViewItem *existingItem(int row) const;
    int itemCount() const { return int(m_items.size()); }
    // The rows on screen (first, last; -1, -1 when none).
    std::pair<int, int> visibleRows() const;
    // Selection pushed from the grid to the window (unless a drag from the grid is under way).
    void pushSelectionToArrayControllerUnlessInDrag();
    // The rows of the drag from the grid that is under way.
    QList<int> indexPathsOfItemsBeingDragged() const { return m_dragRows; }
    // Starts a drag of the selected photos (the grid calls it).
    void startDrag();
    // The drop rules of the photo list, with the grid as the list's own source.
    bool validateDrop(const QMimeData *data, QObject *source);
    bool acceptDrop(const QMimeData *data);

    // ---- Thumbnails (ZMImagesCollectionViewControllerThumbnails.cpp) ----
    using ThumbnailCompletion = std::function<void(const QImage &image, quint64 dimension)>;
    // Main thread only. A cached thumbnail is given to `completion` within the call.
    void loadThumbnailForImage(Image *image, bool isPrefetch, ThumbnailCompletion completion);
    void loadThumbnailForItem(const std::shared_ptr<ZMImagesCollectionViewItem> &item);
    void prefetchItemsAtIndexPaths(const QList<int> &rows);
    void cancelPrefetchingForItemsAtIndexPaths(const QList<int> &rows);
    // The side (points) thumbnails are made for now: the larger item side, at least 50.
    quint64 itemDimension() const;
    void scheduleUpdateThumbnailsForZoomValue();
    void updateThumbnailsForZoomValue();
    void cleanThumbnailOperationQueue();
    // Cancels every thumbnail operation and forgets them.
    void cancelAllThumbnailOperations();
    // Prefetches the band around the screen and cancels what left it (after scrolling settles).
    void updatePrefetchBand();
    // Bytes of a decoded thumbnail.
    static qint64 cacheCostForImage(const QImage &image);
    static QString cacheKey(quint64 dimension, const Image *image);
    // The cache: look-up (and touch), store, removal, emptying; count and bytes.
    QImage cachedThumbnail(const QString &key);
    void storeThumbnail(const QString &key, const QImage &image);
    void removeThumbnail(const QString &key);
    void emptyThumbnailCache();
    int thumbnailCacheCount() const { return int(m_cacheEntries.size()); }
    qint64 thumbnailCacheCost() const { return m_cacheCost; }
    // Operations not yet finished (the queue's count; none before the first request).
    int thumbnailOperationCount() const;
    // Photos with recorded operations.
    int thumbnailOperationsByImagesCount() const { return int(m_operationsByImages.size()); }
    QList<Image *> imagesWithThumbnailOperations() const { return m_operationsByImages.keys(); }
    // The fixed pictures: missing preview file, unreadable preview file, not loaded yet.
    static QImage missingPreviewImage();
    static QImage brokenPreviewImage();
    static QImage placeholderImage();
    // What the workers make a thumbnail with (tests and the benchmark count or slow it down).
    using ThumbnailGenerator = std::function<ZMImagesCollectionViewThumbnailGenerator::Result(
        const QString &path, int pixels, const std::function<bool()> &cancelled)>;
    void setThumbnailGenerator(ThumbnailGenerator generator);
    // The screen scale thumbnails are made for (the grid's screen, else the primary one).
    double backingScaleFactor() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // A thumbnail operation was added to the queue (tests, the benchmark).
    void thumbnailRequested(Image *image, bool isPrefetch);

private:
    friend class ZMImagesCollectionViewThumbnailBlockOperation;
    void awake();
    void restore();
    void updateLayout();
    void updateZoomSlider();
    void layoutZoomValueChanged(double value);
    void reloadData();
    void arrangedObjectsChanged();
    void windowSelectionChanged();
    void pruneItems();
    // Whether the item at a row is on screen whole, its picture and its lines.
    bool itemIsWhollyVisible(int row) const;
    void hoveredIndexChanged(const QModelIndex &index);
    bool pressOnItem(const QModelIndex &index, const QPoint &point);
    bool hitsItem(const QModelIndex &index, const QPoint &point);
    void bindExtraLines(ZMImagesCollectionViewItem *item);
    // On the main thread: the answer of an operation (no path: a null image and Thumbnail).
    void deliverThumbnail(const std::shared_ptr<ZMImagesCollectionViewThumbnailBlockOperation> &operation,
                          const ZMImagesCollectionViewThumbnailGenerator::Result &result);
    // On the main thread, for a worker: the photo's preview path, or nothing when the controller
    // no longer lists the photo (`gone`).
    QString previewPathForOperation(Image *image, bool *gone) const;
    void forgetOperation(ZMImagesCollectionViewThumbnailBlockOperation *operation);
    // Cancels the queued operations of photos not in `keep`.
    void cleanThumbnailOperationQueue(const QSet<Image *> &keep);
    bool preferLabel() const;

    QPointer<ZMImagesViewController> m_pane;
    QPointer<ZMImagesCollectionView> m_view;
    QPointer<ZoomSlider> m_slider;
    ArrayControllerModel *m_model = nullptr;
    ZMImagesCollectionViewLayout m_layout;
    qint64 m_cellMode = 0;
    double m_gridZoomValue = 0;
    QColor m_itemTextColor;
    ZMCoordinatesFormatter *m_latLonFormatter = nullptr;
    bool m_isObservingSelection = false;
    bool m_pushingSelection = false;
    bool m_tearingDown = false;
    QList<QMetaObject::Connection> m_setUpConnections;
    QList<int> m_dragRows;
    QHash<int, std::shared_ptr<ZMImagesCollectionViewItem>> m_items;
    VKCoalescedCall *m_pruneCall = nullptr;
    VKCoalescedCall *m_zoomRefreshCall = nullptr;
    VKCoalescedCall *m_prefetchCall = nullptr;
    int m_hoveredRow = -1;

    // Thumbnails.
    struct CacheEntry
    {
        QImage image;
        qint64 cost = 0;
        std::list<QString>::iterator use;
    };
    QHash<QString, CacheEntry> m_cacheEntries;
    std::list<QString> m_cacheUse; // least recently used first
    qint64 m_cacheCost = 0;
    std::unique_ptr<OperationQueue> m_thumbnailOperationQueue;
    QHash<Image *, QList<std::weak_ptr<ZMImagesCollectionViewThumbnailBlockOperation>>> m_operationsByImages;
    ThumbnailGenerator m_generator;
};
