#include "photos/ZMImagesCollectionView.h"

#include "photos/ZMImagesCollectionViewLayout.h"
#include "ui/ZMHeaderView.h"
#include "ui/ZMResponder.h"
#include "ui/ZMTableView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

bool isDeleteCharacter(char16_t c)
{
    return c == 0x007F || c == 0xF728 || c == 0xF73E || c == 0x0008;
}

} // namespace

ZMImagesCollectionView::ZMImagesCollectionView(QWidget *parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(1000);
    setSpacing(0);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::LinkAction);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    // The user moving the scroll bar (also by wheel or page keys) ends a pending reveal.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { endReveal(); });
}

ZMImagesCollectionView::~ZMImagesCollectionView() = default;

void ZMImagesCollectionView::setCollectionViewLayout(ZMImagesCollectionViewLayout *layout)
{
    m_layout = layout;
    updateGridSize();
}

void ZMImagesCollectionView::updateGridSize()
{
    // A new item size from outside (a zoom, another cell mode): the grid keeps its place.
    endReveal();
    applyGridSize();
}

void ZMImagesCollectionView::applyGridSize()
{
    if (!m_layout)
        return;
    if (m_layout->availableWidth() != viewport()->width() - (ZMImagesCollectionViewLayout::sectionInset().left() +
                                                             ZMImagesCollectionViewLayout::sectionInset().right())) {
        // A new width: the item size is worked out again (an item is never wider than the grid).
        m_layout->setViewWidth(viewport()->width());
        m_layout->setZoomValue(m_layout->zoomValue());
    }
    const QSize grid = m_layout->gridSize();
    if (grid != gridSize())
        setGridSize(grid);
    verticalScrollBar()->setSingleStep(std::max(1, grid.height() / 4));
    viewport()->update();
}

double ZMImagesCollectionView::zoomValue() const
{
    return m_layout ? m_layout->zoomValue() : 0;
}

void ZMImagesCollectionView::setZoomValue(double value)
{
    if (!m_layout)
        return;
    endReveal();
    const double old = m_layout->zoomValue();
    m_layout->setZoomValue(value);
    updateGridSize();
    if (!(old == value))
        emit zoomValueChanged(value);
}

void ZMImagesCollectionView::setEmptyOverlayString(const QString &text)
{
    m_emptyOverlayString = text;
    viewport()->update();
}

QRect ZMImagesCollectionView::emptyOverlayRect() const
{
    if (model() && model()->rowCount(rootIndex()) > 0)
        return {};
    const QWidget *area = parentWidget() ? parentWidget() : viewport();
    return ZMTableView::emptyOverlayRect(m_emptyOverlayString, area->size(), font(), EmptyOverlayTop);
}

ZMHeaderView *ZMImagesCollectionView::headerView()
{
    if (!m_headerView) {
        m_headerView = new ZMHeaderView(this);
        m_headerView->setGeometry(0, 0, width(), 1);
        m_headerView->setDrawsFill(false);
        m_headerView->setDrawsTopBorder(true);
    }
    return m_headerView;
}

QModelIndex ZMImagesCollectionView::indexAt(const QPoint &point) const
{
    const QModelIndex index = QListView::indexAt(point);
    if (index.isValid() && m_hitFilter && !m_hitFilter(index, point))
        return {};
    return index;
}

void ZMImagesCollectionView::scrollToBeginningOfDocument()
{
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}

void ZMImagesCollectionView::scrollToEndOfDocument()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ZMImagesCollectionView::revealIndex(const QModelIndex &index)
{
    m_reveal = index;
    m_revealedAtSize = QSize();
    revealPendingIndex();
}

void ZMImagesCollectionView::endReveal()
{
    m_reveal = QPersistentModelIndex();
    m_revealedAtSize = QSize();
}

void ZMImagesCollectionView::revealPendingIndex()
{
    if (m_revealing || !m_reveal.isValid() || m_reveal.model() != model())
        return;
    // The list view lays its items out in batches after the model is set: an index not laid out
    // yet has no rectangle, and scrolling to it would do nothing.
    const QRect cell = rectForIndex(m_reveal);
    if (!cell.isValid())
        return;
    // The cell's top at the grid's top; where the grid is too short for the item below the cell's
    // margin, the item's bottom at the grid's bottom, or its top at the top in a grid shorter
    // than the item.
    const QRectF item = m_layout ? m_layout->itemFrame(cell) : QRectF(cell);
    const int itemTop = int(std::floor(item.top()));
    const int itemBottom = int(std::ceil(item.bottom()));
    const int value = std::max(cell.top(), std::min(itemBottom - viewport()->height(), itemTop));
    m_revealing = true;
    verticalScrollBar()->setValue(value);
    m_revealing = false;
    if (!m_revealedAtSize.isValid())
        m_revealedAtSize = size();
}

void ZMImagesCollectionView::doItemsLayout()
{
    QListView::doItemsLayout();
    extendScrollRangeToLastRow();
    revealPendingIndex();
}

void ZMImagesCollectionView::timerEvent(QTimerEvent *event)
{
    // The list view's later layout batches come as timer events.
    QListView::timerEvent(event);
    extendScrollRangeToLastRow();
    revealPendingIndex();
}

