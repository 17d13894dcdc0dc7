/*
 * Turns typed text into a count in the field's unit, or into a note saying why it is not taken.
 * The text loses its suffix, is tried as a plain number, then as two-part clock text where minutes
 * are counted, then as a duration, and the count found must pass the whole-number and range
 * checks. The same reading serves the validator state and the event filter, which shows the note
 * when the field is left or Return is pressed.
 */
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
    return countText(count) + m_suffix;
}

std::optional<double> ZMDurationValidator::read(const QString &text, QString *note) const
{
    // The suffix follows the number typed over the field's count ("2:13" gives "2:13 s"), and may
    // have been typed too ("13 s s").
    QString cleaned = text.trimmed();
    // Both sides are trimmed, so the suffix " s" still matches once the outer spaces are gone:
    // "2:13 s" becomes "2:13". One suffix is taken off, so "13 s s" goes on as "13 s".
    const QString suffix = m_suffix.trimmed();
    if (!suffix.isEmpty() && cleaned.endsWith(suffix))
        cleaned = cleaned.chopped(suffix.size()).trimmed();
    return readCleaned(cleaned, note);
}

std::optional<double> ZMDurationValidator::readCleaned(const QString &text, QString *note) const
{
    // An emptied field gives the value in the range nearest to 0: with a range of 5 to 60 it gives
    // 5. The minimum must not exceed the maximum here.
    if (text.isEmpty())
        return std::clamp(0.0, m_minimum, m_maximum);
    const ZMSecondsFormatter durations(locale());
    const NumberFormatter numbers = NumberFormatter::decimalFormatter(0, 6, false, locale());
    // Stays 0 for "0:00" in a minutes field, where both readings agree and no branch below sets
    // it.
    double count = 0;
    double plain = 0;
    double first = 0;
    double second = 0;
    QString numberNote;
    // The plain number comes first, so that "15" counts the field's unit before any duration form
    // is tried. Its note is kept apart from the caller's, since failing here only means going on
    // to the next form.
    if (numbers.readWholeText(text, &plain, &numberNote)) {
        count = plain; // a number alone counts in the field's unit
    } else if (countsMinutes() && durations.readClockOfTwoParts(text, &first, &second)) {
        // "2:00" is 2 minutes to one person and 2 hours to the next: refused, unless both agree.
        if (first != 0 || second != 0) {
            if (note)
                *note = twoWaysNote(text, first, second);
            return std::nullopt;
        }
    } else {
        QVariant seconds;
        if (!durations.getObjectValue(&seconds, text, note)) {
            // A minutes field replaces the duration reader's note with one whose examples fit a
            // count of minutes.
            if (note && countsMinutes())
                *note = unreadableMinutesNote(text, durations);
            return std::nullopt;
        }
        // The duration reader gives seconds: "1:30:00" is 5400, which is 90 in a minutes field.
        count = seconds.toDouble() / m_unitSeconds;
    }
    const QString refusal = countNote(count, text);
    if (!refusal.isEmpty()) {
        if (note)
            *note = refusal;
        return std::nullopt;
    }
    // Negative zero compares equal to 0 and leaves here as plain 0, so no sign is carried along.
    return count == 0 ? 0.0 : count;
}

QString ZMDurationValidator::countNote(double count, const QString &text) const
{
    const QString unitName = countsMinutes() ? tr("minutes") : tr("seconds");
    // Checked after conversion, so "2 min 13 s" in a field of whole minutes is 133 / 60, about
    // 2.22, and is refused. This comes before the range check, so a fraction outside the range
    // gets this note.
    if (!m_allowsFraction && count != std::trunc(count))
        return tr("“%1” is not a whole number of %2. Type a duration such as %3.")
            .arg(text, unitName, countsMinutes() ? QStringLiteral("15") : QStringLiteral("2:13"));
    if (!inRange(count))
        return rangeNote(text);
    return {};
}

QString ZMDurationValidator::rangeNote(const QString &text) const
{
    return tr("“%1” is outside %2 to %3 %4.")
        .arg(text, countText(m_minimum), countText(m_maximum), countsMinutes() ? tr("minutes") : tr("seconds"));
}

