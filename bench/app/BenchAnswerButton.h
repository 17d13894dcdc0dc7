#pragma once
// The button a user would press to go on in a window a benchmark meets on its way (an alert, a
// sheet): the default one, else the accepting one of a button box.

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace zmbench {

inline QAbstractButton *answerButton(QWidget *window)
{
    if (auto *box = qobject_cast<QMessageBox *>(window)) {
        if (QAbstractButton *button = box->defaultButton())
            return button;
        return box->buttons().isEmpty() ? nullptr : box->buttons().first();
    }
    for (QPushButton *button : window->findChildren<QPushButton *>())
        if (button->isVisible() && button->isEnabled() && button->isDefault())
            return button;
    for (QDialogButtonBox *buttons : window->findChildren<QDialogButtonBox *>())
        for (QAbstractButton *button : buttons->buttons())
            if (button->isVisible() && button->isEnabled() && buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                return button;
    return nullptr;
}

} // namespace zmbench
