#include "ui/ZMTypedSpinBox.h"

#include "ui/ZMFieldInput.h"
#include "ui/ZMFieldNote.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace {
const char *const kTypedProperty = "zmReadsTypedText";
} // namespace

namespace ZMTypedSpinBox {

void install(QAbstractSpinBox *box)
{
    box->setProperty(kTypedProperty, true);
    // The value is taken as the field is left or Return pressed, never from a part typed so far
    // ("12" of "12a").
    box->setKeyboardTracking(false);
    box->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

bool keyPress(QAbstractSpinBox *box, QKeyEvent *event, const QString &note)
{
    zm_setFieldRefusesInput(box, false);
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (note.isEmpty())
        return false;
    zm_setFieldRefusesInput(box, true);
    ZMFieldNote::showNote(box, note);
    event->accept();
    return true;
}

bool focusOut(QAbstractSpinBox *box, QLineEdit *edit, QFocusEvent *event, const QString &note)
{
    zm_setFieldRefusesInput(box, !note.isEmpty());
    if (note.isEmpty())
        return false;
    ZMFieldNote::showNote(box, note);
    // The editor loses its focus as it would, but the text stays as typed.
    QApplication::sendEvent(edit, event);
    box->update();
    return true;
}

QString refusalNote(const QWidget *field)
{
    QString note;
    if (field && field->property(kTypedProperty).toBool())
        QMetaObject::invokeMethod(const_cast<QWidget *>(field), "refusalNote", Qt::DirectConnection, Q_RETURN_ARG(QString, note));
    return note;
}

bool commitFields(QWidget *page)
{
    if (!page)
        return true;
    for (QAbstractSpinBox *box : page->findChildren<QAbstractSpinBox *>()) {
        if (!box->isVisible() || !box->isEnabled() || !box->property(kTypedProperty).toBool())
            continue;
        const QString note = refusalNote(box);
        zm_setFieldRefusesInput(box, !note.isEmpty());
        if (!note.isEmpty()) {
            box->setFocus();
            ZMFieldNote::showNote(box, note);
            // The refused text as typed, where the field can show it so (ZMDurationField).
            if (box->metaObject()->indexOfMethod("showTypedText()") >= 0)
                QMetaObject::invokeMethod(box, "showTypedText", Qt::DirectConnection);
            return false;
        }
        box->interpretText();
    }
    return true;
}

} // namespace ZMTypedSpinBox
