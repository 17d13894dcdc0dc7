// The photo inspector inside the application's project window: a drag from its preview takes the
// window's drag images, and its previous and next buttons walk the list through the window's
// commands. Its other cases run on a stand-in window (tests/photos).
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/OperationQueue.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tests/model/ModelFixture.h"
#include "tests/photos/InspectorTestPhotos.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMDragSourceImageView.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMParentWindow.h"
#include "util/VKTimeZone.h"
#include "util/ZMDateFormatter.h"

#include "TestSupport.h"
#include "TypedDateTimeCases.h"
#include "TypedTimesAtClockChanges.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace zmsheettest;

namespace {

class InspectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<ZMMainWindowController>(&document);
        if (!list()->managedObjectContext())
            list()->setManagedObjectContext(context());
        inspector = controller->mainViewController()->inspectorViewController();
        ASSERT_TRUE(inspector);
        controller->window()->resize(1200, 800);
        controller->showWindow();
    }
    void TearDown() override { ZMInspectorViewController::setPreviewLoader(nullptr); }

    ManagedObjectContext *context() const { return document.managedObjectContext(); }
    ArrayController *list() const { return controller->imagesArrayController(); }

    QList<Image *> threePhotos() { return zminspectortest::threePhotos(context()); }
    void select(const QList<Image *> &images)
    {
        list()->setSelectedObjects(ManagedObjectList(images.cbegin(), images.cend()));
        settle(20);
    }

    // The inspector's date showing `photo` taken at `taken` (after `other`, so that it is shown
    // anew), clicked into with its text selected; nothing to undo yet.
    QLineEdit *dateFieldShowing(Image *photo, Image *other, const QDateTime &taken)
    {
        photo->setValue(QStringLiteral("timestamp"), taken);
        select({other});
        select({photo});
        context()->processPendingChanges();
        context()->undoManager()->removeAllActions();
        QLineEdit *field = inspector->fieldForKey(QStringLiteral("timestamp"));
        EXPECT_EQ(field->text(), inspector->dateFormatter()->stringFromDate(taken));
        QTest::mouseClick(field, Qt::LeftButton);
        EXPECT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        return field;
    }

    DefaultsScope units{{{"coordinateUnit", 0}, {"distanceUnit", 0}}};
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    ZMInspectorViewController *inspector = nullptr;
};

} // namespace

TEST_F(InspectorTest, APreviewDragTakesTheWindowsDragImages)
{
    QList<Image *> photos = threePhotos();
    QTemporaryDir dir;
    QImage picture(300, 400, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("tall.jpg"))));
    photos[0]->setMasterPath(dir.filePath(QStringLiteral("tall.jpg")));
    photos[0]->setPreviewPath(QString());
    ZMMainWindowController::dragImageGenerationQueue()->waitUntilAllOperationsAreFinished();
    // Uncached: rendered now and kept for the next drag.
    const QPixmap one = inspector->dragPixmapForImages({photos.at(0)});
    EXPECT_EQ(one.size(), QSize(144, 192));
    const QImage cached = controller->_dragImageForImage(photos.at(0), ZMMainWindowController::DragImageSize, false);
    ASSERT_FALSE(cached.isNull());
    EXPECT_EQ(cached.size(), QSize(144, 192));
    // A photo without any picture is a file icon (or its name where the desktop has no icons);
    // three photos make a pile, each card a little further right and down.
    const QPixmap none = inspector->dragPixmapForImages({photos.at(2)});
    EXPECT_FALSE(none.isNull());
    EXPECT_EQ(inspector->dragPixmapForImages({photos.at(0), photos.at(0), photos.at(0)}).size(), QSize(144 + 8, 192 + 8));
}

TEST_F(InspectorTest, PreviousAndNextWalkTheList)
{
    const QList<Image *> photos = threePhotos();
    list()->setSortDescriptors({{QStringLiteral("latitude"), true}});
    select({photos.at(0)});
    EXPECT_FALSE(inspector->previousButton()->isEnabled());
    EXPECT_TRUE(inspector->nextButton()->isEnabled());
    inspector->nextButton()->click();
    EXPECT_EQ(list()->selectedObjects(), ManagedObjectList{photos.at(1)});
    inspector->nextButton()->click();
    EXPECT_FALSE(inspector->nextButton()->isEnabled());
    inspector->previousButton()->click();
    EXPECT_EQ(list()->selectedObjects(), ManagedObjectList{photos.at(1)});
}

