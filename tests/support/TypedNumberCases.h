#pragma once
// One table of durations and numbers as people type or paste them, in US and British English and
// German, that every field of the program reading a typed duration or number is run against with
// real key events (tests/geotag: the camera set-up's clock error, the advanced matching limits,
// the gap fill's maximum gap and the fraction of the interval; tests/ui: the minutes fields of the
// export sheets; tests/app: every number of the inspector, the photo list's cells and the saved
// places editor): each is read as the person means it or refused with a note, the value left as
// it was and the text kept as typed.
//
// Before, the clock error dropped every key but a digit ("2:13" became 213 s, "12a" 12 s),
// Direction and Temperature kept the digits before a separator the locale does not use ("123,5"
// gave 123), "Maximum gap" read "2,5" as 25 minutes in German, "432.123" in German was 432123 m,
// and a word alone ("ft", "max", "Müll") cleared the altitude.

#include "ui/ZMFieldNote.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <optional>

namespace zmtest {

struct TypedNumber
{
    enum Kind {
        Duration, // a duration: `meant` in seconds
        Clock,    // clock text of two parts, minutes and seconds: `meant` in seconds; a field of
                  // minutes refuses it, as it reads as hours and minutes just as well
        Count,    // a number alone in a duration field: `meant` counts the field's own unit
        Number,   // a plain number for every number field: `meant` in the field's display unit
        Unit,     // a number with a unit word, for the field `key` only: `meant` in its stored unit
    };
    const char *locale;
    const char *typed;
    Kind kind;
    std::optional<double> meant; // none: refused with a note
    const char *key = nullptr;

