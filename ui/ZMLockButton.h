#pragma once
// No pane shows a lock toggle yet.
// A lock toggle button: an open padlock while off, a closed one while on or pressed, and the
// mixed padlock while its state is mixed (a selection with differing values). A click toggles
// between off and on, from mixed to on. Images: see ZMLockButtonCell.

#include <QAbstractButton>

class ZMLockButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ZMLockButton(QWidget *parent = nullptr);

    // 1 on, 0 off, -1 mixed.
    int state() const { return m_state; }
    void setState(int state);

    // The image shown now, and the one shown while on or pressed.
    QString imageName() const;
    QString alternateImageName() const;

    QSize sizeHint() const override { return QSize(20, 20); }

signals:
    void stateChanged(int state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    int m_state = 0;
};
