#pragma once
// No pane places one yet.
// A push button that is drawn only while it is enabled: disabled, it disappears but keeps its
// place, so its neighbours do not move.

#include <QPushButton>

class ZMHiddenUnlessEnabledCell : public QPushButton
{
    Q_OBJECT
public:
    explicit ZMHiddenUnlessEnabledCell(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
