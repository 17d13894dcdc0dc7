/*
 * Fills the photo grid from a pane's ArrayController and keeps rows, selection, zoom, cell mode
 * and thumbnails in step between the two. Showing the grid builds a model over the array
 * controller and connects both sides; hiding it undoes that. Drawing drives the rest: the delegate
 * asks for the item of a row, which is made at that moment, starts its thumbnail load and stays in
 * m_items until its row leaves the screen or the rows change. Since m_items is keyed by row
 * number, whatever moves rows has to clear it. Selection travels both ways, with
 * m_pushingSelection stopping the echo, and zoom travels from the slider or a pinch through the
 * view back to the controller, which stores it.
 */
#include "photos/ZMImagesCollectionViewController.h"

#include "model/Image.h"
#include "photos/ZMImagesCollectionView.h"
#include "photos/ZMImagesCollectionViewItem.h"
#include "photos/ZMImagesViewController.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "platform/VariantNumbers.h"
#include "platform/store/ArrayController.h"
#include "ui/ZoomSlider.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDateFormatter.h"
#include "util/ZMFormatterFactory.h"

#include <QAction>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace {

// Draws by row number through the controller and reads nothing from the model's data. Painting is
// therefore what brings items into being: the first paint of a row makes its item and may start a
// thumbnail load.
class ZMImagesCollectionViewItemDelegate : public QStyledItemDelegate
{
public:
    explicit ZMImagesCollectionViewItemDelegate(ZMImagesCollectionViewController *controller)
        : QStyledItemDelegate(controller), m_controller(controller)
    {
    }

    // Ignores the index, so every row gets the same size, as a list view with uniform cells
    // requires.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return m_controller->imagesCollectionViewLayout()->gridSize();
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ZMImagesCollectionViewItem *item = m_controller->itemForRow(index.row());
        if (!item)
            return;
        // The selected state is handed over at each paint and comes from the view, so the item
        // needs no notice when the selection changes.
        item->setSelected(option.state & QStyle::State_Selected);
        painter->save();
        painter->translate(itemOrigin(option.rect, item->size()));
        item->paint(painter, option.palette, option.font);
        painter->restore();
    }

    // Top-left corner of the item within its cell: centred across, at a fixed distance from the
    // top. The floor keeps x on a whole pixel: a cell at 200, 150 wide, with an item 121 wide
    // gives 200 + floor(14.5) = 214. Painting and hit testing both use this function; if they
    // differed, clicks would land beside the picture that is drawn.
    static QPointF itemOrigin(const QRect &cell, const QSizeF &itemSize)
    {
        return QPointF(cell.left() + std::floor((cell.width() - itemSize.width()) / 2), cell.top() + ZMImagesCollectionViewLayout::itemTop);
    }

private:
    ZMImagesCollectionViewController *m_controller;
};

// The model has this single column, so a row number alone names a photo and all indexes here use
// column 0.
ArrayControllerModel::Column nameColumn()
{
    ArrayControllerModel::Column column;
    column.title = zm_localizedString("Name");
    column.key = QStringLiteral("name");
    return column;
}

} // namespace

