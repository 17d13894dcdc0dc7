// The date and time field the sheets share, in a window of its own, driven by real key events:
// a value typed whole stays the user's text until it is read (in any display format), Escape
// gives the value back, a sheet's interpretText() reads it too and stops at a refused one, the
// edit menu's Paste of a whole value over one section replaces the value, and the refusal note
// stays as the focus moves on. (The camera set-up sheet's cases are in tests/geotag.)
#include "TypedDateTimeCases.h"
#include "ui/ZMDateTimeField.h"
#include "ui/ZMFieldNote.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <ctime>

#include <gtest/gtest.h>

namespace {

class DateTimeFieldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        before = new QLineEdit(&window);
        field = new ZMDateTimeField(&window);
        after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(field);
        layout->addWidget(after);
        field->setTimeSpec(Qt::UTC);
        field->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        field->setDateTime(kStart);
        window.resize(400, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QLineEdit *text() const { return field->findChild<QLineEdit *>(); }
    void typeWhole(const QString &typed)
    {
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, typed);
    }

    const QDateTime kStart{QDate(2010, 3, 7), QTime(9, 8, 7), Qt::UTC};
    QWidget window;
    QLineEdit *before = nullptr;
    ZMDateTimeField *field = nullptr;
    QLineEdit *after = nullptr;
};

} // namespace