TEST_F(InspectorTest, ADateTypedAsPeopleTypeItIsTheOneStored)
{
    // The date field read minutes and seconds only with both digits, so "2:5:9 PM" was refused.
    const QList<Image *> photos = threePhotos();
    const QDateTime taken(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC);
    photos.at(0)->setValue(QStringLiteral("timestamp"), taken);
    QWidget *window = controller->window();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    struct Case
    {
        const char *typed;
        bool paste;
        QDateTime stored;
    } cases[] = {
        {"Jun 1, 2024 2:05:09 PM", false, QDateTime(QDate(2024, 6, 1), QTime(14, 5, 9), Qt::UTC)},
        {"Jun 1, 2024 2:5:9 PM", false, QDateTime(QDate(2024, 6, 1), QTime(14, 5, 9), Qt::UTC)},
        {"Jun 1, 2024 2:5:9 pm", false, QDateTime(QDate(2024, 6, 1), QTime(14, 5, 9), Qt::UTC)},
        {"6/1/24 2:5 PM", false, QDateTime(QDate(2024, 6, 1), QTime(14, 5), Qt::UTC)},
        {"2024-6-1 14:5:9", false, QDateTime(QDate(2024, 6, 1), QTime(14, 5, 9), Qt::UTC)},
        {"Jun 1, 2024 2:5:9 PM", true, QDateTime(QDate(2024, 6, 1), QTime(14, 5, 9), Qt::UTC)},
        {"Jun 31, 2024 2:05:09 PM", false, taken},
        {"", false, taken}, // clicked into and left
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        photos.at(0)->setValue(QStringLiteral("timestamp"), taken);
        select({photos.at(1)});
        select({photos.at(0)});
        context()->processPendingChanges();
        context()->undoManager()->removeAllActions();
        QLineEdit *field = inspector->fieldForKey(QStringLiteral("timestamp"));
        ASSERT_EQ(field->text(), QStringLiteral("May 1, 2024 12:34:56 PM"));
        field->setFocus(Qt::MouseFocusReason);
        if (*c.typed) {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            if (c.paste) {
                QGuiApplication::clipboard()->setText(QString::fromLatin1(c.typed));
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            } else {
                QTest::keyClicks(field, QString::fromLatin1(c.typed));
            }
        }
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_EQ(photos.at(0)->value(QStringLiteral("timestamp")).toDateTime(), c.stored);
        context()->processPendingChanges();
        EXPECT_EQ(context()->undoManager()->canUndo(), c.stored != taken);
        // A refused text stays in the field to be corrected (it used to be replaced by the stored
        // value, the typing lost).
        if (*c.typed && c.stored == taken)
            EXPECT_EQ(field->text(), QString::fromLatin1(c.typed));
    }
}