// The order matters towards the end. The scheduled calls and the slider must exist before awake(),
// because restoring the stored zoom schedules a thumbnail refresh and moves the slider. The lambda
// on viewportScrolled names calls that are made a few lines later, so nothing in between may
// scroll the view.
ZMImagesCollectionViewController::ZMImagesCollectionViewController(ZMImagesViewController *pane) : QObject(pane), m_pane(pane)
{
    QWidget *container = pane->gridContainerView();
    m_view = new ZMImagesCollectionView(container);
    m_view->setObjectName(QStringLiteral("imagesCollectionView"));
    if (container->layout())
        container->layout()->addWidget(m_view);
    // The view does not own its delegate; it is a child of the controller and lives as long as
    // that.
    m_view->setItemDelegate(new ZMImagesCollectionViewItemDelegate(this));
    m_view->setHitFilter([this](const QModelIndex &index, const QPoint &point) { return hitsItem(index, point); });
    m_view->setPressHandler([this](const QModelIndex &index, const QPoint &point) { return pressOnItem(index, point); });
    m_view->setDragStarter([this](Qt::DropActions) { startDrag(); });
    // The filter sits on the viewport, since a scroll area's drag events arrive there and not at
    // the view itself.
    m_view->viewport()->installEventFilter(this);
    connect(m_view, &ZMImagesCollectionView::hoveredIndexChanged, this, &ZMImagesCollectionViewController::hoveredIndexChanged);
    connect(m_view, &ZMImagesCollectionView::viewportScrolled, this, [this] {
        // Scrolling only schedules the work: pruning with no delay, the prefetch a little later,
        // so neither runs inside the view's scroll handling.
        m_pruneCall->schedule(0);
        m_prefetchCall->schedule(0.1);
    });
    m_pruneCall = new VKCoalescedCall([this] { pruneItems(); }, this);
    m_zoomRefreshCall = new VKCoalescedCall([this] { updateThumbnailsForZoomValue(); }, this);
    m_prefetchCall = new VKCoalescedCall([this] { updatePrefetchBand(); }, this);
    m_generator = [](const QString &path, int pixels, const std::function<bool()> &cancelled) {
        return ZMImagesCollectionViewThumbnailGenerator::thumbnail(path, pixels, cancelled);
    };

    m_slider = pane->gridZoomSlider();
    if (m_slider)
        connect(m_slider, &QSlider::valueChanged, this, [this] { zoomChanged(m_slider); });
    awake();
}

// The scheduled calls are cancelled first, so none of them can fire into a half-dismantled
// controller. The view may have been destroyed already; teardown is skipped then, which is why the
// thumbnail operations are cancelled once more on their own before the queue goes.
ZMImagesCollectionViewController::~ZMImagesCollectionViewController()
{
    m_tearingDown = true;
    m_zoomRefreshCall->cancel();
    m_prefetchCall->cancel();
    m_pruneCall->cancel();
    if (m_view)
        tearDownCollectionView();
    cancelAllThumbnailOperations();
    // The queue's destructor waits for running operations; their main-thread requests still run
    // meanwhile and find the controller going (m_tearingDown).
    m_thumbnailOperationQueue.reset();
}

ArrayController *ZMImagesCollectionViewController::localImagesArrayController() const
{
    return m_pane ? m_pane->arrayController() : nullptr;
}

void ZMImagesCollectionViewController::awake()
{
    m_view->setEmptyOverlayString(zm_localizedString("Drop photos and videos here"));
    m_view->setAcceptDrops(true);
    m_view->viewport()->setAcceptDrops(true);

    // A darker background: the grey of the stored white level, and white text below 0.777.
    const QVariant white = UserDefaults::standard()->value(BackgroundWhiteKey);
    // A value of 1 or more, or one that is not a number, leaves the normal palette alone, and a
    // negative one becomes black. For example 0.5 gives a mid grey with white text, while 0.8
    // gives a light grey and keeps the default text colour.
    if (zm_variantIsNumber(white) && white.toDouble() < 1.0) {
        const double level = std::clamp(white.toDouble(), 0.0, 1.0);
        QPalette palette = m_view->palette();
        const QColor grey = QColor::fromRgbF(float(level), float(level), float(level));
        palette.setColor(QPalette::Base, grey);
        palette.setColor(QPalette::Window, grey);
        m_view->setPalette(palette);
        m_view->setAutoFillBackground(true);
        if (level < 0.777)
            m_itemTextColor = QColor(Qt::white);
    }

    // The layout has to be attached before restore(), because the view passes its zoom value on to
    // the layout and has nowhere to put it without one.
    m_view->setCollectionViewLayout(&m_layout);
    connect(m_view, &ZMImagesCollectionView::zoomValueChanged, this, &ZMImagesCollectionViewController::layoutZoomValueChanged);
    restore();
    updateLayout();
}

// ---- Settings -----------------------------------------------------------------------------------

double ZMImagesCollectionViewController::zoomValueForDefault(const QVariant &value)
{
    if (!zm_variantIsNumber(value))
        return 0;
    const double z = value.toDouble();
    // NaN is tested apart because clamp compares, and every comparison with NaN is false, so it
    // would come through unchanged. Otherwise 1.7 becomes 1 and -0.2 becomes 0.
    return std::isnan(z) ? 0 : std::clamp(z, 0.0, 1.0);
}

