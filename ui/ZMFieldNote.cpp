#include "ui/ZMFieldNote.h"

#include "ui/ZMFieldInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>

#include <algorithm>

namespace {
const char *const kNoteName = "zmFieldNote";
const char *const kRoomProperty = "zmFieldNoteRoom";

QWidget *roomOf(const QWidget *field)
{
    return field ? qobject_cast<QWidget *>(field->property(kRoomProperty).value<QObject *>()) : nullptr;
}

// Whether `widget` can be shown in its window: nothing between them is hidden but pages of a
// stack (tabs), which can be brought to the front.
bool canBeShown(const QWidget *widget)
{
    for (const QWidget *w = widget; w && !w->isWindow(); w = w->parentWidget())
        if (w->isHidden() && !qobject_cast<const QStackedWidget *>(w->parentWidget()))
            return false;
    return true;
}
} // namespace

void ZMFieldNote::setRoom(QWidget *field, QWidget *room)
{
    if (!field)
        return;
    field->setProperty(kRoomProperty, QVariant::fromValue<QObject *>(room));
    if (room)
        room->hide();
}

ZMFieldNote::ZMFieldNote(QWidget *window) : QLabel(window)
{
    setObjectName(QLatin1String(kNoteName));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    setMargin(4);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    // An Escape that no field took reaches the window: with the note shown it closes the note.
    window->installEventFilter(this);
}

ZMFieldNote *ZMFieldNote::noteOfWindow(const QWidget *window)
{
    return window ? window->findChild<ZMFieldNote *>(QLatin1String(kNoteName), Qt::FindDirectChildrenOnly) : nullptr;
}

void ZMFieldNote::showNote(QWidget *field, const QString &text)
{
    QWidget *window = field ? field->window() : nullptr;
    if (!window || !window->isVisible())
        return;
    ZMFieldNote *note = noteOfWindow(window);
    if (!note)
        note = new ZMFieldNote(window);
    if (note->m_field)
        note->m_field->removeEventFilter(note);
    if (note->m_room && note->m_room != roomOf(field))
        note->m_room->hide();
    note->m_field = field;
    note->m_room = roomOf(field);
    zm_setFieldRefusalNote(field, text);
    field->installEventFilter(note);
    note->setText(text);
    note->place();
    note->show();
    note->raise();
    note->m_timer.start(kShownMilliseconds);
}

QString ZMFieldNote::shownNote(const QWidget *widget)
{
    const ZMFieldNote *note = noteOfWindow(widget ? widget->window() : nullptr);
    return note && note->isVisible() ? note->text() : QString();
}

QWidget *ZMFieldNote::refusingField(const QWidget *window, const QWidget *except)
{
    if (!window)
        return nullptr;
    const auto refuses = [window, except](QWidget *field) {
        return field && field != except && field->window() == window && field->isEnabled() && zm_fieldRefusesInput(field)
               && canBeShown(field);
    };
    if (QWidget *focus = window->focusWidget(); refuses(focus))
        return focus;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    const auto found = std::find_if(widgets.cbegin(), widgets.cend(), refuses);
    return found == widgets.cend() ? nullptr : *found;
}

void ZMFieldNote::returnToRefusingField(QWidget *field)
{
    if (!field)
        return;
    // The tab or page the field is on, then the field within its scroll area.
    for (QWidget *child = field, *parent = field->parentWidget(); parent && !child->isWindow();
         child = parent, parent = parent->parentWidget()) {
        if (auto *stack = qobject_cast<QStackedWidget *>(parent)) {
            if (auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget()))
                tabs->setCurrentWidget(child);
            else
                stack->setCurrentWidget(child);
        }
    }
    for (QWidget *parent = field->parentWidget(); parent && !parent->isWindow(); parent = parent->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(parent))
            scroll->ensureWidgetVisible(field);
    QWidget *window = field->window();
    if (window->isVisible() && !window->isActiveWindow()) {
        window->raise();
        window->activateWindow();
    }
    field->setFocus(Qt::OtherFocusReason);
    QApplication::beep();
    QString note = zm_fieldRefusalNote(field);
    if (note.isEmpty())
        note = tr("The value in this field is not valid: correct it first.");
    showNote(field, note);
}

void ZMFieldNote::place()
{
    QWidget *window = parentWidget();
    if (!m_field || !window)
        return;
    if (m_room) {
        // In the room the field's layout makes under it, as wide as the field's column.
        QLayout *layout = window->layout();
        if (m_room->isHidden()) {
            m_room->setFixedHeight(heightForWidth(std::max(120, m_field->width())));
            m_room->show();
            if (layout)
                layout->activate();
        }
        const int wide = std::max(120, m_room->width());
        if (const int high = heightForWidth(wide); high != m_room->height()) {
            m_room->setFixedHeight(high);
            if (layout)
                layout->activate();
        }
        resize(wide, m_room->height());
        move(m_room->mapTo(window, QPoint(0, 0)));
        return;
    }
    // As wide as the text on one line, within the window; the height follows the width.
    const int room = std::max(120, window->width() - 16);
    const int natural = fontMetrics().horizontalAdvance(text()) + 2 * (margin() + frameWidth()) + 4;
    const int wide = std::min(room, std::max(m_field->width(), natural));
    resize(wide, heightForWidth(wide));
    QPoint at = m_field->mapTo(window, QPoint(0, m_field->height() + 2));
    at.setX(std::clamp(at.x(), 0, std::max(0, window->width() - width())));
    if (at.y() + height() > window->height())
        at.setY(std::max(0, m_field->mapTo(window, QPoint(0, 0)).y() - height() - 2));
    move(at);
}

void ZMFieldNote::hideEvent(QHideEvent *event)
{
    if (m_room)
        m_room->hide(); // the rows below close up again
    QLabel::hideEvent(event);
}

bool ZMFieldNote::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::KeyPress && isVisible()
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Escape closes the note and goes no further: the user meant the note, and the window
        // (a sheet, a dialog) must not end on the same key.
        hide();
        event->accept();
        return true;
    }
    if (watched == m_field) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            // Editing the field again ends the note; Tab, Return and the arrows leave it. Escape
            // ends it too, once the field had it (a field may give up the refused text on it):
            // one the field leaves reaches the window (above), one it takes ends the note as the
            // key is released.
            const auto *key = static_cast<QKeyEvent *>(event);
            const QString text = key->text();
            if ((!text.isEmpty() && text.at(0).isPrint()) || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
                hide();
            break;
        }
        case QEvent::KeyRelease:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                hide();
            break;
        case QEvent::Hide:
            hide();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            place();
            break;
        default:
            break;
        }
    }
    return QLabel::eventFilter(watched, event);
}