// A zone typed after the date and time names the instant in that zone, whatever zone the window
// shows times in; a last word that names no zone refuses the text with a note and stores nothing
// (the zone used to be dropped: "12:00:00 PM UTC" was stored as noon in the window's zone).
TEST_F(InspectorTest, AZoneTypedWithTheDateIsHonouredOrTheTextRefused)
{
    const QList<Image *> photos = threePhotos();
    const QDateTime taken(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC);
    controller->setDisplayTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/Berlin")));
    QWidget *window = controller->window();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QDate day(2024, 6, 1);
    const QLocale us(QLocale::English, QLocale::UnitedStates), uk(QLocale::English, QLocale::UnitedKingdom),
        de(QLocale::German, QLocale::Germany);
    const struct
    {
        QLocale locale;
        const char *typed;
        QDateTime stored; // `taken`: refused
    } cases[] = {
        {us, "Jun 1, 2024 12:00:00 PM UTC", QDateTime(day, QTime(12, 0), Qt::UTC)},
        {us, "Jun 1, 2024 2:05:09 PM UTC+02:00", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {us, "Jun 1, 2024 2:05:09 PM", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {us, "6/1/24 2:05 PM -0500", QDateTime(day, QTime(19, 5), Qt::UTC)},
        {us, "Jun 1, 2024 2:05:09 PM EST", QDateTime(day, QTime(19, 5, 9), Qt::UTC)},
        {us, "Jun 1, 2024 2:05:09 PM Mars", taken},
        {uk, "1 Jun 2024 14:05:09 GMT+2", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {uk, "01/06/2024 14:05:09 Z", QDateTime(day, QTime(14, 5, 9), Qt::UTC)},
        {uk, "1 Jun 2024 14:05:09 UTC+25", taken},
        {de, "01.06.24 14:05:09 UTC-05:30", QDateTime(day, QTime(19, 35, 9), Qt::UTC)},
        {de, "2024-06-01 14:05:09 Europe/London", QDateTime(day, QTime(13, 5, 9), Qt::UTC)},
        {de, "01.06.24 14:05:09 Europa/Berlin", taken},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString() + " " + c.typed);
        inspector->dateFormatter()->setLocale(c.locale);
        QLineEdit *field = dateFieldShowing(photos.at(0), photos.at(1), taken);
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Tab);
        settle(5);
        EXPECT_EQ(photos.at(0)->value(QStringLiteral("timestamp")).toDateTime(), c.stored);
        context()->processPendingChanges();
        EXPECT_EQ(context()->undoManager()->canUndo(), c.stored != taken);
        EXPECT_EQ(ZMFieldNote::shownNote(window).isEmpty(), c.stored != taken);
        if (c.stored == taken) {
            QTest::mouseClick(field, Qt::LeftButton);
            QTest::keyClick(field, Qt::Key_Escape);
        }
        settle(5);
    }
    inspector->dateFormatter()->setLocale(us);
}

// The hour that comes twice when the clocks go back, typed into the inspector's date in the
// window's zone. Before, a reading in that hour always took the second pass (27.10.2024 02:30:00
// in Berlin read back as 01:30Z even over the photo shown at 00:30Z, its first pass).
TEST_F(InspectorTest, ATimeInTheRepeatedHourIsThePassNearestTheOneShownOrRefused)
{
    const QList<Image *> photos = threePhotos();
    QWidget *window = controller->window();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QLocale de(QLocale::German, QLocale::Germany), us(QLocale::English, QLocale::UnitedStates);
    const auto utc = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); };
    const struct
    {
        const char *zone;
        QLocale locale;
        QDateTime shown;
        const char *typed;
        QDateTime stored; // invalid: refused, the photo keeps `shown`
    } cases[] = {
        // Berlin: 02:00-03:00 comes at +02:00 (00:00Z-01:00Z), then at +01:00 (01:00Z-02:00Z).
        {"Europe/Berlin", de, utc(2024, 10, 27, 0, 30), "27.10.2024 02:30:00", utc(2024, 10, 27, 0, 30)},
        {"Europe/Berlin", de, utc(2024, 10, 27, 1, 30), "27.10.2024 02:30:00", utc(2024, 10, 27, 1, 30)},
        {"Europe/Berlin", de, utc(2024, 10, 27, 0, 30), "27.10.2024 02:45:00", utc(2024, 10, 27, 0, 45)},
        {"Europe/Berlin", de, utc(2024, 10, 27, 1, 50), "27.10.2024 02:05:00", utc(2024, 10, 27, 1, 5)},
        {"Europe/Berlin", de, utc(2024, 6, 1, 12, 0), "27.10.2024 02:30:00", QDateTime()},
        {"Europe/Berlin", de, utc(2024, 6, 1, 12, 0), "27.10.2024 02:30:00 +01:00", utc(2024, 10, 27, 1, 30)},
        {"Europe/Berlin", de, utc(2024, 6, 1, 12, 0), "27.10.2024 02:30:00 +02:00", utc(2024, 10, 27, 0, 30)},
        // New York: 01:00-02:00 comes at -04:00 (05:00Z-06:00Z), then at -05:00 (06:00Z-07:00Z).
        {"America/New_York", us, utc(2024, 11, 3, 5, 30), "11/3/24 1:30 AM", utc(2024, 11, 3, 5, 30)},
        {"America/New_York", us, utc(2024, 11, 3, 6, 30), "11/3/24 1:30 AM", utc(2024, 11, 3, 6, 30)},
        {"America/New_York", us, utc(2024, 11, 3, 6, 50), "11/3/24 1:10 AM", utc(2024, 11, 3, 6, 10)},
        {"America/New_York", us, utc(2024, 3, 1, 12, 0), "11/3/24 1:30 AM", QDateTime()},
        // Outside that hour nothing changes.
        {"Europe/Berlin", de, utc(2024, 6, 1, 12, 0), "27.10.2024 03:30:00", utc(2024, 10, 27, 2, 30)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.typed);
        controller->setDisplayTimeZone(vk_timeZoneWithName(QString::fromLatin1(c.zone)));
        inspector->dateFormatter()->setLocale(c.locale);
        QLineEdit *field = dateFieldShowing(photos.at(0), photos.at(1), c.shown);
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Tab);
        settle(5);
        const QString note = ZMFieldNote::shownNote(window);
        EXPECT_EQ(photos.at(0)->value(QStringLiteral("timestamp")).toDateTime(), c.stored.isValid() ? c.stored : c.shown);
        if (c.stored.isValid()) {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        } else {
            const bool berlin = QByteArray(c.zone) == "Europe/Berlin";
            EXPECT_TRUE(note.contains(berlin ? QStringLiteral("+02:00") : QStringLiteral("-04:00"))) << note.toStdString();
            EXPECT_TRUE(note.contains(berlin ? QStringLiteral("+01:00") : QStringLiteral("-05:00"))) << note.toStdString();
            QTest::mouseClick(field, Qt::LeftButton);
            QTest::keyClick(field, Qt::Key_Escape);
        }
        settle(5);
    }
    inspector->dateFormatter()->setLocale(us);
}

