#include "ui/ZMTableView.h"

#include "ui/ZMFieldInput.h"
#include "ui/ZMResponder.h"
#include "util/Formatter.h"
#include "util/ZMDateFormatter.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace {

// Delete (backspace on most keyboards), forward delete, and the delete-character key.
bool isDeleteKey(const QKeyEvent *event)
{
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        return true;
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const char16_t c = text.at(0).unicode();
    return c == 0x007F || c == 0xF728 || c == 0xF73E;
}

} // namespace

ZMTableView::ZMTableView(QWidget *parent) : QTableView(parent)
{
    // Tab leaves the list for the next pane or field; walking the cells would move the selection.
    setTabKeyNavigation(false);
}

void ZMTableView::setEmptyOverlayString(const QString &string)
{
    if (string == m_emptyOverlayString && string.isNull() == m_emptyOverlayString.isNull())
        return;
    m_emptyOverlayString = string;
    viewport()->update();
}

void ZMTableView::setModel(QAbstractItemModel *newModel)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    QTableView::setModel(newModel);
    if (!newModel)
        return;
    // The overlay comes and goes with the last row.
    auto repaint = [this] { viewport()->update(); };
    m_modelConnections = {
        connect(newModel, &QAbstractItemModel::rowsInserted, this, repaint),
        connect(newModel, &QAbstractItemModel::rowsRemoved, this, repaint),
        connect(newModel, &QAbstractItemModel::modelReset, this, repaint),
        connect(newModel, &QAbstractItemModel::layoutChanged, this, repaint),
    };
}

bool ZMTableView::hasRows() const
{
    return model() && model()->rowCount(rootIndex()) > 0;
}

namespace {

QFont overlayFont(const QFont &baseFont)
{
    QFont font = baseFont;
    font.setPointSizeF(ZMTableView::EmptyOverlayPointSize);
    return font;
}

} // namespace

QRect ZMTableView::emptyOverlayRect(const QString &text, const QSize &area, const QFont &baseFont, int top)
{
    if (text.isEmpty())
        return {};
    const QFontMetrics metrics(overlayFont(baseFont));
    const QString shown = metrics.elidedText(text, Qt::ElideRight, area.width());
    const QRect measured = metrics.boundingRect(QRect(QPoint(0, 0), area), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    return QRect((area.width() - measured.width()) / 2 + measured.x(), measured.y() + top, measured.width(), measured.height());
}

void ZMTableView::drawEmptyOverlay(QPainter *painter, const QString &text, const QSize &area, const QFont &baseFont, int top)
{
    const QRect rect = emptyOverlayRect(text, area, baseFont, top);
    if (rect.isEmpty())
        return;
    painter->save();
    painter->setFont(overlayFont(baseFont));
    painter->setPen(QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f));
    const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, area.width());
    painter->drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

QRect ZMTableView::emptyOverlayRect() const
{
    if (hasRows())
        return {};
    return emptyOverlayRect(m_emptyOverlayString, viewport()->size(), QWidget::font(), EmptyOverlayTopMargin);
}

void ZMTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (hasRows())
        return;
    QPainter painter(viewport());
    drawEmptyOverlay(&painter, m_emptyOverlayString, viewport()->size(), QWidget::font(), EmptyOverlayTopMargin);
}

void ZMTableView::keyPressEvent(QKeyEvent *event)
{
    if (!m_removeAction.isEmpty() && isDeleteKey(event)) {
        ZMResponder::sendAction(m_removeAction, this, this);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ZMTableView::selectRowForContextMenu(int row)
{
    if (row < 0 || !model() || !selectionModel())
        return;
    const QModelIndex index = model()->index(row, qMax(0, currentIndex().column()), rootIndex());
    if (!index.isValid() || selectionModel()->isRowSelected(row, rootIndex()))
        return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool ZMTableView::viewportEvent(QEvent *event)
{
    // Mouse-made context menus reach the viewport; the row is chosen before any menu is asked
    // for, whichever context-menu policy the owner set.
    if (event->type() == QEvent::ContextMenu) {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        if (menuEvent->reason() == QContextMenuEvent::Mouse)
            selectRowForContextMenu(rowAt(menuEvent->pos().y()));
    }
    return QTableView::viewportEvent(event);
}

void ZMTableView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_menu) {
        event->ignore();
        return;
    }
    event->accept();
    m_menu->exec(event->globalPos());
}

void ZMTableView::setColumnDateFormatter(int column, DateFormatterProvider provider)
{
    if (provider)
        m_dateFormatters.insert(column, std::move(provider));
    else
        m_dateFormatters.remove(column);
}

void ZMTableView::setColumnFormatter(int column, FormatterProvider provider)
{
    if (provider)
        m_formatters.insert(column, std::move(provider));
    else
        m_formatters.remove(column);
}

const ZMDateFormatter *ZMTableView::dateFormatterForColumn(int column) const
{
    const auto it = m_dateFormatters.constFind(column);
    return it == m_dateFormatters.constEnd() ? nullptr : (*it)();
}

int ZMTableView::editedColumn() const
{
    return m_editedIndex.isValid() ? m_editedIndex.column() : -1;
}

bool ZMTableView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Taken before the editor opens: a key that opens it is typed into it at once. An editor
    // already open keeps what it was given.
    const bool open = indexWidget(index) != nullptr;
    const QVariant value = index.data(Qt::EditRole);
    const bool editing = QTableView::edit(index, trigger, event);
    if (editing && state() == EditingState) {
        m_editedIndex = index;
        if (!open)
            m_editorValue = value;
    }
    return editing;
}