void ZMImagesCollectionView::updateGeometries()
{
    QListView::updateGeometries();
    extendScrollRangeToLastRow();
}

void ZMImagesCollectionView::extendScrollRangeToLastRow()
{
    // The list view's contents end at the bottom of the last row's cells. (Asking for the last
    // index's rectangle instead would lay the items out at once when a layout is pending.)
    const QSize contents = contentsSize();
    const QSize grid = gridSize();
    if (!m_layout || !model() || model()->rowCount(rootIndex()) == 0 || contents.height() < grid.height() || grid.height() <= 0)
        return;
    const QRect lastCell(QPoint(0, contents.height() - grid.height()), grid);
    const int maximum = int(std::ceil(m_layout->itemFrame(lastCell).bottom())) - viewport()->height();
    if (maximum > verticalScrollBar()->maximum())
        verticalScrollBar()->setMaximum(maximum);
}

void ZMImagesCollectionView::wheelEvent(QWheelEvent *event)
{
    endReveal();
    QListView::wheelEvent(event);
}

void ZMImagesCollectionView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    endReveal();
    QListView::rowsInserted(parent, start, end);
}

void ZMImagesCollectionView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    endReveal();
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void ZMImagesCollectionView::keyPressEvent(QKeyEvent *event)
{
    endReveal();
    const QString text = event->text();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Scrolling keys move the view, not the selection.
    switch (event->key()) {
    case Qt::Key_PageDown:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    case Qt::Key_PageUp:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    case Qt::Key_Home:
        scrollToBeginningOfDocument();
        return;
    case Qt::Key_End:
        scrollToEndOfDocument();
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        ZMResponder::sendAction("removeImages", this, this);
        return;
    default:
        break;
    }
    if (text.isEmpty()) {
        QListView::keyPressEvent(event);
        return;
    }
    const char16_t c = text.at(0).unicode();
    if (c == u' ') {
        ZMResponder::sendAction("quickLookImages", this, this);
        return;
    }
    if (isDeleteCharacter(c)) {
        ZMResponder::sendAction("removeImages", this, this);
        return;
    }
    if (modifiers == Qt::NoModifier && text.at(0).isPrint()) {
        // Type-to-select by name; the new selection reaches the window and is scrolled to.
        const QModelIndexList before = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
        keyboardSearch(text);
        const QModelIndexList after = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
        if (after != before && !after.isEmpty())
            scrollTo(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

bool ZMImagesCollectionView::event(QEvent *event)
{
    // The grid itself resized (the window, a split view) after the reveal took place; the scroll
    // bar coming or going only changes the viewport.
    if (event->type() == QEvent::Resize && m_revealedAtSize.isValid()
        && static_cast<QResizeEvent *>(event)->size() != m_revealedAtSize)
        endReveal();
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && m_layout) {
            setZoomValue(std::clamp(m_layout->zoomValue() + gesture->value(), 0.0, 1.0));
            return true;
        }
    }
    return QListView::event(event);
}

void ZMImagesCollectionView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (model() && model()->rowCount(rootIndex()) > 0)
        return;
    QPainter painter(viewport());
    const QWidget *area = parentWidget() ? parentWidget() : viewport();
    ZMTableView::drawEmptyOverlay(&painter, m_emptyOverlayString, area->size(), font(), EmptyOverlayTop);
}

void ZMImagesCollectionView::resizeEvent(QResizeEvent *event)
{
    applyGridSize();
    QListView::resizeEvent(event);
    if (m_headerView)
        m_headerView->setGeometry(0, 0, width(), 1);
    emit viewportScrolled();
}

void ZMImagesCollectionView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    emit viewportScrolled();
}

void ZMImagesCollectionView::mousePressEvent(QMouseEvent *event)
{
    endReveal();
    if (event->button() == Qt::LeftButton && m_pressHandler) {
        const QModelIndex index = QListView::indexAt(event->position().toPoint());
        if (index.isValid() && m_pressHandler(index, event->position().toPoint())) {
            event->accept();
            return;
        }
    }
    QListView::mousePressEvent(event);
}

void ZMImagesCollectionView::mouseMoveEvent(QMouseEvent *event)
{
    setHoveredIndex(QListView::indexAt(event->position().toPoint()));
    QListView::mouseMoveEvent(event);
}

void ZMImagesCollectionView::leaveEvent(QEvent *event)
{
    setHoveredIndex(QModelIndex());
    QListView::leaveEvent(event);
}

void ZMImagesCollectionView::setHoveredIndex(const QModelIndex &index)
{
    if (index == m_hovered)
        return;
    const QModelIndex old = m_hovered;
    m_hovered = index;
    emit hoveredIndexChanged(index);
    if (old.isValid())
        update(old);
    if (index.isValid())
        update(index);
}

void ZMImagesCollectionView::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click on an unselected item selects it alone first.
    const QModelIndex index = QListView::indexAt(event->pos());
    if (index.isValid() && selectionModel() && !selectionModel()->isSelected(index)) {
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    if (m_menu)
        m_menu->popup(event->globalPos());
    event->accept();
}

void ZMImagesCollectionView::startDrag(Qt::DropActions supportedActions)
{
    if (m_dragStarter)
        m_dragStarter(supportedActions);
}
