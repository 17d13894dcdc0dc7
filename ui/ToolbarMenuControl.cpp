/*
 * Lays tool buttons side by side without gaps and keeps them in the order they were added. A
 * button without a menu reports its click through one shared signal, which carries its position.
 */
#include "ui/ToolbarMenuControl.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

ToolbarMenuControl::ToolbarMenuControl(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

QToolButton *ToolbarMenuControl::addSegment(const QIcon &icon, const QString &text, QMenu *menu)
{
    auto *button = new QToolButton(this);
    button->setIcon(icon);
    button->setText(text);
    button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    button->setToolTip(text);
    if (menu) {
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
    } else {
        // Taken before the append below, so it equals the button's place in the list; segments
        // with a menu count too, so a third segment sends 2.
        const int index = int(m_segments.size());
        connect(button, &QToolButton::clicked, this, [this, index] { emit segmentClicked(index); });
    }
    layout()->addWidget(button);
    m_segments.append(button);
    return button;
}
