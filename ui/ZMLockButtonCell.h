#pragma once
// No table shows a lock toggle yet; only ZMLockButton takes its images.
// A lock toggle as a table cell (item delegate), and the lock images that ZMLockButton shares:
// an open padlock for off ("VKLockUnlockedTemplate"), a closed one for on
// ("VKLockLockedTemplate") and a mixed one for a selection with differing values
// ("VKLockMixedTemplate"), template images drawn in the text colour, 2 pixels inside the cell.
// The state is the index's Qt::CheckStateRole (see ZMButtonCellState); a click toggles it
// (mixed goes to on), the keyboard does not.

#include "util/VKWorkaroundButtonCell.h"

#include <QPixmap>
#include <QStyledItemDelegate>

class ZMLockButtonCell : public QStyledItemDelegate, public VKWorkaroundButtonCell
{
    Q_OBJECT
public:
    static inline const QString UnlockedImageName = QStringLiteral("VKLockUnlockedTemplate");
    static inline const QString LockedImageName = QStringLiteral("VKLockLockedTemplate");
    static inline const QString MixedImageName = QStringLiteral("VKLockMixedTemplate");

    explicit ZMLockButtonCell(QObject *parent = nullptr);

    // The image that stands for a state; the alternate image (locked or mixed) shows while the
    // state is not off or the button is pressed.
    static QString alternateImageNameForState(int state);
    static QString imageNameForState(int state, bool pressed);
    // A template image of the program's resources drawn in `color` at `size`.
    static QPixmap templateImage(const QString &name, const QSize &size, const QColor &color, qreal devicePixelRatio = 1.0);
    // Draws the image `name` in `color`, square and centred in the image area of `bounds`.
    static void drawImage(QPainter *painter, const QRect &bounds, const QString &name, const QColor &color);
    // The image's area in a cell.
    static QRect imageRectForBounds(const QRect &bounds) { return bounds.adjusted(2, 2, -2, -2); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override { return nullptr; }
};
