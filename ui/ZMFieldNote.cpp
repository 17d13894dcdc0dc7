#include "ui/ZMFieldNote.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {

class Note : public QLabel
{
public:
    explicit Note(QWidget *window) : QLabel(window)
    {
        setObjectName(QLatin1String(ZMFieldNote::ObjectName));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setFrameShape(QFrame::Box);
        setMargin(3);
        setAutoFillBackground(true);
        setForegroundRole(QPalette::ToolTipText);
        setBackgroundRole(QPalette::ToolTipBase);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, this, &QWidget::hide);
    }
    // Ties the note to `field`: typing there again, or the field going, ends the note.
    void tie(QWidget *field)
    {
        QObject::disconnect(edited);
        QObject::disconnect(gone);
        if (auto *edit = qobject_cast<QLineEdit *>(field))
            edited = QObject::connect(edit, &QLineEdit::textEdited, this, &QWidget::hide);
        gone = QObject::connect(field, &QObject::destroyed, this, &QWidget::hide);
    }
    QTimer timer;
    QMetaObject::Connection edited;
    QMetaObject::Connection gone;
};

Note *noteOf(const QWidget *window)
{
    return window ? dynamic_cast<Note *>(window->findChild<QLabel *>(QLatin1String(ZMFieldNote::ObjectName), Qt::FindDirectChildrenOnly))
                  : nullptr;
}

} // namespace

void ZMFieldNote::show(QWidget *field, const QString &text)
{
    QWidget *window = field ? field->window() : nullptr;
    if (!window)
        return;
    Note *note = noteOf(window);
    if (!note)
        note = new Note(window);
    note->tie(field);
    note->setText(text);
    note->setMaximumWidth(qMax(field->width(), 200));
    note->adjustSize();
    QPoint at = field->mapTo(window, QPoint(0, field->height() + 2));
    at.setX(qBound(0, at.x(), qMax(0, window->width() - note->width())));
    if (at.y() + note->height() > window->height())
        at.setY(qMax(0, field->mapTo(window, QPoint(0, 0)).y() - note->height() - 2));
    note->move(at);
    note->raise();
    note->show();
    note->timer.start(ShownMs);
}

QLabel *ZMFieldNote::shownNote(const QWidget *window)
{
    QLabel *note = noteOf(window);
    return note && note->isVisible() ? note : nullptr;
}
