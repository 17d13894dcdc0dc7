#pragma once
// The table behind the photo, track-log and waypoint lists. On top of QTableView it
// - draws a large grey hint text (the empty overlay) centred near the top while it has no rows;
// - sends its remove action through ZMResponder when Delete or Backspace is pressed;
// - selects the row under the pointer before a context menu opens, unless that row is already
//   selected (a click below the last row leaves the selection alone);
// - tells the user the required date format when a typed date does not read: a column can name
//   its date formatter, and an edit of that column whose text the formatter refuses is not
//   written; the error ("Required format: " with the current date in that format) is presented
//   as a tool tip at the cell, and the editor stays open while it has the focus, marked as
//   holding a refused text (ZMFieldInput.h) so that the window's commands stop at it;
// - writes an edit only when the user changed the editor's value: an editor closed as it was
//   opened, or as a command or an Undo showed its cell since, writes nothing (its text may be a
//   rounded form of the value);
// - lets its owner decide whether rows may be dragged.

#include "platform/Error.h"

#include <QByteArray>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QTableView>

#include <functional>

#include <QMenu>
class QPainter;
class Formatter;
class ZMDateFormatter;

class ZMTableView : public QTableView
{
    Q_OBJECT
public:
    // The domain and code of the error a formatter reports for text it cannot read.
    static inline const QString FormattingErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    static constexpr qint64 FormattingErrorCode = 2048;
    // A value read that is not valid as it stands (a date and time the zone's clocks skip): the
    // refusal says why, with no format hint, for the text was in the format.
    static constexpr qint64 ValidationErrorCode = 1024;
    // Distance of the overlay text from the top of the visible area (pixels).
    static constexpr int EmptyOverlayTopMargin = 31;
    static constexpr qreal EmptyOverlayPointSize = 24;

    explicit ZMTableView(QWidget *parent = nullptr);

    // The hint drawn while the table has no rows (null: none).
    QString emptyOverlayString() const { return m_emptyOverlayString; }
    void setEmptyOverlayString(const QString &string);
    // Where the overlay text is drawn now, in viewport coordinates; empty when it is not drawn.
    QRect emptyOverlayRect() const;
    // The hint `text` of a view whose visible area is `area`, in `baseFont` at 24 points, centred
    // across the area `top` pixels below its top: where it goes, and drawing it (lists without
    // rows and the photo grid share it).
    static QRect emptyOverlayRect(const QString &text, const QSize &area, const QFont &baseFont, int top);
    static void drawEmptyOverlay(QPainter *painter, const QString &text, const QSize &area, const QFont &baseFont, int top);

    // The action sent from the table (table as sender) by the delete keys; empty: none, and the
    // keys take their usual way.
    QByteArray removeAction() const { return m_removeAction; }
    void setRemoveAction(const QByteArray &action) { m_removeAction = action; }

    // The context menu (not owned); nullptr: no menu.
    QMenu *menu() const { return m_menu; }
    void setMenu(QMenu *menu) { m_menu = menu; }

    // The date formatter of a column's cells, asked each time it is needed (it may be replaced
    // while the table lives); an empty function or nullptr answer: the column has none.
    using DateFormatterProvider = std::function<const ZMDateFormatter *()>;
    void setColumnDateFormatter(int column, DateFormatterProvider provider);
    const ZMDateFormatter *dateFormatterForColumn(int column) const;

    // The formatter of a column's cells that holds numbers with units (asked each time, as the
    // date formatter): an edit it refuses is not written, and the note it gives is shown at the
    // cell, whose editor stays open, as for a date.
    using FormatterProvider = std::function<const Formatter *()>;
    void setColumnFormatter(int column, FormatterProvider provider);

    // The column being edited now, or -1.
    int editedColumn() const;

    // The error as the user should see it: a formatting error of a column with a date formatter
    // gets the description "Required format: %@" with the current date and time written by that
    // formatter (domain, code and user info kept); any other error, or one raised while no
    // column with a date formatter is edited, is returned unchanged.
    virtual Error willPresentError(const Error &error) const;
    // Shows the error (after willPresentError) as a tool tip at the edited cell, or at the
    // table's top when nothing is edited.
    void presentError(const Error &error);

    // Whether `rows` may be dragged from a press at `point` (viewport coordinates): the handler's
    // answer, or yes without a handler.
    using CanDragRowsHandler = std::function<bool(const QList<int> &rows, const QPoint &point)>;
    void setCanDragRowsHandler(CanDragRowsHandler handler) { m_canDragRows = std::move(handler); }
    virtual bool canDragRows(const QList<int> &rows, const QPoint &point) const;

    // Selects `row` alone unless it is already selected; nothing for a row below the last.
    void selectRowForContextMenu(int row);

    void setModel(QAbstractItemModel *model) override;
    using QTableView::edit;

signals:
    // An error was presented (after willPresentError).
    void errorPresented(const Error &error);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = QList<int>()) override;

protected slots:
    void commitData(QWidget *editor) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    bool hasRows() const;
    // Whether `edited`, the value of the open editor, is other than the value it was given.
    bool isChangedEdit(const QVariant &edited) const;

    QString m_emptyOverlayString;
    QByteArray m_removeAction;
    QPointer<QMenu> m_menu;
    QHash<int, DateFormatterProvider> m_dateFormatters;
    QHash<int, FormatterProvider> m_formatters;
    QPersistentModelIndex m_editedIndex;
    // The value the open editor was given (the cell's value as the editor opened, or as a change
    // of the cell showed it since).
    QVariant m_editorValue;
    bool m_keepEditorOpen = false;
    CanDragRowsHandler m_canDragRows;
    QList<QMetaObject::Connection> m_modelConnections;
    QPoint m_pressPosition;
};