qint64 ZMImagesCollectionViewController::cellModeForDefault(const QVariant &value)
{
    if (!zm_variantIsNumber(value))
        return 0;
    const qint64 mode = value.toLongLong();
    // A missing or non-numeric setting gives mode 0 above, but a number out of range gives mode 1:
    // both 7 and -1 end as 1.
    return mode >= 0 && mode <= 2 ? mode : 1;
}

double ZMImagesCollectionViewController::sizeDeltaForCellMode(qint64 mode)
{
    if (mode == 1)
        return ZMImagesCollectionViewItemExtendedOne::sizeDelta();
    if (mode == 2)
        return ZMImagesCollectionViewItemExtendedTwo::sizeDelta();
    return ZMImagesCollectionViewItemBasic::sizeDelta();
}

void ZMImagesCollectionViewController::restore()
{
    // A stored zoom outside 0..1 (an old slider position, a damaged file) would give items
    // thousands of points high: it is clamped here, while the layout itself takes any value.
    const double z = zoomValueForDefault(UserDefaults::standard()->value(ZoomValueKey));
    // The controller's own value is set directly as well as through the view, so the slider and
    // the stored setting are right even if the view reports no change. The clamped value is
    // written back, and setCellMode() below does the same for the mode, so an out-of-range setting
    // is replaced at the first start.
    setGridZoomValue(z);
    m_view->setZoomValue(z);
    setCellMode(cellModeForDefault(UserDefaults::standard()->value(CellModeKey)));
    applyUnitFormatters();
}

void ZMImagesCollectionViewController::updateLayout()
{
    // The layout must have the new delta before the view takes the size from it; the other way
    // round the cells would keep the size of the previous mode.
    m_layout.setSizeDelta(sizeDeltaForCellMode(m_cellMode));
    if (m_view)
        m_view->updateGridSize();
}

void ZMImagesCollectionViewController::setCellMode(qint64 mode)
{
    // Items already made keep the kind they were made with, so a caller that changes the mode must
    // also drop them with reloadData(). showHideExtraLine() does so directly, restore() through
    // applyUnitFormatters().
    m_cellMode = mode;
    updateLayout();
    if (m_view)
        m_view->viewport()->update();
    UserDefaults::standard()->setValue(CellModeKey, mode);
}

void ZMImagesCollectionViewController::setGridZoomValue(double zoomValue)
{
    // Takes the value as it is and does not touch the view, which is what ends the circle: the
    // view's signal leads here, and from here only to the thumbnails, the slider and the setting.
    m_gridZoomValue = zoomValue;
    scheduleUpdateThumbnailsForZoomValue();
    updateZoomSlider();
    UserDefaults::standard()->setValue(ZoomValueKey, zoomValue);
}

void ZMImagesCollectionViewController::updateZoomSlider()
{
    if (!m_slider)
        return;
    // Without the blocker the slider would answer with valueChanged and send its rounded position
    // back as the new zoom: a pinch to 0.337 puts the slider at 34, and the grid would jump to
    // 0.34. NaN is replaced before rounding, since lround has no defined result for it.
    const QSignalBlocker blocker(m_slider);
    const double z = std::isnan(m_gridZoomValue) ? 0 : std::clamp(m_gridZoomValue, 0.0, 1.0);
    m_slider->setValue(int(std::lround(z * 100)));
}

void ZMImagesCollectionViewController::layoutZoomValueChanged(double value)
{
    setGridZoomValue(value);
    if (m_view)
        m_view->viewport()->update();
}

bool ZMImagesCollectionViewController::preferLabel() const
{
    return UserDefaults::standard()->boolForKey(PreferLabelKey);
}

// ---- Appearance ---------------------------------------------------------------------------------

