#pragma once
// No pane places one yet.
// A scroll area that keeps the focused field visible: when the focus moves to a widget inside
// its contents, that widget, grown by 5 pixels on every side, is scrolled into view.

#include <QScrollArea>

class ZMSelfScrollingScrollView : public QScrollArea
{
    Q_OBJECT
public:
    explicit ZMSelfScrollingScrollView(QWidget *parent = nullptr);
    ~ZMSelfScrollingScrollView() override;

private:
    void focusChanged(QWidget *old, QWidget *now);
};
