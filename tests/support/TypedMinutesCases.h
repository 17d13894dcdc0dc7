#pragma once
// One table of what people type into a field that counts minutes, run with real key events
// through every such field: the GPX export's minutes before and after (tests/export), Google
// Earth's (tests/earth), the gap fill's maximum gap (tests/geotag) and the minutes field of the
// kit itself (tests/ui). Each is read as meant, or refused with a note that says why and shows
// forms that read, the value left as it was and the text as typed.
//
// Before, clock text read as minutes and seconds: "2:00" was 2 minutes in the exports (in German
// "1:00" 1 minute), "1:30" was refused there as "not a whole number of minutes" and 1.5 minutes in
// the maximum gap, although to many it is 90 minutes. German "2 Min. 13 Sek." got a note about the
// decimal separator.

#include "TypedNumberCases.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace zmtest {

struct TypedMinutes
{
    enum Fields { Every, Whole, Fraction }; // the fields a row is for: all, of whole minutes, with fractions
    const char *locale;
    const char *typed;
    std::optional<double> minutes; // what is meant; none: refused everywhere
    const char *noteShows = "";    // what the note shows ("|" between the parts)
    const char *noteLacks = "";    // what it must not say
    Fields fields = Every;

    QLocale qlocale() const { return QLocale(QString::fromLatin1(locale)); }
    QString text() const { return QString::fromUtf8(typed); }
};

using M = TypedMinutes;
inline const TypedMinutes kTypedMinutes[] = {
    // Clock text of two parts reads two ways: refused, with both readings and forms for each.
    {"en_US", "2:00", std::nullopt, "2 h|2 min|120|2 h for hours and minutes|2 for minutes and seconds"},
    {"de_DE", "1:00", std::nullopt, "1 h|1 min|60|1 h for hours and minutes|1 for minutes and seconds"},
    {"en_GB", "1:30", std::nullopt, "1 h 30 min|1 min 30 s|90|whole minutes", "not a whole number", M::Whole},
    {"en_GB", "1:30", std::nullopt, "1 h 30 min|1 min 30 s|90|1.5 for minutes and seconds", "", M::Fraction},
    {"de_DE", "1:30", std::nullopt, "1 h 30 min|90|1,5 for minutes and seconds", "", M::Fraction},
    {"en_US", "0:45", std::nullopt, "45 min|45 s|45 or 45 min"},
    {"en_US", "0:00", 0.0}, // both readings agree
    {"en_US", "-1:30", std::nullopt, "outside 0 to"}, // neither reading is in the field's range
    // The minutes, and durations with units or seconds.
    {"en_US", "90", 90.0},
    {"de_DE", "90", 90.0},
    {"en_US", "2 h", 120.0},
    {"de_DE", "2 h", 120.0},
    {"de_DE", "2 Std. 30 Min.", 150.0},
    {"en_GB", "1 h 30 min", 90.0},
    {"en_US", "1:30:00", 90.0},
    {"de_DE", "1:30:00", 90.0},
    {"en_US", "90 s", 1.5, "not a whole number of minutes"},
    {"de_DE", "2 Min. 13 Sek.", 133.0 / 60, "not a whole number of minutes", "decimal separator"},
    {"en_US", "2.5", 2.5, "not a whole number of minutes"},
    {"de_DE", "2,5", 2.5, "not a whole number of minutes"},
    // What does not read: the note shows minutes as this field counts them, not "2:13".
    {"en_US", "12a", std::nullopt, "can’t be read as minutes|1 h 30 min|1:30:00", "2:13"},
    {"de_DE", "2.5 Min", std::nullopt, "The decimal separator is “,”"},
    {"de_DE", "2 Min. Müll", std::nullopt, "can’t be read as minutes", "decimal separator"},
};

// A field of minutes on a sheet: how to set and read its value, how it shows its text.
struct MinutesField
{
    const char *name;
    QWidget *widget;
    std::function<void(double)> setValue;
    std::function<double()> value;
    bool wholeOnly = true;
};

// Every row of kTypedMinutes typed key by key and pasted into `field` (enterAndLeave).
inline void runMinutesTable(const MinutesField &field)
{
    const auto shownText = [&] {
        if (auto *box = qobject_cast<QAbstractSpinBox *>(field.widget))
            return box->text();
        return qobject_cast<QLineEdit *>(field.widget)->text();
    };
    for (const TypedMinutes &c : kTypedMinutes) {
        if ((c.fields == TypedMinutes::Whole && !field.wholeOnly) || (c.fields == TypedMinutes::Fraction && field.wholeOnly))
            continue;
        std::optional<double> expected = c.minutes;
        if (expected && field.wholeOnly && *expected != std::trunc(*expected))
            expected.reset();
        for (const bool paste : {false, true}) {
            SCOPED_TRACE(std::string(field.name) + " " + c.locale + " \"" + c.typed + (paste ? "\" pasted" : "\" typed"));
            field.widget->setLocale(c.qlocale());
            field.setValue(7);
            const QString note = enterAndLeave(field.widget, c.text(), paste, !expected);
            if (expected) {
                EXPECT_NEAR(field.value(), *expected, 1e-9);
                EXPECT_TRUE(note.isEmpty()) << note.toStdString();
                continue;
            }
            EXPECT_EQ(field.value(), 7);
            EXPECT_EQ(shownText(), c.text()) << "the refused text as typed";
            for (const QString &part : QString::fromUtf8(c.noteShows).split(QLatin1Char('|'), Qt::SkipEmptyParts))
                EXPECT_TRUE(note.contains(part)) << note.toStdString() << " lacks " << part.toStdString();
            for (const QString &part : QString::fromUtf8(c.noteLacks).split(QLatin1Char('|'), Qt::SkipEmptyParts))
                EXPECT_FALSE(note.contains(part)) << note.toStdString() << " has " << part.toStdString();
            EXPECT_FALSE(note.isEmpty());
        }
    }
    field.widget->setLocale(QLocale());
    field.setValue(7); // the last refused text goes before the next field's rows
}

} // namespace zmtest
