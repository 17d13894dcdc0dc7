// The duration fields of the kit in a window of their own, set up as the export sheets set up
// their minutes (with the unit " min" after the number, and without), driven by real key events
// with the table of typed and pasted durations (TypedNumberCases.h). Before, a minutes field
// dropped every key but a digit ("1:30" became 130 minutes) and a letter after digits was lost
// ("12a" was 12 minutes).
#include "TypedMinutesCases.h"
#include "TypedNumberCases.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMMinutesField.h"
#include "ui/ZMTypedSpinBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class DurationFieldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        withUnit = new ZMMinutesField(&window);
        withUnit->setRange(0, 100000);
        withUnit->setSuffix(QStringLiteral(" min"));
        bare = new ZMMinutesField(&window);
        bare->setRange(0, 100000);
        seconds = new ZMDurationField(1, &window);
        seconds->setRange(-100000, 100000);
        seconds->setSuffix(QStringLiteral(" s"));
        after = new QLineEdit(&window);
        for (QWidget *w : std::initializer_list<QWidget *>{withUnit, bare, seconds, after})
            layout->addWidget(w);
        window.resize(400, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    ZMDurationField *withUnit = nullptr;
    ZMDurationField *bare = nullptr;
    ZMDurationField *seconds = nullptr;
    QLineEdit *after = nullptr;
};

} // namespace

TEST_F(DurationFieldTest, EveryFormIsReadAsMeantOrRefusedWithTheTextKept)
{
    const struct { ZMDurationField *field; double unitSeconds; double minimum; } fields[] = {
        {withUnit, 60, 0}, {bare, 60, 0}, {seconds, 1, -100000}};
    for (const auto &f : fields) {
        for (const zmtest::TypedNumber &c : zmtest::kTypedNumbers) {
            if (!zmtest::isDurationRow(c))
                continue;
            for (const bool paste : {false, true}) {
                SCOPED_TRACE(f.field->suffix().toStdString() + " " + c.locale + " \"" + c.typed + (paste ? "\" pasted" : "\" typed"));
                f.field->setLocale(c.qlocale());
                f.field->setValue(7);
                if (auto *note = window.findChild<ZMFieldNote *>())
                    note->hide();
                zmtest::enterText(f.field, c.text(), paste);
                const std::optional<double> expected = zmtest::durationCount(c, f.unitSeconds, true, f.minimum, 100000);
                QTest::keyClick(f.field, paste ? Qt::Key_Return : Qt::Key_Tab);
                const QString note = ZMFieldNote::shownNote(f.field);
                if (expected) {
                    EXPECT_EQ(f.field->value(), *expected);
                    EXPECT_TRUE(note.isEmpty()) << note.toStdString();
                    EXPECT_TRUE(ZMTypedSpinBox::commitFields(&window));
                    continue;
                }
                EXPECT_EQ(f.field->value(), 7);
                EXPECT_FALSE(note.isEmpty());
                // As typed: the suffix used to follow it ("12a s", "2:13 min s").
                EXPECT_EQ(f.field->text(), c.text());
                // The sheet's OK stops at it, and the field gets the focus back.
                after->setFocus();
                EXPECT_FALSE(ZMTypedSpinBox::commitFields(&window));
                EXPECT_TRUE(f.field->hasFocus());
                EXPECT_EQ(f.field->value(), 7);
            }
        }
        f.field->setValue(0); // the last refused text goes before the next field's rows
    }
}

TEST_F(DurationFieldTest, AnEmptiedFieldIsZeroAndAPastedUnitIsTaken)
{
    withUnit->setValue(12);
    withUnit->setFocus();
    QTest::keyClick(withUnit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(withUnit, Qt::Key_Backspace);
    QTest::keyClick(withUnit, Qt::Key_Tab);
    EXPECT_EQ(withUnit->value(), 0);
    // "15 min" copied from such a field and pasted over the number.
    zmtest::enterText(withUnit, QStringLiteral("15 min"), true);
    QTest::keyClick(withUnit, Qt::Key_Tab);
    EXPECT_EQ(withUnit->value(), 15);
    EXPECT_EQ(withUnit->text(), QStringLiteral("15 min"));
}

TEST_F(DurationFieldTest, TheMinutesFieldsReadTheMinutesTable)
{
    for (ZMDurationField *field : {withUnit, bare})
        zmtest::runMinutesTable({field == withUnit ? "with unit" : "bare", field, [field](double v) { field->setValue(int(v)); },
                                 [field] { return double(field->value()); }});
}

TEST_F(DurationFieldTest, ARefusedTextTypedOverTheWholeFieldStaysAsTyped)
{
    // The spin box put its suffix after a text typed over all of it: "2:13 min s", "12a s".
    for (const char *typed : {"2:13 min", "12a"}) {
        SCOPED_TRACE(typed);
        seconds->setValue(7);
        seconds->setFocus(Qt::MouseFocusReason);
        seconds->findChild<QLineEdit *>()->selectAll();
        QTest::keyClicks(seconds, QString::fromLatin1(typed));
        QTest::keyClick(seconds, Qt::Key_Tab);
        EXPECT_EQ(seconds->text(), QString::fromLatin1(typed));
        EXPECT_EQ(seconds->value(), 7);
        EXPECT_FALSE(ZMFieldNote::shownNote(seconds).contains(QStringLiteral(" s”")));
        // Corrected, the value is taken and shown with its unit again.
        seconds->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(seconds, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(seconds, QStringLiteral("2 min 13"));
        QTest::keyClick(seconds, Qt::Key_Tab);
        EXPECT_EQ(seconds->value(), 133);
        EXPECT_EQ(seconds->text(), QStringLiteral("133 s"));
        EXPECT_EQ(seconds->suffix(), QStringLiteral(" s"));
    }
}
