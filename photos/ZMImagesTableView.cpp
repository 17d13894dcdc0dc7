/*
 * Adds photo actions, column fitting and drags to a table, and draws and tracks a flag in front of
 * each name. The table sends its key actions through ZMResponder and builds a drag from the
 * handlers it was given, keeping the dragged photos for as long as the drag runs. In the name
 * cell, painting, mouse tracking and the rename field take their geometry from the same two
 * rectangle functions, so a change there moves the drawn flag, its click area and the editor
 * together.
 */
#include "photos/ZMImagesTableView.h"

#include "ui/ZMButtonCellState.h"
#include "ui/ZMFlagButtonCell.h"
#include "ui/ZMResponder.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

constexpr int kFitRowMargin = 50;
constexpr int kFlagHeight = 15;

} // namespace

ZMImagesTableView::ZMImagesTableView(QWidget *parent) : ZMTableView(parent)
{
    setRemoveAction("removeImages");
}

void ZMImagesTableView::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    // Shift+Space still counts as Space; with Control or Alt the key goes to the base class.
    if (!text.isEmpty() && text.at(0) == QLatin1Char(' ') && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        ZMResponder::sendAction("quickLookImages", this, this);
        event->accept();
        return;
    }
    // The delete keys (Backspace, Delete) send removeImages through ZMTableView's remove action.
    ZMTableView::keyPressEvent(event);
}

void ZMImagesTableView::delete_(QObject *)
{
    ZMResponder::sendAction("removeImages", this, this);
}

// Measures only rows near the viewport, so the cost does not grow with the table. With rows 100 to
// 130 visible out of 1000, rows 50 to 180 are asked. The result starts at the header's minimum
// section size, and -1 is Qt's answer for no hint.
int ZMImagesTableView::sizeHintForColumn(int column) const
{
    if (!model() || column < 0 || column >= model()->columnCount(rootIndex()))
        return -1;
    const int rows = model()->rowCount(rootIndex());
    const int maximum = horizontalHeader()->maximumSectionSize();
    int width = horizontalHeader()->minimumSectionSize();
    if (rows == 0)
        return width;
    int first = rowAt(0);
    // rowAt() gives -1 where no row lies, as when the rows end above the viewport's bottom; the
    // last row then stands in.
    int last = rowAt(viewport()->height() - 1);
    if (first < 0)
        first = 0;
    if (last < 0)
        last = rows - 1;
    first = qMax(0, first - kFitRowMargin);
    last = qMin(rows - 1, last + kFitRowMargin);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (int row = first; row <= last && width < maximum; ++row) {
        const QModelIndex index = model()->index(row, column, rootIndex());
        QAbstractItemDelegate *delegate = itemDelegateForIndex(index);
        if (!delegate)
            continue;
        // The extra pixel is room for the grid line.
        width = qMax(width, delegate->sizeHint(option, index).width() + (showGrid() ? 1 : 0));
    }
    return qMin(width, maximum);
}

void ZMImagesTableView::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions);
    if (!m_dragHandlers.images || !m_dragHandlers.mimeData)
        return;
    const QList<Image *> images = m_dragHandlers.images();
    if (images.isEmpty())
        return;
    QMimeData *data = m_dragHandlers.mimeData(images);
    if (!data)
        return;
    // The drag is created only once there is mime data to carry. It takes ownership of that data,
    // and Qt deletes the QDrag itself after exec().
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    if (m_dragHandlers.pixmap) {
        const QPixmap pixmap = m_dragHandlers.pixmap(images);
        if (!pixmap.isNull()) {
            drag->setPixmap(pixmap);
            // The hot spot is in device-independent units: a pixmap 128 pixels wide at ratio 2 is
            // 64 wide, so its centre is at 32.
            drag->setHotSpot(QPoint(int(pixmap.deviceIndependentSize().width() / 2), int(pixmap.deviceIndependentSize().height() / 2)));
        }
    }
    // exec() returns only when the drag has ended, so the list must be set before it and cleared
    // after it for drop targets to read it meanwhile.
    m_draggedImages = images;
    drag->exec(Qt::LinkAction | Qt::CopyAction, Qt::LinkAction);
    m_draggedImages.clear();
}

// ---- Name cell ----

ZMImagesTableViewNameTextFieldCell::ZMImagesTableViewNameTextFieldCell(QObject *parent) : QStyledItemDelegate(parent) {}

// The square's side is the cell's height: a cell 200x17 at (0, 0) gives a 17x17 square at (2, 1).
QRect ZMImagesTableViewNameTextFieldCell::buttonRectForBounds(const QRect &bounds)
{
    if (bounds.height() > bounds.width())
        return {};
    return QRect(bounds.left() + 2, bounds.top() + 1, bounds.height(), bounds.height());
}

