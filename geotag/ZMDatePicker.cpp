#include "geotag/ZMDatePicker.h"

#include <QKeyEvent>

ZMDatePicker::ZMDatePicker(QWidget *parent) : ZMDateTimeField(parent)
{
    setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    setCalendarPopup(false);
}

void ZMDatePicker::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (!commitTypedText())
            return;
        interpretText();
        emit action();
        // On to the next field (the date edit's own Tab handling would only select its next section).
        QWidget::focusNextPrevChild(true);
        return;
    }
    ZMDateTimeField::keyPressEvent(event);
}
