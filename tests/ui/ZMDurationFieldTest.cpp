// The duration fields of the kit in a window of their own, set up as the export sheets set up
// their minutes (with the unit " min" after the number, and without), driven by real key events
// with the table of typed and pasted durations (TypedNumberCases.h). Before, a minutes field
// dropped every key but a digit ("1:30" became 130 minutes) and a letter after digits was lost
// ("12a" was 12 minutes).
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
            if (c.kind != zmtest::TypedNumber::Duration && c.kind != zmtest::TypedNumber::Count)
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
                EXPECT_TRUE(f.field->text().contains(c.text().trimmed())) << f.field->text().toStdString();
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