TEST_F(DateTimeFieldTest, AValueTypedWholeIsTheUsersTextUntilItIsRead)
{
    QSignalSpy changes(field, &QDateTimeEdit::dateTimeChanged);
    typeWhole(QStringLiteral("2001-5-19 18:34:3"));
    // Nothing is read while the user types: the text is as typed, the value as it was.
    EXPECT_TRUE(field->isTypingWhole());
    EXPECT_EQ(text()->text(), QStringLiteral("2001-5-19 18:34:3"));
    EXPECT_EQ(changes.count(), 0);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("30"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_EQ(field->dateTime(), QDateTime(QDate(2001, 5, 19), QTime(18, 34, 30), Qt::UTC));
    EXPECT_EQ(changes.count(), 1);

    // Escape gives the value back.
    typeWhole(QStringLiteral("1999-01-01"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isTypingWhole());
    EXPECT_EQ(text()->text(), QStringLiteral("2001-05-19 18:34:30"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(field->dateTime(), QDateTime(QDate(2001, 5, 19), QTime(18, 34, 30), Qt::UTC));

    // Up takes the typed value, then steps it.
    typeWhole(QStringLiteral("2002-6-20 17:21:11"));
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(field->dateTime().date(), QDate(2003, 6, 20));
    EXPECT_EQ(field->dateTime().time(), QTime(17, 21, 11));
}

TEST_F(DateTimeFieldTest, OtherDisplayFormatsReadTheirOwnSections)
{
    struct Case
    {
        const char *format, *typed;
        QDateTime expected; // invalid: refused, the value stays
    } cases[] = {
        {"HH:mm", "9:5", QDateTime(QDate(2010, 3, 7), QTime(9, 5), Qt::UTC)},
        {"HH:mm", "21:45", QDateTime(QDate(2010, 3, 7), QTime(21, 45), Qt::UTC)},
        {"HH:mm", "25:00", QDateTime()},
        {"dd.MM.yyyy", "1.2.2003", QDateTime(QDate(2003, 2, 1), QTime(9, 8, 7), Qt::UTC)},
        {"dd.MM.yyyy", "1-2-2003", QDateTime()},
        {"d/M/yy h:mm AP", "13/6/24 2:07 pm", QDateTime(QDate(2024, 6, 13), QTime(14, 7), Qt::UTC)},
        // In en_US the locale's own form reads it as May 6: two readings, refused (it was 5 June).
        {"d/M/yy h:mm AP", "5/6/24 2:07 pm", QDateTime()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        field->setDisplayFormat(QString::fromLatin1(c.format));
        field->setDateTimeRange(QDateTime(QDate(1990, 1, 1), QTime(0, 0), Qt::UTC), QDateTime(QDate(2089, 12, 31), QTime(23, 59), Qt::UTC));
        field->setDateTime(kStart);
        QSignalSpy refused(field, &ZMDateTimeField::typedTextRefused);
        typeWhole(QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->dateTime(), c.expected.isValid() ? c.expected : kStart);
        EXPECT_EQ(refused.count(), c.expected.isValid() ? 0 : 1);
    }
}

TEST_F(DateTimeFieldTest, ASheetsOkTakesTheTypedValueOrStopsWithANote)
{
    // A sheet's OK first has each field take what is typed in it.
    typeWhole(QStringLiteral("2001-05-19 18:34:30"));
    EXPECT_TRUE(field->hasAcceptableInput());
    field->interpretText();
    EXPECT_EQ(field->dateTime(), QDateTime(QDate(2001, 5, 19), QTime(18, 34, 30), Qt::UTC));

    typeWhole(QStringLiteral("2001-02-30 18:34:30"));
    EXPECT_FALSE(field->hasAcceptableInput());
    EXPECT_FALSE(field->commitTypedText()); // the OK stops here ...
    EXPECT_EQ(field->dateTime(), QDateTime(QDate(2001, 5, 19), QTime(18, 34, 30), Qt::UTC));
    EXPECT_EQ(text()->text(), QStringLiteral("2001-05-19 18:34:30"));
    EXPECT_TRUE(ZMFieldNote::shownNote(field).contains(QStringLiteral("“2001-02-30 18:34:30”")))
        << ZMFieldNote::shownNote(field).toStdString();
    // ... and the note stays as the user goes on to the next field, until the field is typed in.
    QTest::mouseClick(after, Qt::LeftButton);
    EXPECT_TRUE(after->hasFocus());
    QTest::keyClicks(after, QStringLiteral("x"));
    EXPECT_FALSE(ZMFieldNote::shownNote(field).isEmpty());
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_Up); // stepping is no typing
    EXPECT_FALSE(ZMFieldNote::shownNote(field).isEmpty());
    QTest::keyClicks(field, QStringLiteral("2"));
    EXPECT_TRUE(ZMFieldNote::shownNote(field).isEmpty());
}

TEST_F(DateTimeFieldTest, AWholeValuePastedOverOneSectionReplacesTheValue)
{
    // The edit menu's Paste goes to the text directly, over the selected section.
    field->setFocus(Qt::TabFocusReason);
    field->setCurrentSection(QDateTimeEdit::MinuteSection);
    QGuiApplication::clipboard()->setText(QStringLiteral("2001-5-19 18:34:30"));
    text()->paste();
    EXPECT_EQ(field->dateTime(), QDateTime(QDate(2001, 5, 19), QTime(18, 34, 30), Qt::UTC));
    // One number goes into its section.
    field->setCurrentSection(QDateTimeEdit::MinuteSection);
    QGuiApplication::clipboard()->setText(QStringLiteral("45"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->dateTime(), QDateTime(QDate(2001, 5, 19), QTime(18, 45, 30), Qt::UTC));
}

TEST_F(DateTimeFieldTest, EveryFormPeopleTypeOrPasteIsReadAsMeantOrRefusedWithANote)
{
    // Before, "2024-06-01 14:05" over 09:08:07 read 14:05:07 and "2024-06-01 14" 14:08:07; four-
    // and two-digit years the display did not show, 29 February 2000 with a two-digit year and the
    // camera form were refused; and after a paste Tab walked the sections instead of leaving. And
    // (see the table) a time alone became a year and a month, dashes with a two-digit year read
    // year first, "99" was 2099 and "12:30" without AM/PM 00:30.
    for (const zmtest::TypedDateTime &c : zmtest::kTypedDateTimes) {
        for (const bool paste : {false, true}) {
            for (const QString &format : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), c.qlocale().dateTimeFormat(QLocale::ShortFormat)}) {
                SCOPED_TRACE(std::string(c.locale) + " " + c.typed + (paste ? " pasted into " : " typed into ") + format.toStdString());
                field->setLocale(c.qlocale());
                field->setDisplayFormat(format);
                field->setDateTime(kStart);
                if (auto *note = window.findChild<QLabel *>(QStringLiteral("zmFieldNote")))
                    note->hide();
                if (paste) {
                    QGuiApplication::clipboard()->setText(c.text());
                    before->setFocus(Qt::MouseFocusReason);
                    QTest::keyClick(before, Qt::Key_Tab);
                    ASSERT_TRUE(field->hasFocus());
                    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
                } else {
                    typeWhole(c.text());
                }
                QTest::keyClick(field, Qt::Key_Tab);
                // The field shows a wall clock in a zone chosen elsewhere: a zone typed is refused.
                if (c.refused() || c.zoned) {
                    EXPECT_EQ(field->dateTime(), kStart);
                    EXPECT_TRUE(ZMFieldNote::shownNote(field).contains(QStringLiteral("can’t be read")))
                        << ZMFieldNote::shownNote(field).toStdString();
                    // The note shows a form that reads.
                    EXPECT_TRUE(ZMFieldNote::shownNote(field).contains(text()->text())) << ZMFieldNote::shownNote(field).toStdString();
                    continue;
                }
                // One Tab leaves a value typed or pasted whole.
                EXPECT_TRUE(after->hasFocus());
                EXPECT_EQ(field->dateTime(), c.meant(kStart));
                EXPECT_TRUE(ZMFieldNote::shownNote(field).isEmpty()) << ZMFieldNote::shownNote(field).toStdString();
            }
        }
    }
}

// A field that keeps its values in local time, on a computer in Berlin: a time its clocks skip is
// refused saying it does not exist there. Before, the note said the text could not be read as a
// date and time, though it was one.
TEST_F(DateTimeFieldTest, ATimeTheLocalClocksSkipIsRefusedSayingSo)
{
    struct ZoneScope
    {
        explicit ZoneScope(const char *zone) { qputenv("TZ", zone), tzset(); }
        ~ZoneScope() { qputenv("TZ", "UTC"), tzset(); }
    } berlin("Europe/Berlin");
    field->setTimeSpec(Qt::LocalTime);
    const QDateTime start(QDate(2024, 3, 30), QTime(12, 0), Qt::LocalTime);
    field->setDateTime(start);
    typeWhole(QStringLiteral("2024-03-31 02:30:00"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(field->dateTime(), start);
    const QString note = ZMFieldNote::shownNote(field);
    EXPECT_TRUE(note.contains(QStringLiteral("does not exist in Europe/Berlin"))) << note.toStdString();
    // Either side of the change reads.
    typeWhole(QStringLiteral("2024-03-31 03:00:00"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(field->dateTime().toUTC(), QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC));
}