    QLocale qlocale() const { return QLocale(QString::fromLatin1(locale)); }
    QString text() const { return QString::fromUtf8(typed); }
};

using T = TypedNumber;
inline const TypedNumber kTypedNumbers[] = {
    // Durations: the forms people write.
    {"en_US", "2:13", T::Clock, 133},
    {"en_US", "00:02:13", T::Duration, 133},
    {"en_US", "2 min 13 s", T::Duration, 133},
    {"en_US", "2m13s", T::Duration, 133},
    {"en_GB", "1:30", T::Clock, 90},
    {"de_DE", "1:00", T::Clock, 60},
    {"en_GB", "1:00:00", T::Duration, 3600},
    {"en_US", "2 minutes", T::Duration, 120},
    {"en_GB", "1 h 30 min", T::Duration, 5400},
    {"en_US", "-2:13", T::Clock, -133},
    {"de_DE", "\u22122:13", T::Clock, -133},
    {"de_DE", "2 Minuten 13 Sekunden", T::Duration, 133},
    {"de_DE", "2 Min. 13 Sek.", T::Duration, 133}, // abbreviation dots, no decimal separator
    {"de_DE", "1 Std. 30 Min.", T::Duration, 5400},
    {"de_DE", "1,5 min", T::Duration, 90},
    {"en_US", "1.5 min", T::Duration, 90},
    {"en_GB", "90 s", T::Duration, 90},
    {"en_US", "2 min 13", T::Duration, 133},
    // A number alone counts the field's unit.
    {"en_US", "133", T::Count, 133},
    {"de_DE", "-90", T::Count, -90},
    {"de_DE", "2,5", T::Count, 2.5},
    {"en_US", "2.5", T::Count, 2.5},
    {"en_GB", "+45", T::Count, 45},
    // Durations refused.
    {"en_US", "12a", T::Duration, std::nullopt},
    {"de_DE", "1,5 Müll", T::Duration, std::nullopt},
    {"de_DE", "2.5", T::Duration, std::nullopt},
    {"en_US", "2,5", T::Duration, std::nullopt},
    {"en_US", "1,000", T::Duration, std::nullopt},
    {"en_US", "2:5", T::Duration, std::nullopt},
    {"en_GB", "1:75", T::Duration, std::nullopt},
    {"en_US", "2:13:", T::Duration, std::nullopt},
    {"en_US", "13 s 2 min", T::Duration, std::nullopt},
    {"en_US", "2 minutes ago", T::Duration, std::nullopt},
    {"en_US", "--5", T::Duration, std::nullopt},
    {"de_DE", "mehr", T::Duration, std::nullopt},
    {"en_US", "1e3", T::Duration, std::nullopt},

    // Numbers, for every number field.
    {"en_US", "12.5", T::Number, 12.5},
    {"en_GB", "-3.5", T::Number, -3.5},
    {"en_US", "\u22123.5", T::Number, -3.5},
    {"de_DE", "12,5", T::Number, 12.5},
    {"de_DE", "\u22123,5", T::Number, -3.5},
    {"en_US", " 47.25 ", T::Number, 47.25},
    {"en_US", ".5", T::Number, 0.5},
    {"de_DE", "0,25", T::Number, 0.25},
    // Another locale's decimal separator: refused, never cut.
    {"en_US", "12,5", T::Number, std::nullopt},
    {"en_GB", "-3,5", T::Number, std::nullopt},
    {"en_US", "0,25", T::Number, std::nullopt},
    {"de_DE", "12.5", T::Number, std::nullopt},
    {"de_DE", "0.25", T::Number, std::nullopt},
    // Garbage and words alone.
    {"en_US", "12.5.1", T::Number, std::nullopt},
    {"en_US", "12a", T::Number, std::nullopt},
    {"en_US", "max", T::Number, std::nullopt},
    {"de_DE", "Müll", T::Number, std::nullopt},
    {"de_DE", "mehr", T::Number, std::nullopt},
    {"en_US", "-", T::Number, std::nullopt},

    // Unit words a field knows, and texts that read two ways.
    {"en_US", "513.1 m", T::Unit, 513.1, "altitude"},
    {"de_DE", "513,1 m", T::Unit, 513.1, "altitude"},
    {"en_US", "100 ft", T::Unit, 30.48, "altitude"},
    {"en_GB", "1,234.5 m", T::Unit, 1234.5, "altitude"},
    {"de_DE", "1.234,5", T::Unit, 1234.5, "altitude"},
    {"de_DE", "432.123", T::Unit, std::nullopt, "altitude"},
    {"en_US", "432,123", T::Unit, std::nullopt, "altitude"},
    {"en_US", "ft", T::Unit, std::nullopt, "altitude"},
    {"en_US", "m", T::Unit, std::nullopt, "altitude"},
    {"en_US", "12am", T::Unit, std::nullopt, "altitude"},
    {"en_US", "25.5 \u00b0C", T::Unit, 25.5, "ambientTemperature"},
    {"de_DE", "25,5 \u00b0C", T::Unit, 25.5, "ambientTemperature"},
    {"en_US", "77 \u00b0F", T::Unit, 25, "ambientTemperature"},
    {"en_US", "25,5 \u00b0C", T::Unit, std::nullopt, "ambientTemperature"},
    {"de_DE", "25.5 \u00b0C", T::Unit, std::nullopt, "ambientTemperature"},
    {"en_US", "\u00b0C", T::Unit, std::nullopt, "ambientTemperature"},
    {"en_US", "123.5\u00b0", T::Unit, 123.5, "heading"},
    {"de_DE", "123,5\u00b0", T::Unit, 123.5, "heading"},
    {"en_US", "10\u00b0 E", T::Unit, 100, "heading"},
    {"en_US", "123,5", T::Unit, std::nullopt, "heading"},
    {"de_DE", "123.5", T::Unit, std::nullopt, "heading"},
    {"en_US", "10\u00b0 SW", T::Unit, std::nullopt, "heading"},
    {"en_US", "36 km/h", T::Unit, 10, "speed"},
    {"en_US", "km/h", T::Unit, std::nullopt, "speed"},
    {"en_US", "47.5 S", T::Unit, -47.5, "latitude"},
    {"de_DE", "47,5", T::Unit, 47.5, "latitude"},
    {"de_DE", "47.5", T::Unit, std::nullopt, "latitude"},
    {"en_US", "47,5", T::Unit, std::nullopt, "latitude"},
    {"en_GB", "12 30", T::Unit, 12.5, "latitude"}, // degrees and minutes
    {"en_GB", "12 30", T::Unit, std::nullopt, "altitude"},
    {"en_US", "55 %", T::Unit, 55, "ambientHumidity"},
    {"en_US", "%", T::Unit, std::nullopt, "ambientHumidity"},
    {"en_US", "1013.25 hPa", T::Unit, 1013.25, "ambientPressure"},
    {"de_DE", "1.013,25 hPa", T::Unit, 1013.25, "ambientPressure"},
};

// The rows for a duration field: Duration, Clock and Count.
inline bool isDurationRow(const TypedNumber &c)
{
    return c.kind == TypedNumber::Duration || c.kind == TypedNumber::Clock || c.kind == TypedNumber::Count;
}

// What a duration field of `unitSeconds` (1 or 60) takes from a duration row: the count of its
// unit, or none when it refuses the text.
inline std::optional<double> durationCount(const TypedNumber &c, double unitSeconds, bool wholeOnly, double minimum,
                                           double maximum)
{
    if (!c.meant || !isDurationRow(c) || (c.kind == TypedNumber::Clock && unitSeconds != 1))
        return std::nullopt;
    const double count = c.kind == TypedNumber::Count ? *c.meant : *c.meant / unitSeconds;
    if ((wholeOnly && count != std::trunc(count)) || count < minimum || count > maximum)
        return std::nullopt;
    return count;
}

// Puts `text` into `field` as a person does: typed key by key over the field's text (a
// character without a key of its own, "°" or "−", comes as the text of a key event, as a
// keyboard layout or an input method gives it), or pasted with Ctrl+V over it.
inline void enterText(QWidget *field, const QString &text, bool paste)
{
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    if (paste) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        return;
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &release);
        }
    }
}

// Enters `text` into `field` as above and leaves it as the tables do: typed text with Tab, pasted
// text that reads too, refused pasted text with Return (which must not press a sheet's OK). The
// note shown then; empty for none.
inline QString enterAndLeave(QWidget *field, const QString &text, bool paste, bool refused)
{
    if (auto *note = field->window()->findChild<ZMFieldNote *>())
        note->hide();
    enterText(field, text, paste);
    QTest::keyClick(field, paste && refused ? Qt::Key_Return : Qt::Key_Tab);
    return ZMFieldNote::shownNote(field);
}

} // namespace zmtest