QRect ZMImagesTableViewNameTextFieldCell::titleRectForBounds(const QRect &bounds)
{
    // An empty button rectangle has width 0, so a cell without a flag gives its whole width to the
    // title.
    const int shift = buttonRectForBounds(bounds).width();
    return bounds.adjusted(shift, 0, 0, 0);
}

void ZMImagesTableViewNameTextFieldCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (m_display)
        m_display(index);
    QStyleOptionViewItem textOption = option;
    initStyleOption(&textOption, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();

    // Background and selection over the whole cell.
    QStyleOptionViewItem background = textOption;
    // Without text, icon and check box the style paints just the cell's panel, leaving the
    // contents to the steps below.
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // The name right of the flag, white while highlighted, else its own colour.
    const bool highlighted = option.state & QStyle::State_Selected;
    QStyleOptionViewItem title = textOption;
    title.rect = titleRectForBounds(option.rect);
    // The index answers Qt::CheckStateRole for the flag, so the style would otherwise draw a check
    // box as well.
    title.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    title.backgroundBrush = Qt::NoBrush;
    // The selection is already painted; leaving the state set would paint it again over the
    // title's part. The text colour is therefore chosen by hand and set for both palette roles.
    title.state &= ~QStyle::State_Selected;
    title.state &= ~QStyle::State_HasFocus;
    QColor color = highlighted ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    if (!highlighted && foreground.canConvert<QColor>() && foreground.value<QColor>().isValid())
        color = foreground.value<QColor>();
    title.palette.setColor(QPalette::Text, color);
    title.palette.setColor(QPalette::HighlightedText, color);
    style->drawControl(QStyle::CE_ItemViewItem, &title, painter, widget);

    // The flag, in the button square widened by one on each side, 15 high.
    const QRect button = buttonRectForBounds(option.rect);
    if (button.isEmpty())
        return;
    QRect flagFrame = button.adjusted(-1, 0, 1, 0);
    flagFrame.setHeight(qMin(kFlagHeight, flagFrame.height()));
    // Centres the flag vertically: in a cell 17 high the frame is 15 high and starts 1 below the
    // top.
    flagFrame.moveTop(option.rect.top() + (option.rect.height() - flagFrame.height()) / 2);
    const int state = ZMButtonCellState::fromCheckState(index.data(Qt::CheckStateRole));
    const QColor flagColor = highlighted ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text);
    ZMFlagButtonCell::drawFlag(painter, ZMFlagButtonCell::flagRectForBounds(flagFrame), state, flagColor);
}

QSize ZMImagesTableViewNameTextFieldCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem textOption = option;
    initStyleOption(&textOption, index);
    textOption.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    QSize size = QStyledItemDelegate::sizeHint(textOption, index);
    // Room for the flag: the square is as wide as the cell is high, plus its offset of 2. A name
    // hint of 80x17 becomes 99x17.
    size.rwidth() += size.height() + 2;
    return size;
}

// A flag click needs a press and a release on the flag of the same index. The press is remembered
// in m_pressedIndex and the release is checked against it. Returning true tells the view the event
// is used up, so a double click on the flag does not open the rename field.
bool ZMImagesTableViewNameTextFieldCell::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                                     const QModelIndex &index)
{
    Q_UNUSED(model);
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QRect button = buttonRectForBounds(option.rect);
    const bool inside = !button.isEmpty() && button.adjusted(-1, 0, 1, 0).contains(mouse->position().toPoint());
    // Qt sends the second press of a fast pair as a double click, so treating it as a press makes
    // both clicks count.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        // A persistent index follows its row if the model changes before the release, and turns
        // invalid if the row is removed. A press beside the flag clears any earlier one.
        m_pressedIndex = inside ? QPersistentModelIndex(index) : QPersistentModelIndex();
        // A click on the flag tracks the flag; one on the name is the table's.
        return inside;
    }
    const bool tracked = m_pressedIndex.isValid() && m_pressedIndex == index;
    m_pressedIndex = QPersistentModelIndex();
    if (!tracked)
        return false;
    // Releasing away from the flag cancels the click, yet the event is still consumed because its
    // press was.
    if (inside && m_flagClicked)
        m_flagClicked(index);
    return true;
}

QWidget *ZMImagesTableViewNameTextFieldCell::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                                          const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    // The base class gives no editor for an invalid index.
    if (editor) {
        editor->setAutoFillBackground(true);
        editor->setBackgroundRole(QPalette::Base);
    }
    return editor;
}

void ZMImagesTableViewNameTextFieldCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index);
    // Exactly over the name as it is drawn: the style's item layout would move the field right by
    // a check box's width once more (the flag is the cell's check state), leaving the start of
    // the old name showing beside it.
    if (editor)
        editor->setGeometry(titleRectForBounds(option.rect));
}