void ZMImagesCollectionViewController::setGridShown(bool shown)
{
    if (shown) {
        // Read before viewWillAppear(), which does the setting up. Asking again for a grid that is
        // already shown thus refreshes it but does not scroll it to the selection.
        const bool wasSetUp = isSetUp();
        viewWillAppear();
        if (!wasSetUp)
            viewDidAppear();
    } else if (isSetUp()) {
        viewDidDisappear();
    }
}

void ZMImagesCollectionViewController::viewWillAppear()
{
    setUpCollectionView();
    if (m_view)
        m_view->viewport()->update();
}

void ZMImagesCollectionViewController::viewDidAppear()
{
    if (!m_view || !m_view->selectionModel())
        return;
    const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // A selected item cut by the grid's edge (the name of a photo in the last row of a short grid)
    // does not count as shown.
    const auto [first, last] = visibleRows();
    // One selected photo in full view is enough to leave the scroll position alone. With no rows
    // the range is -1 to -1, which no index matches.
    for (const QModelIndex &index : selected)
        if (index.row() >= first && index.row() <= last && itemIsWhollyVisible(index.row()))
            return;
    scrollImageSelectionToVisible();
}

bool ZMImagesCollectionViewController::itemIsWhollyVisible(int row) const
{
    // Worked out from the grid's cells, as visibleRows() does: right after the model is set the
    // items are not laid out yet.
    const QSize grid = m_view->gridSize();
    if (row < 0 || grid.width() <= 0 || grid.height() <= 0)
        return false;
    const int columns = std::max(1, m_view->viewport()->width() / grid.width());
    const QPoint origin = m_view->visualRect(m_model->index(0, 0)).topLeft();
    const QRect cell(origin.x() + row % columns * grid.width(), origin.y() + row / columns * grid.height(), grid.width(),
                     grid.height());
    // Tests the frame of the item and not the cell, because what an item draws need not end where
    // its cell does.
    return QRectF(m_view->viewport()->rect()).contains(m_layout.itemFrame(cell));
}

void ZMImagesCollectionViewController::viewDidDisappear()
{
    tearDownCollectionView();
}

void ZMImagesCollectionViewController::setUpCollectionView()
{
    ArrayController *controller = localImagesArrayController();
    if (!m_view || !controller)
        return;
    // Already set up for this array controller: nothing is rebuilt, so items and scroll position
    // survive repeated calls. A different controller falls through and replaces the whole setup.
    if (m_isObservingSelection && m_model && m_model->arrayController() == controller)
        return;
    tearDownCollectionView();
    m_isObservingSelection = true;
    m_model = new ArrayControllerModel(controller, {nameColumn()}, this);
    m_view->setModel(m_model);
    m_items.clear();
    // Kept so that teardown can undo exactly these; the array controller lives on after the grid
    // is hidden. The last one needs the selection model that setModel() has just made, so the
    // connections must follow it and be made anew for each model.
    m_setUpConnections = {
        connect(controller, &ArrayController::arrangedObjectsChanged, this, &ZMImagesCollectionViewController::arrangedObjectsChanged),
        connect(controller, &ArrayController::selectionChanged, this, &ZMImagesCollectionViewController::windowSelectionChanged),
        connect(controller, &ArrayController::arrangedObjectValueChanged, this,
                [this](ManagedObject *object, const QString &) {
                    if (!m_view)
                        return;
                    // The photo's item shows its new state; a new preview asks for a thumbnail.
                    const qsizetype row = localImagesArrayController()->indexOf(object);
                    // Only a photo that has an item needs work here. Any other gets its current
                    // state when its item is made.
                    if (ZMImagesCollectionViewItem *item = existingItem(int(row))) {
                        auto *image = dynamic_cast<Image *>(object);
                        if (image && item->setPreviewImageVersion(image->previewImageVersion()))
                            prefetchItemsAtIndexPaths({int(row)});
                        m_view->update(m_model->index(int(row), 0));
                    }
                }),
        connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &ZMImagesCollectionViewController::pushSelectionToArrayControllerUnlessInDrag),
    };
    // Brings in what happened before the connections existed: the selection first, then the rows
    // and their first prefetch.
    windowSelectionChanged();
    arrangedObjectsChanged();
}

