#pragma once
// The photo table of the photo list pane, and the cell of its "name" column.
//
// ZMImagesTableView: Space sends quickLookImages (the window opens or closes the preview
// panel), the delete keys send removeImages, both up the responder chain from the table; every
// other key is the table's. It is a ZMImagesDraggingSource: while a drag of photos that started
// here is under way, draggedImages() names them. The drag itself (mime data, picture) is made by
// the pane's handlers.
//
// ZMImagesTableViewNameTextFieldCell (the "name" column's delegate): the photo's flag
// (coordinatesNeedExport, the index's Qt::CheckStateRole) before the name; a click on the flag
// runs the flag handler (the pane toggles the flag), a click on the name is the table's
// (selection). The name is drawn in the index's Qt::ForegroundRole colour (the pane gives red
// for a photo without a position), white-on-selection while the row is highlighted. An edit of
// the name covers the title only, so the flag stays visible.

#include "model/ZMImagesDraggingSource.h"
#include "ui/ZMTableView.h"

#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>

class QMimeData;

class ZMImagesTableView : public ZMTableView, public ZMImagesDraggingSource
{
    Q_OBJECT
public:
    explicit ZMImagesTableView(QWidget *parent = nullptr);

    QList<Image *> draggedImages() const override { return m_draggedImages; }
    // Edit > Delete while the table has the focus: removeImages, as the delete keys.
    Q_INVOKABLE void delete_(QObject *sender);
    void setDraggedImages(const QList<Image *> &images) { m_draggedImages = images; }

    // What a drag of `images` carries and shows; a drag without mime data does not start.
    struct DragHandlers
    {
        std::function<QList<Image *>()> images;                       // the photos to drag (the selection)
        std::function<QMimeData *(const QList<Image *> &)> mimeData;   // new mime data (the drag owns it)
        std::function<QPixmap(const QList<Image *> &)> pixmap;
    };
    void setDragHandlers(DragHandlers handlers) { m_dragHandlers = std::move(handlers); }

    // The width that fits the cells of `column` in the rows from 50 above the first visible row
    // to 50 below the last, no wider than the section may grow (QHeaderView's maximum).
    int sizeHintForColumn(int column) const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QList<Image *> m_draggedImages;
    DragHandlers m_dragHandlers;
};

class ZMImagesTableViewNameTextFieldCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ZMImagesTableViewNameTextFieldCell(QObject *parent = nullptr);

    // The flag's square at the left of a cell (moved 2 right and 1 down); empty for a cell
    // taller than it is wide.
    static QRect buttonRectForBounds(const QRect &bounds);
    // The rest of the cell, right of the flag.
    static QRect titleRectForBounds(const QRect &bounds);

    // Called with the index whose flag was clicked.
    void setFlagClickHandler(std::function<void(const QModelIndex &)> handler) { m_flagClicked = std::move(handler); }
    // Called for each cell it paints (the list prepares the row's drag image).
    void setDisplayHandler(std::function<void(const QModelIndex &)> handler) { m_display = std::move(handler); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The rename field: opaque, so the name it replaces does not show through while typing.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    std::function<void(const QModelIndex &)> m_flagClicked;
    std::function<void(const QModelIndex &)> m_display;
    QPersistentModelIndex m_pressedIndex;
};
