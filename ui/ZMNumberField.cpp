#include "ui/ZMNumberField.h"

#include "ui/ZMTypedSpinBox.h"
#include "util/NumberFormatter.h"

#include <QLineEdit>

ZMNumberField::ZMNumberField(QWidget *parent) : QDoubleSpinBox(parent)
{
    ZMTypedSpinBox::install(this);
}

std::optional<double> ZMNumberField::read(const QString &text, QString *note) const
{
    QString cleaned = text;
    if (!prefix().isEmpty() && cleaned.startsWith(prefix()))
        cleaned.remove(0, prefix().size());
    if (!suffix().isEmpty() && cleaned.endsWith(suffix()))
        cleaned.chop(suffix().size());
    cleaned = cleaned.trimmed();
    NumberFormatter numbers = NumberFormatter::decimalFormatter(0, decimals(), true, locale());
    numbers.setMinimum(minimum());
    numbers.setMaximum(maximum());
    QVariant value;
    if (cleaned.isEmpty()) {
        if (note)
            *note = tr("Type a number from %1 to %2.").arg(textFromValue(minimum()), textFromValue(maximum()));
        return std::nullopt;
    }
    if (!numbers.getObjectValue(&value, cleaned, note))
        return std::nullopt;
    return value.toDouble();
}

QString ZMNumberField::refusalNote() const
{
    QString note;
    if (read(lineEdit()->text(), &note))
        return {};
    return note;
}

QValidator::State ZMNumberField::validate(QString &input, int &) const
{
    // Never Invalid: a keystroke that leaves unreadable text is kept, not dropped.
    return read(input, nullptr) ? QValidator::Acceptable : QValidator::Intermediate;
}

void ZMNumberField::fixup(QString &) const
{
    // The typed text stays as it is; it is refused with a note, not changed.
}

double ZMNumberField::valueFromText(const QString &text) const
{
    return read(text, nullptr).value_or(value());
}

QString ZMNumberField::textFromValue(double value) const
{
    return NumberFormatter::decimalFormatter(0, decimals(), false, locale()).stringFromNumber(value);
}

void ZMNumberField::keyPressEvent(QKeyEvent *event)
{
    if (!ZMTypedSpinBox::keyPress(this, event, refusalNote()))
        QDoubleSpinBox::keyPressEvent(event);
}

void ZMNumberField::focusOutEvent(QFocusEvent *event)
{
    if (!ZMTypedSpinBox::focusOut(this, lineEdit(), event, refusalNote()))
        QDoubleSpinBox::focusOutEvent(event);
}

bool ZMNumberField::focusNextPrevChild(bool next)
{
    // Tab takes the value while this field still has the focus: the fields that follow it (the
    // camera's clock) are updated as for a value typed and confirmed, not as for their own edit.
    if (refusalNote().isEmpty())
        interpretText();
    return QDoubleSpinBox::focusNextPrevChild(next);
}