void ZMImagesCollectionViewController::tearDownCollectionView()
{
    // Disconnecting comes before the model is taken away. Otherwise the view losing its selection
    // could be pushed to the array controller as if the user had deselected everything. Calling
    // this when nothing is set up does no harm, and setUpCollectionView() relies on that.
    if (m_isObservingSelection) {
        m_isObservingSelection = false;
        for (const QMetaObject::Connection &connection : std::as_const(m_setUpConnections))
            disconnect(connection);
        m_setUpConnections.clear();
    }
    // The view lets go of the model before it is deleted below.
    if (m_view)
        m_view->setModel(nullptr);
    m_items.clear();
    delete m_model;
    m_model = nullptr;
    cancelAllThumbnailOperations();
}

void ZMImagesCollectionViewController::arrangedObjectsChanged()
{
    // Rows moved: the items are made again as they are drawn (their thumbnails come from the
    // cache).
    m_items.clear();
    if (!m_view)
        return;
    m_view->viewport()->update();
    ArrayController *controller = localImagesArrayController();
    if (!controller || controller->count() == 0) {
        emptyThumbnailCache();
        cancelAllThumbnailOperations();
    }
    // The selection is held as row numbers, so it is applied again once the rows have moved.
    windowSelectionChanged();
    m_prefetchCall->schedule(0.1);
}

void ZMImagesCollectionViewController::applyDateFormatter()
{
    reloadData();
}

void ZMImagesCollectionViewController::applyUnitFormatters()
{
    m_latLonFormatter = zm_latLonFormatter(UserDefaults::standard()->integerForKey(QStringLiteral("coordinateUnit")));
    reloadData();
}

void ZMImagesCollectionViewController::reloadData()
{
    // Dropping the items is all a reload takes: the repaint asks for each visible row again and
    // itemForRow() rebuilds it with the current settings.
    m_items.clear();
    if (m_view)
        m_view->viewport()->update();
}

void ZMImagesCollectionViewController::scrollImageSelectionToVisible(QObject *)
{
    if (!m_view || !m_model || !localImagesArrayController())
        return;
    // Only the first selected row is revealed: with 5, 6 and 40 selected the grid goes to 5.
    const QList<qsizetype> rows = localImagesArrayController()->selectionIndexes();
    if (!rows.isEmpty())
        m_view->revealIndex(m_model->index(int(rows.first()), 0));
}

Image *ZMImagesCollectionViewController::imageAtIndexPath(int row) const
{
    ArrayController *controller = localImagesArrayController();
    // The range check lets callers pass any row, including -1. An object that is not an Image also
    // gives null.
    if (!controller || row < 0 || row >= controller->count())
        return nullptr;
    return dynamic_cast<Image *>(controller->objectAt(row));
}

QRect ZMImagesCollectionViewController::previewSourceFrameOnScreen(Image *image) const
{
    ArrayController *controller = localImagesArrayController();
    if (!image || !controller || !m_view || !m_model)
        return {};
    // The first selected photo is tried first, as that needs no search. Failing that, only the
    // rows on screen are searched, so the cost does not grow with the library; a photo found in
    // neither place gives an empty rectangle.
    int row = -1;
    const QList<qsizetype> selection = controller->selectionIndexes();
    if (!selection.isEmpty() && selection.first() < controller->count() && controller->objectAt(selection.first()) == image)
        row = int(selection.first());
    if (row < 0) {
        const auto [first, last] = visibleRows();
        // The test r >= 0 covers the range -1 to -1 of an empty grid, where the loop would
        // otherwise ask for object -1.
        for (int r = first; r >= 0 && r <= last; ++r)
            if (controller->objectAt(r) == image) {
                row = r;
                break;
            }
    }
    if (row < 0)
        return {};
    // The selected row may be scrolled out of view, so the cell is checked against the viewport
    // before it is turned into screen coordinates.
    const QRect frame = m_view->visualRect(m_model->index(row, 0));
    if (!frame.intersects(m_view->viewport()->rect()))
        return {};
    return QRect(m_view->viewport()->mapToGlobal(frame.topLeft()), frame.size());
}

// ---- Actions ------------------------------------------------------------------------------------