// The table of times typed where the clocks change (tests/support), typed into the inspector's
// date in the display zone over the photo's time: the photo gets the instant meant, or keeps its
// time and the field says why (a time the zone skips "does not exist in Europe/Berlin").
TEST_F(InspectorTest, ATimeTypedWhereTheClocksChangeIsTheOneMeantOrRefusedSayingWhy)
{
    const QList<Image *> photos = threePhotos();
    QWidget *window = controller->window();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    for (const zmtest::TypedAtClockChange &c : zmtest::kTypedAtClockChanges) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.zone + " " + c.typed);
        controller->setDisplayTimeZone(vk_timeZoneWithName(c.zoneName()));
        inspector->dateFormatter()->setLocale(c.qlocale());
        QLineEdit *field = dateFieldShowing(photos.at(0), photos.at(1), c.shown);
        QTest::keyClicks(field, c.text());
        QTest::keyClick(field, Qt::Key_Tab);
        settle(5);
        const QString note = ZMFieldNote::shownNote(window);
        EXPECT_EQ(photos.at(0)->value(QStringLiteral("timestamp")).toDateTime(), c.refused() ? c.shown : c.meant);
        EXPECT_EQ(note.isEmpty(), !c.refused()) << note.toStdString();
        if (c.note)
            EXPECT_TRUE(note.contains(QString::fromLatin1(c.note))) << note.toStdString();
        if (c.refused()) {
            QTest::mouseClick(field, Qt::LeftButton);
            QTest::keyClick(field, Qt::Key_Escape);
        }
        settle(5);
    }
    inspector->dateFormatter()->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}

// The one table of dates, times and zones people type, typed and pasted into the inspector's date
// over a photo taken 7 March 2010 at 09:08:07 UTC, with the window showing times in London. Before,
// "14:05:09" was 9 May 2014, a date alone was midnight, "6-1-24" 2006-01-24, "12:30" without AM/PM
// 00:30, "24:00" the next day's midnight and "IST" India's time.
TEST_F(InspectorTest, TheTableOfTypedDatesIsReadAsMeantOrRefusedWithANote)
{
    const QList<Image *> photos = threePhotos();
    const QDateTime taken(QDate(2010, 3, 7), QTime(9, 8, 7), Qt::UTC);
    const QTimeZone london("Europe/London");
    controller->setDisplayTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/London")));
    QWidget *window = controller->window();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    for (const zmtest::TypedDateTime &c : zmtest::kTypedDateTimes) {
        for (const bool paste : {false, true}) {
            SCOPED_TRACE(std::string(c.locale) + " " + c.typed + (paste ? " pasted" : " typed"));
            inspector->dateFormatter()->setLocale(c.qlocale());
            QLineEdit *field = dateFieldShowing(photos.at(0), photos.at(1), taken);
            if (paste) {
                QGuiApplication::clipboard()->setText(c.text());
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            } else {
                QTest::keyClicks(field, c.text());
            }
            QTest::keyClick(field, Qt::Key_Tab);
            settle(5);
            const QDateTime stored = photos.at(0)->value(QStringLiteral("timestamp")).toDateTime();
            if (c.refused()) {
                EXPECT_EQ(stored, taken);
                const QString note = ZMFieldNote::shownNote(window);
                // The note shows a form that reads.
                EXPECT_TRUE(note.contains(QStringLiteral("Type it like"))) << note.toStdString();
                QTest::mouseClick(field, Qt::LeftButton);
                QTest::keyClick(field, Qt::Key_Escape);
            } else {
                EXPECT_EQ(stored, c.meantInstant(taken, london));
                EXPECT_TRUE(ZMFieldNote::shownNote(window).isEmpty()) << ZMFieldNote::shownNote(window).toStdString();
            }
            settle(5);
        }
    }
    inspector->dateFormatter()->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}
