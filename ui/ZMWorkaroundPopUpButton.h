#pragma once
// No pane places one yet, and no "ZMWorkaroundPopUpButton" translations ship, so a placeholder would show as it stands.
// A pop-up button (combo box) whose placeholder for an empty value is looked up in the string
// table "ZMWorkaroundPopUpButton", the placeholder itself being the key and the default.

#include <QComboBox>

class ZMWorkaroundPopUpButton : public QComboBox
{
    Q_OBJECT
public:
    explicit ZMWorkaroundPopUpButton(QWidget *parent = nullptr);

    void setNullPlaceholder(const QString &placeholder);
};
