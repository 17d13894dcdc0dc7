// The table of typed and pasted durations and numbers (TypedNumberCases.h) through real key events
// against every duration and number field of the geotagging sheets: the camera set-up's clock
// error, the four matching limits and the fraction of the interval of the advanced track
// settings, and the gap fill's maximum gap. Each text is read as meant, or refused with a note
// while the value stays and the text stays as typed; a refused text stops a click on OK.

#include "CameraSheetFixture.h"
#include "TypedMinutesCases.h"
#include "TypedNumberCases.h"

#include "geotag/ZMAdvancedTrackGeocodeSheetViewController.h"
#include "geotag/ZMGapFillGeocodeSheetViewController.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "model/ZMCameraClock.h"
#include "ui/ZMFieldNote.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <functional>
#include <limits>

using namespace geotagtest;

namespace {

QString shownText(QWidget *field)
{
    if (auto *box = qobject_cast<QAbstractSpinBox *>(field))
        return box->text();
    return qobject_cast<QLineEdit *>(field)->text();
}

// A field of a sheet: where its value is read, and what it takes from a row of the table.
struct Field
{
    const char *name;
    QWidget *widget;
    std::function<void(double)> setValue;
    std::function<double()> value;
    std::function<std::optional<double>(const zmtest::TypedNumber &)> expected;
    bool takesDurations = true;
};

std::function<std::optional<double>(const zmtest::TypedNumber &)> durationField(double unitSeconds, bool wholeOnly,
                                                                               double minimum, double maximum)
{
    return [=](const zmtest::TypedNumber &c) { return zmtest::durationCount(c, unitSeconds, wholeOnly, minimum, maximum); };
}

// Runs every row of the table, typed and pasted, against `field`.
void runTable(const Field &field)
{
    for (const zmtest::TypedNumber &c : zmtest::kTypedNumbers) {
        if (zmtest::isDurationRow(c) != field.takesDurations || c.kind == zmtest::TypedNumber::Unit)
            continue; // the rows of the other kind of field, and the words of the inspector's
        for (const bool paste : {false, true}) {
            SCOPED_TRACE(std::string(field.name) + " " + c.locale + " \"" + c.typed + (paste ? "\" pasted" : "\" typed"));
            field.widget->setLocale(c.qlocale());
            field.setValue(7);
            const std::optional<double> expected = field.expected(c);
            const QString note = zmtest::enterAndLeave(field.widget, c.text(), paste, !expected);
            if (expected) {
                EXPECT_NEAR(field.value(), *expected, 1e-9);
                EXPECT_TRUE(note.isEmpty()) << note.toStdString();
                continue;
            }
            EXPECT_EQ(field.value(), 7);
            EXPECT_FALSE(note.isEmpty()) << "refused without a note";
            EXPECT_EQ(shownText(field.widget), c.text()) << "the refused text as typed, without the field's suffix";
        }
    }
    field.widget->setLocale(QLocale());
    field.setValue(7); // the last refused text goes before the next field's rows
}

// A text that does not read stops a click on OK: the sheet stays, the field has the focus and
// its note.
void expectOkStops(Field field, ZMSheetViewController *page, GeotagProject &project)
{
    field.setValue(7);
    zmtest::enterText(field.widget, QStringLiteral("12a"), false);
    project.ended = 0;
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    QTest::qWait(0);
    EXPECT_EQ(project.ended, 0) << field.name;
    EXPECT_TRUE(field.widget->hasFocus()) << field.name;
    EXPECT_FALSE(ZMFieldNote::shownNote(field.widget).isEmpty()) << field.name;
    EXPECT_EQ(field.value(), 7) << field.name;
}

template <class Page> Page *topPage(const QPointer<ZMNavigationSheetController> &sheet)
{
    return sheet ? qobject_cast<Page *>(sheet->topSheetViewController()) : nullptr;
}

class TypedDurationsTest : public CameraSheetKeyboardTest
{
protected:
    void activate()
    {
        ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
        QApplication::setActiveWindow(sheet->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->window(), 5000));
    }
};

} // namespace

