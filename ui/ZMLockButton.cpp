/*
 * Keeps a state of off, on or mixed in m_state on top of a two-state Qt button, whose checked flag
 * is true only for on. Clicks and setChecked both end in m_state, which selects the image.
 */
#include "ui/ZMLockButton.h"

#include "ui/ZMButtonCellState.h"
#include "ui/ZMLockButtonCell.h"

#include <QPainter>

ZMLockButton::ZMLockButton(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
}

void ZMLockButton::setState(int state)
{
    if (state != ZMButtonCellState::Mixed && state != ZMButtonCellState::On)
        state = ZMButtonCellState::Off;
    const bool changed = state != m_state;
    m_state = state;
    if (isChecked() != (state == ZMButtonCellState::On)) {
        // Silences toggled; stateChanged follows once the blocker is gone. m_state is already set,
        // so the checkStateSet call made by setChecked finds nothing to change.
        const QSignalBlocker blocker(this);
        setChecked(state == ZMButtonCellState::On);
    }
    update();
    if (changed)
        emit stateChanged(state);
}

QString ZMLockButton::alternateImageName() const
{
    return ZMLockButtonCell::alternateImageNameForState(m_state);
}

QString ZMLockButton::imageName() const
{
    return ZMLockButtonCell::imageNameForState(m_state, isDown());
}

void ZMLockButton::nextCheckState()
{
    setState(ZMButtonCellState::nextState(m_state));
}

void ZMLockButton::checkStateSet()
{
    // setChecked from outside: on or off.
    const int state = isChecked() ? ZMButtonCellState::On : ZMButtonCellState::Off;
    // Mixed is unchecked too, so an unchecked button in that state stays mixed instead of falling
    // to off.
    if (state != m_state && !(m_state == ZMButtonCellState::Mixed && !isChecked())) {
        m_state = state;
        update();
        emit stateChanged(state);
    }
}

void ZMLockButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor color = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    ZMLockButtonCell::drawImage(&painter, rect(), imageName(), color);
}