void ZMImagesCollectionViewController::togglePreferLabel(QObject *)
{
    UserDefaults::standard()->setValue(PreferLabelKey, !preferLabel());
    reloadData();
}

void ZMImagesCollectionViewController::showHideExtraLine(QObject *)
{
    // Mode 0 goes to 1, and both 1 and 2 go back to 0. The items are dropped last, so that the
    // next paint makes them in the new mode.
    setCellMode(m_cellMode == 0 ? 1 : 0);
    cancelAllThumbnailOperations();
    reloadData();
}

void ZMImagesCollectionViewController::sortPhotos(QObject *) {}

void ZMImagesCollectionViewController::zoomChanged(QObject *sender)
{
    auto *slider = qobject_cast<QAbstractSlider *>(sender);
    if (!slider || !m_view)
        return;
    // Slider positions are hundredths, so 34 becomes 0.34. Only the view is told; the stored value
    // and the thumbnails follow when its zoom signal reaches layoutZoomValueChanged().
    m_view->setZoomValue(slider->value() / 100.0);
}

bool ZMImagesCollectionViewController::validateMenuItem(QObject *item)
{
    auto *action = qobject_cast<QAction *>(item);
    if (!action)
        return true;
    // The command is recognised by the action's "action" property. The call only refreshes check
    // marks; the answer is true for any item, so nothing is disabled here.
    const QByteArray selector = action->property("action").toByteArray();
    if (selector == "togglePreferLabel") {
        action->setCheckable(true);
        action->setChecked(preferLabel());
    } else if (selector == "showHideExtraLine") {
        action->setCheckable(true);
        action->setChecked(m_cellMode == 1);
    }
    return true;
}

// ---- Items --------------------------------------------------------------------------------------

ZMImagesCollectionViewItem *ZMImagesCollectionViewController::existingItem(int row) const
{
    // Looks up without making anything, unlike itemForRow(), so hit tests and change notices do
    // not create items for rows that were never drawn.
    const auto found = m_items.constFind(row);
    return found == m_items.constEnd() ? nullptr : found->get();
}

ZMImagesCollectionViewItem *ZMImagesCollectionViewController::itemForRow(int row)
{
    Image *image = imageAtIndexPath(row);
    if (!image || !m_view)
        return nullptr;
    // A reference into m_items: the entry has to stay in place until the return, so nothing called
    // from here may clear the map.
    std::shared_ptr<ZMImagesCollectionViewItem> &item = m_items[row];
    if (!item) {
        // A new item: the placeholder until its thumbnail comes.
        item = ZMImagesCollectionViewItem::make(m_cellMode, m_view->font());
        item->setRepresentedObject(image);
        // Not loaded and size 0 together mark the item as still needing a thumbnail, which the
        // test further down picks up.
        item->setImageLoaded(false);
        item->setThumbnailSize(0);
        item->setImage(placeholderImage());
        item->setTextColor(m_itemTextColor);
        item->setIndexPath(row);
        item->setSize(m_layout.itemSize());
        item->updateFromRepresentedObject(preferLabel());
        // While a zoom is under way, the refresh after it loads the items then on screen.
        if ((!item->imageLoaded() || item->thumbnailSize() != itemDimension()) && !m_zoomRefreshCall->isPending())
            loadThumbnailForItem(item);
    }
    // Set at each call and not only for new items, because a zoom changes the size while the items
    // stay.
    item->setSize(m_layout.itemSize());
    item->setMouseInside(row == m_hoveredRow);
    // Badges, name and lines follow the photo's current state.
    item->updateFromRepresentedObject(preferLabel());
    bindExtraLines(item.get());
    return item.get();
}

void ZMImagesCollectionViewController::bindExtraLines(ZMImagesCollectionViewItem *item)
{
    Image *image = item->representedObject();
    if (!image || item->extraLineCount() == 0)
        return;
    // The first line is the date, the second, where the item has one, the coordinates. Without a
    // date formatter the timestamp's plain text is shown; without a coordinate formatter the
    // second line is empty.
    const Formatter *dates = m_pane ? m_pane->dateFormatter() : nullptr;
    item->setExtraLine(0, dates ? dates->stringForObjectValue(image->timestamp()) : image->timestamp().toString());
    if (item->extraLineCount() > 1)
        item->setExtraLine(1, m_latLonFormatter ? m_latLonFormatter->stringForObjectValue(image->value(QStringLiteral("locationCoordinate")))
                                                : QString());
}

