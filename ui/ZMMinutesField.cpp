#include "ui/ZMMinutesField.h"

#include <QLocale>

#include <algorithm>

ZMMinutesField::ZMMinutesField(QWidget *parent) : QSpinBox(parent) {}

void ZMMinutesField::fixup(QString &input) const
{
    // The text with its prefix and suffix taken off, as cleanText() reads it.
    QString number = input;
    if (!prefix().isEmpty() && number.startsWith(prefix()))
        number.remove(0, prefix().size());
    if (!suffix().isEmpty() && number.endsWith(suffix()))
        number.chop(suffix().size());
    if (number.trimmed().isEmpty()) {
        input = prefix() + locale().toString(std::clamp(0, minimum(), maximum())) + suffix();
        return;
    }
    QSpinBox::fixup(input);
}
