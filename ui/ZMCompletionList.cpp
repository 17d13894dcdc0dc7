/*
 * Widens a completer's popup to fit its names through an event filter installed on the list. Each
 * show, move or resize of the list measures the names again, so the width follows the current
 * completions. The list is only ever widened, then kept within the available screen area.
 */
#include "ui/ZMCompletionList.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {

// Names measured at most: a list shows a dozen at a time, and the first ones are those in sight.
constexpr int kMeasuredNames = 500;

// Owned by the list it watches and so deleted with it; the completer is held weakly because it may
// go first.
class WholeNames : public QObject
{
public:
    WholeNames(QCompleter *completer, QAbstractItemView *list) : QObject(list), m_completer(completer) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_placing && m_completer && (event->type() == QEvent::Show || event->type() == QEvent::Resize || event->type() == QEvent::Move))
            if (auto *list = qobject_cast<QAbstractItemView *>(watched))
                widen(list);
        return QObject::eventFilter(watched, event);
    }

private:
    void widen(QAbstractItemView *list)
    {
        QRect frame = list->geometry();
        const int wanted = ZMCompletionList::wholeNamesWidth(m_completer);
        // This also covers a wanted width of 0, which means there is nothing to measure.
        if (frame.width() >= wanted)
            return;
        const QRect screen = list->screen() ? list->screen()->availableGeometry() : QRect();
        frame.setWidth(screen.isValid() ? std::min(wanted, screen.width()) : wanted);
        // The right edge is corrected before the left one. On a screen from 0 to 999, a list 300
        // wide at 900 ends at 1199 and is moved to start at 700.
        if (screen.isValid() && frame.right() > screen.right())
            frame.moveRight(screen.right());
        if (screen.isValid() && frame.left() < screen.left())
            frame.moveLeft(screen.left());
        // Setting the geometry can send move and resize events back into this filter; the flag
        // keeps them from starting another widening.
        m_placing = true;
        list->setGeometry(frame);
        m_placing = false;
    }

    QPointer<QCompleter> m_completer;
    bool m_placing = false;
};

} // namespace

namespace ZMCompletionList {

int wholeNamesWidth(QCompleter *completer)
{
    QAbstractItemView *list = completer ? completer->popup() : nullptr;
    QAbstractItemModel *model = list ? list->model() : nullptr;
    if (!model)
        return 0;
    int widest = 0;
    const int rows = std::min(model->rowCount(), kMeasuredNames);
    for (int row = 0; row < rows; ++row)
        widest = std::max(widest, list->fontMetrics().horizontalAdvance(model->index(row, completer->completionColumn()).data().toString()));
    if (widest == 0)
        return 0;
    // A name 180 wide with a frame of 1 and a scroll bar of 14 gives 180 + 2 + 14 + 16 = 212.
    return widest + 2 * list->frameWidth() + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list) + 16;
}

void showNamesWhole(QCompleter *completer)
{
    QAbstractItemView *list = completer ? completer->popup() : nullptr;
    // Once a list.
    static const char *const kKept = "zmShowsNamesWhole";
    if (!list || list->property(kKept).toBool())
        return;
    list->setProperty(kKept, true);
    list->installEventFilter(new WholeNames(completer, list));
}

} // namespace ZMCompletionList