bool ZMTableView::isChangedEdit(const QVariant &edited) const
{
    // An editor given no value shows an empty text.
    if (edited.typeId() == QMetaType::QString)
        return edited.toString() != m_editorValue.toString();
    return edited != m_editorValue;
}

void ZMTableView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // Qt gives an open editor in the range the cell's new value (after a command, an Undo): that
    // is now what the editor was given, and what it writes only once the user changes it.
    QTableView::dataChanged(topLeft, bottomRight, roles);
    if (m_editedIndex.isValid() && m_editedIndex.parent() == topLeft.parent() && m_editedIndex.row() >= topLeft.row()
        && m_editedIndex.row() <= bottomRight.row() && m_editedIndex.column() >= topLeft.column()
        && m_editedIndex.column() <= bottomRight.column() && indexWidget(m_editedIndex))
        m_editorValue = m_editedIndex.data(Qt::EditRole);
}

Error ZMTableView::willPresentError(const Error &error) const
{
    if (!error.is(FormattingErrorDomain, FormattingErrorCode))
        return error;
    const ZMDateFormatter *formatter = dateFormatterForColumn(editedColumn());
    if (!formatter)
        return error;
    Error hinted = error;
    hinted.setMessage(zm_localizedString("Required format: %@")
                          .replace(QStringLiteral("%@"), formatter->stringFromDate(QDateTime::currentDateTimeUtc())));
    return hinted;
}

void ZMTableView::presentError(const Error &error)
{
    const Error shown = willPresentError(error);
    QRect area = m_editedIndex.isValid() ? visualRect(m_editedIndex) : QRect(0, 0, viewport()->width(), 0);
    QToolTip::showText(viewport()->mapToGlobal(area.bottomLeft()), shown.message(), viewport(), area);
    emit errorPresented(shown);
}

void ZMTableView::commitData(QWidget *editor)
{
    const ZMDateFormatter *dateFormatter = dateFormatterForColumn(editedColumn());
    const Formatter *formatter = dateFormatter;
    if (const auto it = m_formatters.constFind(editedColumn()); !formatter && it != m_formatters.constEnd())
        formatter = (*it)();
    const QMetaProperty property = editor ? editor->metaObject()->userProperty() : QMetaProperty();
    const QVariant edited = property.isValid() ? property.read(editor) : QVariant();
    // The editor is marked while it holds a text the column refused: the window's commands stop
    // at it (ZMFieldInput.h).
    zm_setFieldRefusesInput(editor, false);
    // What the editor was given goes back unchanged: nothing is written (a date shown to the
    // second would lose its fraction, a value a command gave the cell meanwhile its place).
    if (m_editedIndex.isValid() && property.isValid() && !isChangedEdit(edited))
        return;
    if (formatter && edited.typeId() == QMetaType::QString) {
        QVariant value;
        QString description;
        // A date is read over the one the cell shows: a date alone keeps its time, a time alone its day.
        const QVariant shownValue = dateFormatter && m_editedIndex.isValid() ? m_editedIndex.data(Qt::EditRole) : QVariant();
        bool notPlaced = false;
        const bool read =
            dateFormatter ? dateFormatter->getObjectValue(&value, edited.toString(), &description,
                                                          shownValue.typeId() == QMetaType::QDateTime
                                                              ? shownValue.toDateTime()
                                                              : dateFormatter->dateFromString(shownValue.toString()),
                                                          &notPlaced)
                          : formatter->getObjectValue(&value, edited.toString(), &description);
        if (!read) {
            // The text is not written; the user is told what the column expects, or, for a date
            // and time the display zone's clocks skip or show twice, why it names no instant.
            if (description.isEmpty())
                description = zm_localizedString("The value “%@” is invalid.").replace(QStringLiteral("%@"), edited.toString());
            const Error refusal(FormattingErrorDomain, notPlaced ? ValidationErrorCode : FormattingErrorCode, description);
            presentError(refusal);
            zm_setFieldRefusesInput(editor, true);
            zm_setFieldRefusalNote(editor, willPresentError(refusal).message());
            m_keepEditorOpen = editor->hasFocus();
            return;
        }
        if (dateFormatter && m_editedIndex.isValid() && model()) {
            // The cell takes the value read, written as the column shows it ("14:05" typed is the
            // day shown at 14:05), not the text typed, which means something else read alone.
            const QVariant stored = shownValue.typeId() == QMetaType::QDateTime || !value.isValid()
                                        ? value
                                        : QVariant(dateFormatter->stringFromDate(value.toDateTime()));
            model()->setData(m_editedIndex, stored, Qt::EditRole);
            return;
        }
    }
    QTableView::commitData(editor);
}

void ZMTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (m_keepEditorOpen) {
        // A refused edit stays in its field so that it can be corrected.
        m_keepEditorOpen = false;
        if (hint != QAbstractItemDelegate::RevertModelCache && editor) {
            editor->setFocus();
            return;
        }
    }
    m_editedIndex = QPersistentModelIndex();
    m_editorValue = QVariant();
    zm_setFieldRefusesInput(editor, false);
    QTableView::closeEditor(editor, hint);
}

bool ZMTableView::canDragRows(const QList<int> &rows, const QPoint &point) const
{
    return m_canDragRows ? m_canDragRows(rows, point) : true;
}

void ZMTableView::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = event->position().toPoint();
    QTableView::mousePressEvent(event);
}

void ZMTableView::startDrag(Qt::DropActions supportedActions)
{
    QList<int> rows;
    if (selectionModel()) {
        for (const QModelIndex &index : selectionModel()->selectedRows())
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    if (!canDragRows(rows, m_pressPosition))
        return;
    QTableView::startDrag(supportedActions);
}
