#include "geotag/ZMDatePicker.h"

#include <QKeyEvent>

ZMDatePicker::ZMDatePicker(QWidget *parent) : QDateTimeEdit(parent)
{
    setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    setCalendarPopup(false);
}

void ZMDatePicker::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        interpretText();
        emit action();
        focusNextChild();
        event->accept();
        return;
    }
    QDateTimeEdit::keyPressEvent(event);
}