std::pair<int, int> ZMImagesCollectionViewController::visibleRows() const
{
    ArrayController *controller = localImagesArrayController();
    if (!m_view || !m_model || !controller || controller->count() == 0)
        return {-1, -1};
    const QSize grid = m_view->gridSize();
    if (grid.width() <= 0 || grid.height() <= 0)
        return {-1, -1};
    const int count = int(controller->count());
    const int columns = std::max(1, m_view->viewport()->width() / grid.width());
    const QPoint origin = m_view->visualRect(m_model->index(0, 0)).topLeft();
    const int top = -origin.y();
    const int firstLine = std::max(0, top / grid.height());
    const int lastLine = (top + m_view->viewport()->height() - 1) / grid.height();
    const int first = std::min(count - 1, firstLine * columns);
    const int last = std::min(count - 1, (lastLine + 1) * columns - 1);
    return {first, last};
}

void ZMImagesCollectionViewController::pruneItems()
{
    // Items that left the screen end being displayed.
    const auto [first, last] = visibleRows();
    // With nothing to show the range is -1 to -1, every key lies above it and all items go. An
    // item is shared and may outlive its entry, so its photo is cleared before the entry is
    // erased; erase returns the next position, which is why the loop header does not advance.
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (it.key() < first || it.key() > last) {
            (*it)->setRepresentedObject(nullptr);
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
}

void ZMImagesCollectionViewController::hoveredIndexChanged(const QModelIndex &index)
{
    // Only records the row; the item learns of it in itemForRow() the next time it is drawn.
    m_hoveredRow = index.isValid() ? index.row() : -1;
}

bool ZMImagesCollectionViewController::hitsItem(const QModelIndex &index, const QPoint &point)
{
    ZMImagesCollectionViewItem *item = existingItem(index.row());
    // A row not drawn yet has no picture to test against, so its whole cell counts as a hit.
    if (!item)
        return true;
    const QPointF origin = ZMImagesCollectionViewItemDelegate::itemOrigin(m_view->visualRect(index), item->size());
    return item->hitTest(QPointF(point) - origin) != ZMImagesCollectionViewItem::HitNone;
}

bool ZMImagesCollectionViewController::pressOnItem(const QModelIndex &index, const QPoint &point)
{
    ZMImagesCollectionViewItem *item = existingItem(index.row());
    if (!item || !item->representedObject() || !m_pane)
        return false;
    // The point is moved into the item's own coordinates, with the same origin as in painting.
    // Only the flag button is handled here; false leaves the press to the view, which then selects
    // or drags as usual.
    const QPointF origin = ZMImagesCollectionViewItemDelegate::itemOrigin(m_view->visualRect(index), item->size());
    if (item->hitTest(QPointF(point) - origin) != ZMImagesCollectionViewItem::HitFlagButton)
        return false;
    m_pane->toggleFlagOfImage(item->representedObject());
    m_view->update(index);
    return true;
}

// ---- Selection ----------------------------------------------------------------------------------

void ZMImagesCollectionViewController::windowSelectionChanged()
{
    ArrayController *controller = localImagesArrayController();
    if (!m_view || !m_model || !controller || !m_view->selectionModel())
        return;
    QItemSelection selection;
    const QList<qsizetype> rows = controller->selectionIndexes();
    // Joins neighbouring rows into ranges: 2, 3, 4, 7 becomes 2 to 4 and 7 to 7. Selecting
    // everything is then one range and not one per photo. This counts on the rows being in
    // ascending order.
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        while (j + 1 < rows.size() && rows.at(j + 1) == rows.at(j) + 1)
            ++j;
        selection.select(m_model->index(int(rows.at(i)), 0), m_model->index(int(rows.at(j)), 0));
        i = j + 1;
    }
    // select() emits selectionChanged before it returns; the flag makes the push method ignore it,
    // so the array controller does not get its own selection back.
    m_pushingSelection = true;
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_pushingSelection = false;
}