QString ZMDurationValidator::countText(double count) const
{
    return NumberFormatter::decimalFormatter(0, m_allowsFraction ? 3 : 0, false, locale()).stringFromNumber(count);
}

// Parts are written without their signs and one minus goes in front, so -1 and -30 give "-1 h 30
// min". All zero gives "0 min", never an empty text.
QString ZMDurationValidator::unitText(double hours, double minutes, double seconds) const
{
    // Each part that is not 0, with its unit ("1 h 30 min", "2 min"); the sign in front.
    const bool negative = hours < 0 || minutes < 0 || seconds < 0;
    const NumberFormatter numbers = NumberFormatter::decimalFormatter(0, 3, false, locale());
    QStringList parts;
    if (hours != 0)
        parts << tr("%1 h").arg(numbers.stringFromNumber(std::fabs(hours)));
    if (minutes != 0 || (hours == 0 && seconds == 0))
        parts << tr("%1 min").arg(numbers.stringFromNumber(std::fabs(minutes)));
    if (seconds != 0)
        parts << tr("%1 s").arg(numbers.stringFromNumber(std::fabs(seconds)));
    return (negative ? QStringLiteral("-") : QString()) + parts.join(QLatin1Char(' '));
}

// For "1:30" the parts are 1 and 30: as hours and minutes that is 90 minutes, as minutes and
// seconds 1.5. Which note is built depends on which of the two counts the field would take.
QString ZMDurationValidator::twoWaysNote(const QString &text, double first, double second) const
{
    const QString asHours = unitText(first, second, 0);
    const QString asMinutes = unitText(0, first, second);
    const double minutesOfHours = first * 60 + second;
    const double minutesOfMinutes = first + second / 60;
    if (!inRange(minutesOfHours) && !inRange(minutesOfMinutes))
        return rangeNote(text); // "-1:30" where minutes start at 0
    // The minutes reading is offered as a form to type when the field takes it: "2:00" offers 120
    // and 2.
    if (countNote(minutesOfMinutes, text).isEmpty())
        return tr("“%1” can be read two ways: %2 or %3. Type %4 or %2 for hours and minutes, or %5 for minutes and "
                  "seconds.")
            .arg(text, asHours, asMinutes, countText(minutesOfHours), countText(minutesOfMinutes));
    // "1:30" ends here in a field of whole minutes, as 1.5 can't be typed there.
    if (!m_allowsFraction && minutesOfMinutes != std::trunc(minutesOfMinutes))
        return tr("“%1” can be read two ways: %2 or %3. Type %4 or %2 for hours and minutes; this field takes whole "
                  "minutes, no seconds.")
            .arg(text, asHours, asMinutes, countText(minutesOfHours));
    // What is left is a minutes reading outside the range while the hours reading lies in it: with
    // a minimum of 60, "2:00" offers 120 but not 2.
    return tr("“%1” can be read two ways: %2 or %3. Type %4 or %2 for hours and minutes.")
        .arg(text, asHours, asMinutes, countText(minutesOfHours));
}

QString ZMDurationValidator::unreadableMinutesNote(const QString &text, const ZMSecondsFormatter &durations) const
{
    // A number alone counts minutes here, and clock text needs its seconds ("1:30:00").
    QString note = tr("“%1” can’t be read as minutes. Type the minutes alone as %2, or with units as %3 or 1:30:00.")
                       .arg(text, m_allowsFraction ? countText(2.5) : QStringLiteral("90"), unitText(1, 30, 0));
    const QString separator = durations.decimalSeparatorNote(text);
    if (!separator.isEmpty())
        note += QLatin1Char(' ') + separator;
    return note;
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
    // The filter stays installed if the field is later given another validator; this check keeps
    // it from acting for that one.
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
    // Set on both outcomes, so a text that reads clears an earlier refusal.
    zm_setFieldRefusesInput(field, !reads);
    if (reads)
        return false;
    ZMFieldNote::showNote(field, note);
    if (returnKey) {
        event->accept();
        return true; // no default button for text that does not read
    }
    // The focus event has to go on to the field even when the text is refused, or the field would
    // not finish losing the focus.
    return false;
}
