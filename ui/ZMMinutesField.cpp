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

QValidator::State ZMMinutesField::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    const QString unit = suffix().trimmed();
    if (state != QValidator::Invalid || unit.isEmpty())
        return state;
    // Select All leaves the unit out of the selection, so pasting "15 min" over it gives
    // "15 min min": the pasted unit goes.
    QString number = input;
    if (!prefix().isEmpty() && number.startsWith(prefix()))
        number.remove(0, prefix().size());
    if (number.endsWith(suffix()))
        number.chop(suffix().size());
    number = number.trimmed();
    if (!number.endsWith(unit))
        return state;
    number.chop(unit.size());
    QString candidate = prefix() + number.trimmed() + suffix();
    int candidatePos = int(candidate.size() - suffix().size());
    if (QSpinBox::validate(candidate, candidatePos) != QValidator::Acceptable)
        return state;
    input = candidate;
    pos = candidatePos;
    return QValidator::Acceptable;
}
