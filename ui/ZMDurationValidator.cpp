#include "ui/ZMDurationValidator.h"

#include "ui/ZMFieldInput.h"
#include "ui/ZMFieldNote.h"
#include "util/NumberFormatter.h"
#include "util/ZMSecondsFormatter.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

ZMDurationValidator::ZMDurationValidator(double unitSeconds, QObject *parent)
    : QValidator(parent)
    , m_unitSeconds(unitSeconds)
{
}

void ZMDurationValidator::setRange(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

QString ZMDurationValidator::text(double count) const
{
    NumberFormatter numbers = NumberFormatter::decimalFormatter(0, m_allowsFraction ? 3 : 0, false, locale());
    return numbers.stringFromNumber(count) + m_suffix;
}

std::optional<double> ZMDurationValidator::read(const QString &text, QString *note) const
{
    // The suffix follows the number typed over the field's count ("2:13" gives "2:13 s"), and may
    // have been typed too ("13 s s").
    QString cleaned = text.trimmed();
    const QString suffix = m_suffix.trimmed();
    if (!suffix.isEmpty() && cleaned.endsWith(suffix))
        cleaned = cleaned.chopped(suffix.size()).trimmed();
    return readCleaned(cleaned, note);
}

std::optional<double> ZMDurationValidator::readCleaned(const QString &text, QString *note) const
{
    if (text.isEmpty())
        return std::clamp(0.0, m_minimum, m_maximum);
    const ZMSecondsFormatter durations(locale());
    const NumberFormatter numbers = NumberFormatter::decimalFormatter(0, 6, false, locale());
    double count = 0;
    double plain = 0;
    QString numberNote;
    if (numbers.readWholeText(text, &plain, &numberNote)) {
        count = plain; // a number alone counts in the field's unit
    } else {
        QVariant seconds;
        if (!durations.getObjectValue(&seconds, text, note))
            return std::nullopt;
        count = seconds.toDouble() / m_unitSeconds;
    }
    const QString unitName = m_unitSeconds == 60 ? tr("minutes") : tr("seconds");
    if (!m_allowsFraction && count != std::trunc(count)) {
        if (note)
            *note = tr("“%1” is not a whole number of %2. Type a duration such as %3.")
                        .arg(text, unitName, m_unitSeconds == 60 ? QStringLiteral("15") : QStringLiteral("2:13"));
        return std::nullopt;
    }
    if (count < m_minimum || count > m_maximum) {
        if (note)
            *note = tr("“%1” is outside %2 to %3 %4.").arg(text, this->text(m_minimum).remove(m_suffix),
                                                              this->text(m_maximum).remove(m_suffix), unitName);
        return std::nullopt;
    }
    return count == 0 ? 0.0 : count;
}

QValidator::State ZMDurationValidator::validate(QString &input, int &) const
{
    return read(input) ? Acceptable : Intermediate;
}

void ZMDurationValidator::attach(QLineEdit *field)
{
    field->setValidator(this);
    field->installEventFilter(this);
    setLocale(field->locale());
}

bool ZMDurationValidator::eventFilter(QObject *watched, QEvent *event)
{
    auto *field = qobject_cast<QLineEdit *>(watched);
    if (!field || field->validator() != this)
        return false;
    if (event->type() == QEvent::LocaleChange)
        setLocale(field->locale()); // numbers as the field shows them
    const bool leaving = event->type() == QEvent::FocusOut;
    const bool returnKey = event->type() == QEvent::KeyPress
                           && (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return
                               || static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter);
    if (!leaving && !returnKey)
        return false;
    QString note;
    const bool reads = read(field->text(), &note).has_value();
    zm_setFieldRefusesInput(field, !reads);
    if (reads)
        return false;
    ZMFieldNote::showNote(field, note);
    if (returnKey) {
        event->accept();
        return true; // no default button for text that does not read
    }
    return false;
}
