#include "ui/ZMFieldNote.h"

#include <QKeyEvent>
#include <QLayout>

#include <algorithm>

namespace {
const char *const kNoteName = "zmFieldNote";
const char *const kRoomProperty = "zmFieldNoteRoom";

QWidget *roomOf(const QWidget *field)
{
    return field ? qobject_cast<QWidget *>(field->property(kRoomProperty).value<QObject *>()) : nullptr;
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
    if (watched == m_field) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            // Editing the field again ends the note; Tab, Return and the arrows leave it.
            const auto *key = static_cast<QKeyEvent *>(event);
            const QString text = key->text();
            if ((!text.isEmpty() && text.at(0).isPrint()) || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
                hide();
            break;
        }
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