TEST_F(TypedDurationsTest, TheCameraClockErrorReadsEveryDurationAsMeant)
{
    ZMCameraSheetViewController *page = open();
    QSpinBox *box = page->cameraClockErrorField();
    const double largest = ZMCameraClock::kLargestFieldClockError;
    const Field field{"camera clock error", box, [box](double v) { box->setValue(int(v)); },
                      [page] { return page->cameraClockError(); }, durationField(1, true, -largest, largest)};
    runTable(field);

    // The note opens a line of its own under the field: it covers no other control.
    zmtest::enterText(box, QStringLiteral("12a"), false);
    QTest::keyClick(box, Qt::Key_Tab);
    auto *note = page->window()->findChild<QLabel *>(QStringLiteral("zmFieldNote"));
    ASSERT_TRUE(note && note->isVisible());
    const QRect noteArea(note->mapTo(page->window(), QPoint(0, 0)), note->size());
    for (QWidget *control : page->findChildren<QWidget *>()) {
        if (control->isVisible() && control != note && (qobject_cast<QAbstractButton *>(control) || qobject_cast<QAbstractSpinBox *>(control)))
            EXPECT_FALSE(noteArea.intersects(QRect(control->mapTo(page->window(), QPoint(0, 0)), control->size())))
                << control->objectName().toStdString();
    }

    // "2:13" is 133 s, shown as such; OK takes it.
    zmtest::enterText(box, QStringLiteral("2:13"), false);
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(box->value(), 133);
    EXPECT_EQ(box->text(), QStringLiteral("133 s"));
    expectOkStops(field, page, project);
    box->setFocus();
    zmtest::enterText(box, QStringLiteral("2:13"), false);
    ASSERT_TRUE(end(page->okButton()));
    EXPECT_EQ(storedClockError(), 133);
}

TEST_F(TypedDurationsTest, TheAdvancedTrackSettingsReadEveryDurationAndNumberAsMeant)
{
    auto *settings = new ZMTrackGeocodeSheetViewController;
    settings->setImagesProvider([](bool) { return QList<Image *>(); });
    sheet = project.begin(settings);
    activate();
    settings->advancedAction();
    auto *advanced = topPage<ZMAdvancedTrackGeocodeSheetViewController>(sheet);
    ASSERT_TRUE(advanced);
    ASSERT_TRUE(waitFor([&] { return advanced->mergingLimitField()->isVisible(); }));
    const double largest = std::numeric_limits<int>::max();
    for (QSpinBox *box : {advanced->extensionLimitField(), advanced->mergingLimitField(), advanced->matchingLimitField(),
                          advanced->magneticLimitSecondsField()}) {
        runTable({box->objectName().toLatin1().constData(), box, [box](double v) { box->setValue(int(v)); },
                  [box] { return double(box->value()); }, durationField(1, true, 0, largest)});
    }
    QDoubleSpinBox *ratio = advanced->magneticLimitRatioField();
    const Field ratioField{"fraction of the interval", ratio, [ratio](double v) { ratio->setValue(v / 10); },
                           [ratio] { return ratio->value() * 10; }, [](const zmtest::TypedNumber &c) -> std::optional<double> {
                               if (c.kind != zmtest::TypedNumber::Number || !c.meant || *c.meant < 0 || *c.meant > 1)
                                   return std::nullopt;
                               return *c.meant * 10;
                           },
                           false};
    runTable(ratioField);
    expectOkStops({"matching limit", advanced->matchingLimitField(),
                   [advanced](double v) { advanced->matchingLimitField()->setValue(int(v)); },
                   [advanced] { return double(advanced->matchingLimitField()->value()); }, {}},
                  advanced, project);
    EXPECT_TRUE(topPage<ZMAdvancedTrackGeocodeSheetViewController>(sheet)) << "OK went on";
    advanced->cancel();
}

TEST_F(TypedDurationsTest, TheMaximumGapReadsEveryDurationAsMeant)
{
    // "2,5" in German used to be 25 minutes, the comma swallowed.
    auto *page = new ZMGapFillGeocodeSheetViewController;
    page->setImagesProvider([](bool) { return QList<Image *>(); });
    sheet = project.begin(page);
    activate();
    QLineEdit *edit = page->maximumGapField();
    const Field field{"maximum gap", edit, [page](double v) { page->setMaximumGap(v); }, [page] { return page->maximumGap(); },
                      durationField(60, false, 0, 1e7)};
    runTable(field);
    // Before, "1:30" was 1.5 minutes here and 90 minutes nowhere.
    zmtest::runMinutesTable({"maximum gap", edit, [page](double v) { page->setMaximumGap(v); },
                             [page] { return page->maximumGap(); }, false});
    edit->setLocale(QLocale(QLocale::German, QLocale::Germany));
    page->setMaximumGap(2.5);
    EXPECT_EQ(edit->text(), QStringLiteral("2,5")); // shown as it is read
    expectOkStops(field, page, project);
    zmtest::enterText(edit, QStringLiteral("2,5"), false);
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_DOUBLE_EQ(page->maximumGap(), 2.5);
    EXPECT_TRUE(ZMFieldNote::shownNote(edit).isEmpty());
    page->cancel();
}
