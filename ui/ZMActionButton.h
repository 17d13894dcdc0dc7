#pragma once
// No window places an action button yet: the panes open their command menus from tool buttons.
// A button that drops its menu below itself when pressed (an action menu, "gear" button). Before
// the menu opens the notification "VKActionButtonWillPopUpNotification" is posted with the menu
// as sender; the button stays pressed while the menu is open. Without a menu it is a plain push
// button; a disabled button ignores presses. Dragging on the button does nothing.

#include <QPointer>
#include <QPushButton>

class QMenu;

class ZMActionButton : public QPushButton
{
    Q_OBJECT
public:
    static inline const QString WillPopUpNotification = QStringLiteral("VKActionButtonWillPopUpNotification");
    // Gap between the button's bottom edge and the menu (pixels).
    static constexpr int MenuGap = 4;

    explicit ZMActionButton(QWidget *parent = nullptr);

    // The menu (not owned).
    QMenu *actionMenu() const { return m_menu; }
    void setActionMenu(QMenu *menu) { m_menu = menu; }

    // Where the menu opens, in the button's coordinates.
    QPoint menuPosition() const { return QPoint(0, height() + MenuGap); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPointer<QMenu> m_menu;
};
