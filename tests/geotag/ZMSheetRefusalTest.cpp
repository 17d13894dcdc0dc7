// What every geotagging sheet with fields that can refuse does with a refused value, driven by
// real key events and real clicks: OK clicked with the mouse stops at the note as Return does,
// and the table of dates and times people type is read as meant in the camera set-up's clocks.
//
// Before, a click on OK took the focus from a date typed whole, which was refused as it lost the
// focus (the note showed only while the button was held) and the sheet closed with the old value.

#include "CameraSheetFixture.h"
#include "TypedDateTimeCases.h"

#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMDatePicker.h"
#include "geotag/ZMGapFillGeocodeSheetViewController.h"
#include "ui/ZMFieldNote.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>

using namespace geotagtest;

namespace {

void hideNote(QWidget *field)
{
    if (auto *note = field->window()->findChild<QLabel *>(QStringLiteral("zmFieldNote")))
        note->hide();
}

class SheetRefusalTest : public CameraSheetKeyboardTest
{
};

} // namespace

TEST_F(SheetRefusalTest, AClickOnOkStopsAtARefusedValueInEverySheet)
{
    Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2001:05:19 18:36:41"));
    struct Case
    {
        const char *name;
        // Opens the sheet; gives its page and the field typed into.
        std::function<std::pair<ZMSheetViewController *, QWidget *>()> open;
        const char *typed;
        bool refused;
    } cases[] = {
        {"camera time now",
         [&] {
             ZMCameraSheetViewController *page = open();
             return std::pair<ZMSheetViewController *, QWidget *>(page, page->cameraDatePicker());
         },
         "2026-12-16 22:61:00", true},
        {"photo time",
         [&] {
             ZMCameraSheetViewController *page = open({photo});
             return std::pair<ZMSheetViewController *, QWidget *>(page, page->photoDatePicker());
         },
         "2001-05-19 18:34", false},
        {"photo time, refused",
         [&] {
             ZMCameraSheetViewController *page = open({photo});
             return std::pair<ZMSheetViewController *, QWidget *>(page, page->photoDatePicker());
         },
         "2001-05-19 25:34", true},
        {"gap fill's maximum gap",
         [&] {
             auto *page = new ZMGapFillGeocodeSheetViewController;
             page->setImagesProvider([photo](bool) { return QList<Image *>{photo}; });
             sheet = project.begin(page);
             EXPECT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
             QApplication::setActiveWindow(sheet->window());
             EXPECT_TRUE(QTest::qWaitForWindowActive(sheet->window(), 5000));
             return std::pair<ZMSheetViewController *, QWidget *>(page, page->maximumGapField());
         },
         "1e", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project.ended = 0;
        const auto [page, field] = c.open();
        ASSERT_TRUE(field && field->isEnabled());
        QPushButton *ok = page->findChild<QPushButton *>(QStringLiteral("okButton"));
        ASSERT_TRUE(ok);
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::mouseClick(ok, Qt::LeftButton);
        QTest::qWait(0);
        if (!c.refused) {
            // A value that reads goes through.
            ASSERT_TRUE(project.waitForEnd());
            continue;
        }
        // The sheet stays, the field has the focus and says why.
        EXPECT_EQ(project.ended, 0);
        EXPECT_TRUE(sheet && sheet->window()->isVisible());
        EXPECT_TRUE(field->hasFocus());
        EXPECT_FALSE(ZMFieldNote::shownNote(field).isEmpty());
        if (qobject_cast<ZMDateTimeField *>(field)) {
            // The camera set-up's note opens a line under its field: it covers no other control
            // (it covered "Photo time zone") and stays in the field's column, inside the sheet.
            QWidget *window = field->window();
            auto *note = window->findChild<QLabel *>(QStringLiteral("zmFieldNote"));
            ASSERT_TRUE(note && note->isVisible());
            const QRect noteArea(note->mapTo(window, QPoint(0, 0)), note->size());
            EXPECT_GE(noteArea.left(), field->mapTo(window, QPoint(0, 0)).x());
            EXPECT_TRUE(window->rect().contains(noteArea));
            for (QWidget *control : page->findChildren<QWidget *>()) {
                if (!control->isVisible() || control == note || !(qobject_cast<QAbstractButton *>(control)
                        || qobject_cast<QComboBox *>(control) || qobject_cast<QAbstractSpinBox *>(control)))
                    continue;
                EXPECT_FALSE(noteArea.intersects(QRect(control->mapTo(window, QPoint(0, 0)), control->size())))
                    << control->objectName().toStdString() << " " << control->metaObject()->className();
            }
        }
        // As after Return, a second OK takes the value the field shows now (a date field has
        // given its old value back; a text field still holds the text and stops again).
        if (qobject_cast<QLineEdit *>(field)) {
            QTest::mouseClick(ok, Qt::LeftButton);
            EXPECT_EQ(project.ended, 0);
            QTest::keyClick(field, Qt::Key_Backspace);
        }
        QTest::mouseClick(ok, Qt::LeftButton);
        ASSERT_TRUE(project.waitForEnd());
    }
}

TEST_F(SheetRefusalTest, TheCameraClocksReadEveryFormPeopleTypeOrPasteAsMeant)
{
    // Before, "2024-06-01 14:05" over a time showing seconds kept them, the camera form and
    // four- and two-digit years of the short forms were refused, and after a paste into "Photo
    // time" Tab walked its sections (six presses before the clock error). And "14:05" in "Camera
    // time now" was 2014-05 (OK then moved every photo ten years), "18:05" in "Photo time"
    // 2018-05, "6-1-24" 2006-01-24 and "12/31/99" 2099.
    Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2001:05:19 18:36:41"));
    ZMCameraSheetViewController *page = open({photo});
    for (ZMDateTimeField *field : {static_cast<ZMDateTimeField *>(page->photoDatePicker()), page->cameraDatePicker()}) {
        for (const zmtest::TypedDateTime &c : zmtest::kTypedDateTimes) {
            for (const bool paste : {false, true}) {
                SCOPED_TRACE(field->objectName().toStdString() + " " + c.locale + " " + c.typed + (paste ? " pasted" : " typed"));
                field->setLocale(c.qlocale());
                hideNote(field);
                const QDateTime before = field->dateTime();
                if (paste) {
                    QGuiApplication::clipboard()->setText(c.text());
                    field->setFocus(Qt::TabFocusReason);
                    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
                } else {
                    field->setFocus(Qt::MouseFocusReason);
                    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
                    QTest::keyClicks(field, c.text());
                }
                QTest::keyClick(field, Qt::Key_Tab);
                // The clocks are wall clocks in the zones chosen beside them: a zone typed is refused.
                if (c.refused() || c.zoned) {
                    EXPECT_EQ(field->dateTime(), before);
                    EXPECT_TRUE(ZMFieldNote::shownNote(field).contains(QStringLiteral("can’t be read")))
                        << ZMFieldNote::shownNote(field).toStdString();
                    continue;
                }
                // A time alone is the clock nearest the one shown (12:30 AM over 14:05 is the next day's).
                EXPECT_EQ(field->dateTime(), c.meantNearShown(before));
                EXPECT_FALSE(field->hasFocus()); // one Tab leaves
                EXPECT_TRUE(ZMFieldNote::shownNote(field).isEmpty()) << ZMFieldNote::shownNote(field).toStdString();
            }
        }
    }
    ASSERT_TRUE(end(page->cancelButton()));
}