void ZMImagesCollectionViewController::pushSelectionToArrayControllerUnlessInDrag()
{
    ArrayController *controller = localImagesArrayController();
    // While m_dragRows is filled a drag is running, and selection changes in the view stay there
    // until startDrag() calls this again at its end.
    if (m_pushingSelection || !m_dragRows.isEmpty() || !m_view || !controller || !m_view->selectionModel())
        return;
    QList<qsizetype> rows;
    for (const QModelIndex &index : m_view->selectionModel()->selectedIndexes())
        rows.append(index.row());
    // selectedIndexes() promises no order, while the comparison below needs sorted rows without
    // duplicates. An equal selection is not set again.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows != controller->selectionIndexes()) {
        m_pushingSelection = true;
        controller->setSelectionIndexes(rows);
        m_pushingSelection = false;
    }
}

// ---- Drag and drop ------------------------------------------------------------------------------

void ZMImagesCollectionViewController::startDrag()
{
    if (!m_view || !m_view->selectionModel())
        return;
    QList<int> rows;
    for (const QModelIndex &index : m_view->selectionModel()->selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<Image *> images;
    // Rows whose object is not an Image are left out, and if none remains no drag starts.
    for (int row : std::as_const(rows))
        if (Image *image = imageAtIndexPath(row))
            images.append(image);
    if (images.isEmpty())
        return;
    QMimeData *data = ZMImagesViewController::dragMimeData(images);
    if (!data)
        return;
    auto *drag = new QDrag(m_view);
    drag->setMimeData(data);
    // The picture of the item under the pointer without its selection outline; a pile for more.
    ZMImagesCollectionViewItem *item = existingItem(m_view->currentIndex().row());
    const QPixmap pixmap = images.size() == 1 && item
                               ? item->draggingImage(m_view->palette(), m_view->font(), m_view->devicePixelRatioF())
                               : ZMImagesViewController::dragPixmap(images);
    if (!pixmap.isNull()) {
        drag->setPixmap(pixmap);
        // Holds the picture at its middle, counted in device-independent pixels: at a pixel ratio
        // of 2 a pixmap 200 pixels wide is 100 wide on screen, so x is 50.
        drag->setHotSpot(QPoint(int(pixmap.deviceIndependentSize().width() / 2), int(pixmap.deviceIndependentSize().height() / 2)));
    }
    // Both must be set before exec(), which does not return until the drag is over: the rows hold
    // back selection pushes, and the images let a drop target ask the grid what is being dragged.
    m_dragRows = rows;
    m_view->setDraggedImages(images);
    drag->exec(Qt::LinkAction | Qt::CopyAction, Qt::LinkAction);
    // Cleared before the final push, which would otherwise return at once. Events run during
    // exec(), so the view is tested again in case it went meanwhile.
    m_dragRows.clear();
    if (m_view)
        m_view->setDraggedImages({});
    pushSelectionToArrayControllerUnlessInDrag();
}

bool ZMImagesCollectionViewController::validateDrop(const QMimeData *data, QObject *source)
{
    return m_pane && m_view && m_pane->validateImagesDrop(data, source, {m_view.data()});
}

bool ZMImagesCollectionViewController::acceptDrop(const QMimeData *data)
{
    return m_pane && m_pane->acceptImagesDrop(data);
}

bool ZMImagesCollectionViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Only drags matter here. The type first: the view's destructor sends other events while its
    // parts go, when the guarded view is no longer a collection view to ask for its viewport.
    const QEvent::Type type = event->type();
    const bool dragEvent = type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
    // A drag event that the handler takes ends here and does not reach the view's own drop
    // handling; one it declines goes on as usual.
    if (dragEvent && m_view && watched == m_view->viewport()
        && ZMMasterViewContentController::handleLinkDragEvent(
            event, [this](const QMimeData *data, QObject *source) { return validateDrop(data, source); },
            [this](const QMimeData *data) { return acceptDrop(data); }))
        return true;
    return QObject::eventFilter(watched, event);
}
