// Dates and times typed into the camera set-up sheet's "Photo time" and "Camera time now" with
// real key events, as people type them, and what the sheet derives and stores from them.
//
// Before, a value typed whole did not read back: the first digit typed over the selected text
// made it unreadable and was dropped (the year never changed), and a separator typed after a
// section that had filled and moved on by itself skipped the next section ("2001-05-19 18:34:30"
// over a photo time became 18:08:34 and the clock error 127 s instead of 131 s; "Camera time now"
// typed as now + 125 s stored another clock error), all without a word.

#include "CameraSheetFixture.h"
#include "TypedTimesAtClockChanges.h"

#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMDatePicker.h"
#include "model/Camera.h"
#include "model/Image.h"
#include "ui/ZMFieldNote.h"
#include "util/VKManagedObjectAdditions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include <ctime>
#include <optional>

using namespace geotagtest;

namespace {

// How the user gets into the field before typing.
enum class Start {
    SelectAll,          // click into it, Ctrl+A
    SelectAllBackspace, // click into it, Ctrl+A, Backspace
    TabIn,              // Tab from the field before (the first section selected)
    HourSection,        // click on the hours
    MinuteSection,      // click on the minutes
    Paste,              // Tab in, Ctrl+V of the text
    NoTyping,           // click into it and leave
};

// How the user leaves it.
enum class End { Tab, Return };

struct TypedCase
{
    const char *name;
    Start start;
    const char *typed;
    End end;
    // What the field reads back afterwards; null when the text is refused (the field keeps its value).
    const char *readBack;
    // The clock error the sheet derives and OK stores.
    qint64 clockError;
};

void enter(QDateTimeEdit *field, Start start, const QString &typed)
{
    switch (start) {
    case Start::SelectAll:
    case Start::SelectAllBackspace:
    case Start::NoTyping:
        field->setFocus(Qt::MouseFocusReason);
        if (start == Start::NoTyping)
            return;
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        if (start == Start::SelectAllBackspace)
            QTest::keyClick(field, Qt::Key_Backspace);
        break;
    case Start::TabIn:
    case Start::Paste:
        field->setFocus(Qt::TabFocusReason);
        break;
    case Start::HourSection:
    case Start::MinuteSection:
        field->setFocus(Qt::MouseFocusReason);
        field->setCurrentSection(start == Start::HourSection ? QDateTimeEdit::HourSection : QDateTimeEdit::MinuteSection);
        break;
    }
    if (start == Start::Paste) {
        QGuiApplication::clipboard()->setText(typed);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        return;
    }
    QTest::keyClicks(field, typed);
}

void leave(QDateTimeEdit *field, End end)
{
    QTest::keyClick(field, end == End::Tab ? Qt::Key_Tab : Qt::Key_Return);
}

} // namespace

// Each case starts from the camera as the fixture sets it up (OK stored the last one's result).
class CameraSheetTypingTest : public CameraSheetKeyboardTest
{
protected:
    void resetCamera()
    {
        Camera *camera = Camera::cameraInContext(project.context());
        camera->setTimeZoneName(QStringLiteral("Europe/Paris"));
        camera->setClockErrorValue(0);
        // The photos' times are the ones this camera gives them (none set by hand).
        for (Image *photo : vk_fetchAllInManagedObjectContext<Image>(project.context()))
            photo->setTimestamp(photo->timestampWithCamera(camera));
    }
};

TEST_F(CameraSheetTypingTest, APhotoTimeTypedWholeReadsBackAsTyped)
{
    // The photo's camera recorded 18:36:41; it was really taken at 18:34:30 (or 18:34:03).
    Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2001:05:19 18:36:41"));
    const TypedCase cases[] = {
        {"select all", Start::SelectAll, "2001-05-19 18:34:30", End::Tab, "2001-05-19 18:34:30", 131},
        {"select all, Return", Start::SelectAll, "2001-05-19 18:34:30", End::Return, "2001-05-19 18:34:30", 131},
        {"no leading zeros", Start::SelectAll, "2001-5-19 18:34:3", End::Tab, "2001-05-19 18:34:03", 158},
        {"erased first", Start::SelectAllBackspace, "2001-05-19 18:34:30", End::Tab, "2001-05-19 18:34:30", 131},
        {"tabbed in", Start::TabIn, "2001-05-19 18:34:30", End::Tab, "2001-05-19 18:34:30", 131},
        {"doubled blank", Start::TabIn, "2001-05-19  18:34:30", End::Return, "2001-05-19 18:34:30", 131},
        {"only the date part of it", Start::TabIn, "2001-05-19", End::Tab, "2001-05-19 18:36:41", 0},
        {"from the hours", Start::HourSection, "18:34:30", End::Tab, "2001-05-19 18:34:30", 131},
        {"from the minutes", Start::MinuteSection, "34:30", End::Tab, "2001-05-19 18:34:30", 131},
        {"pasted", Start::Paste, "2001-05-19 18:34:30", End::Return, "2001-05-19 18:34:30", 131},
        {"pasted, no leading zeros", Start::Paste, "2001-5-19 18:34:3", End::Return, "2001-05-19 18:34:03", 158},
        {"no such month", Start::SelectAll, "2001-13-19 18:34:30", End::Tab, nullptr, 0},
        {"too many digits", Start::SelectAll, "2001-05-19 18:34:301", End::Tab, nullptr, 0},
        {"other separators", Start::SelectAll, "2001/05/19 18.34.30", End::Return, nullptr, 0},
        {"pasted nonsense", Start::Paste, "19 May, half past six", End::Return, nullptr, 0},
        {"clicked in and left", Start::NoTyping, "", End::Tab, "2001-05-19 18:36:41", 0},
        // A time alone is the time of day on the photo's date (it was 2018-05 and 2001-05 before).
        {"a time alone", Start::SelectAll, "18:34:30", End::Tab, "2001-05-19 18:34:30", 131},
        {"a time alone, tabbed in", Start::TabIn, "18:30", End::Return, "2001-05-19 18:30:00", 401},
        {"a time alone, pasted", Start::Paste, "6:34:30 PM", End::Return, "2001-05-19 18:34:30", 131},
        {"dashes and a two-digit year", Start::SelectAll, "5-19-01 18:34:30", End::Tab, nullptr, 0},
        {"a two-digit year first", Start::SelectAll, "01-05-19 18:34:30", End::Tab, nullptr, 0},
        {"hour 24", Start::SelectAll, "24:00", End::Tab, nullptr, 0},
    };
    for (const TypedCase &c : cases) {
        SCOPED_TRACE(c.name);
        resetCamera();
        ZMCameraSheetViewController *page = open({photo});
        ZMDatePicker *field = page->photoDatePicker();
        ASSERT_TRUE(field->isEnabled());
        ASSERT_EQ(QStringLiteral("2001-05-19 18:36:41"), field->text());
        enter(field, c.start, QString::fromUtf8(c.typed));
        leave(field, c.end);
        // Return takes the value and goes on to the next field.
        if (c.end == End::Return && c.readBack)
            EXPECT_FALSE(field->hasFocus());
        const QString expected = QString::fromUtf8(c.readBack ? c.readBack : "2001-05-19 18:36:41");
        EXPECT_EQ(expected, field->text());
        EXPECT_EQ(c.clockError, page->cameraClockError());
        EXPECT_EQ(c.clockError, page->cameraClockErrorField()->value());
        // A refused text says so under the field, and the note stays as the user goes on.
        EXPECT_EQ(!c.readBack, ZMFieldNote::shownNote(field).contains(QStringLiteral("can’t be read")))
            << ZMFieldNote::shownNote(field).toStdString();
        ASSERT_TRUE(end(page->okButton()));
        EXPECT_EQ(c.clockError, storedClockError());
    }
}

TEST_F(CameraSheetTypingTest, TheCameraTimeTypedWholeGivesItsClockError)
{
    // Now is 09:00:00 UTC, 11:00:00 on the camera's Paris clock; the camera shows 11:02:05.
    const TypedCase cases[] = {
        {"select all", Start::SelectAll, "2024-06-10 11:02:05", End::Tab, "2024-06-10 11:02:05", 125},
        {"no leading zeros", Start::SelectAll, "2024-6-10 11:2:5", End::Tab, "2024-06-10 11:02:05", 125},
        {"erased first", Start::SelectAllBackspace, "2024-06-10 11:02:05", End::Tab, "2024-06-10 11:02:05", 125},
        {"Return for OK", Start::SelectAll, "2024-6-10 11:2:5", End::Return, "2024-06-10 11:02:05", 125},
        {"tabbed in", Start::TabIn, "2024-06-10 11:02:05", End::Tab, "2024-06-10 11:02:05", 125},
        {"from the minutes", Start::MinuteSection, "02:05", End::Tab, "2024-06-10 11:02:05", 125},
        {"from the minutes, no leading zeros", Start::MinuteSection, "2:5", End::Tab, "2024-06-10 11:02:05", 125},
        {"pasted", Start::Paste, "2024-06-10 11:02:05", End::Tab, "2024-06-10 11:02:05", 125},
        {"no such minute", Start::SelectAll, "2024-06-10 11:62:05", End::Tab, nullptr, 0},
        {"nothing left", Start::SelectAllBackspace, "", End::Tab, nullptr, 0},
        // The time the camera shows, typed alone: the time of day today (before, "14:05" was
        // 2014-05-10 and OK moved every photo ten years).
        {"a time alone", Start::SelectAll, "11:02:05", End::Tab, "2024-06-10 11:02:05", 125},
        {"a time alone, tabbed in", Start::TabIn, "14:05", End::Tab, "2024-06-10 14:05:00", 11100},
        {"a time alone, Return for OK", Start::TabIn, "11:02:05", End::Return, "2024-06-10 11:02:05", 125},
        {"a time alone, pasted", Start::Paste, "11:02", End::Tab, "2024-06-10 11:02:00", 120},
        {"a time alone, 12-hour", Start::SelectAll, "11:02:05 am", End::Tab, "2024-06-10 11:02:05", 125},
        {"clicked in and left", Start::NoTyping, "", End::Tab, "2024-06-10 11:00:00", 0},
    };
    for (const TypedCase &c : cases) {
        SCOPED_TRACE(c.name);
        resetCamera();
        ZMCameraSheetViewController *page = open();
        QDateTimeEdit *field = page->cameraDatePicker();
        ASSERT_TRUE(field->isEnabled());
        ASSERT_EQ(QStringLiteral("2024-06-10 11:00:00"), field->text());
        enter(field, c.start, QString::fromUtf8(c.typed));
        leave(field, c.end);
        if (c.end == End::Return) {
            // Return takes the value and presses OK.
            ASSERT_TRUE(project.waitForEnd());
            EXPECT_EQ(1, project.endedCode);
            EXPECT_EQ(c.clockError, storedClockError());
            continue;
        }
        EXPECT_EQ(c.clockError, page->cameraClockError());
        EXPECT_EQ(c.clockError, page->cameraClockErrorField()->value());
        if (c.readBack)
            EXPECT_EQ(QString::fromUtf8(c.readBack), field->text());
        const QString note = ZMFieldNote::shownNote(field);
        EXPECT_EQ(!c.readBack, note.contains(QStringLiteral("can’t be read")) || note.startsWith(QStringLiteral("Type a date")))
            << note.toStdString();
        // The field runs on with the clock once left; the clock error stays as typed.
        clock = clock.addSecs(20);
        letClockTick(page);
        EXPECT_EQ(c.clockError, page->cameraClockError());
        ASSERT_TRUE(end(page->okButton()));
        EXPECT_EQ(c.clockError, storedClockError());
        clock = clock.addSecs(-20);
    }
}

TEST_F(CameraSheetTypingTest, TheClocksShowTheirOwnTimeWhateverTheComputersZone)
{
    // The pickers turned the wall clocks they are handed into the computer's local time: in
    // Tokyo "Camera time now" showed 20:00 for a Paris camera at 11:00, and typed times were read
    // back shifted the other way.
    struct ZoneScope
    {
        explicit ZoneScope(const char *zone) { qputenv("TZ", zone), tzset(); }
        ~ZoneScope() { qputenv("TZ", "UTC"), tzset(); }
    } tokyo("Asia/Tokyo");
    Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2001:05:19 18:36:41"));
    ZMCameraSheetViewController *page = open({photo});
    EXPECT_EQ(QStringLiteral("2024-06-10 11:00:00"), page->cameraDatePicker()->text());
    EXPECT_EQ(QStringLiteral("2001-05-19 18:36:41"), page->photoDatePicker()->text());
    EXPECT_EQ(QStringLiteral("2001-05-19 18:36:41"), page->originalDatePicker()->text());
    enter(page->photoDatePicker(), Start::SelectAll, QStringLiteral("2001-05-19 18:34:30"));
    leave(page->photoDatePicker(), End::Tab);
    EXPECT_EQ(131, page->cameraClockError());
    ASSERT_TRUE(end(page->cancelButton()));
}

TEST_F(CameraSheetTypingTest, ATimeTypedAloneNearMidnightIsTheOneNearestTheTimeShown)
{
    // The user types the clock they read; alone, a time takes the day that puts it within 12 hours
    // of the value shown. Before, it kept the day shown: 00:00:05 over 23:59:50 was a clock error
    // of -86385 s instead of +15 s, and OK moved every photo by about a day without a word.
    struct MidnightCase
    {
        const char *name;
        bool photoTime;     // typed into "Photo time" (else "Camera time now")
        const char *zone;   // the camera's zone
        QDateTime now;      // the present moment (UTC)
        const char *recorded; // the photo's recorded time ("Photo time")
        const char *shown;  // what the field shows before
        const char *typed;
        const char *readBack;
        qint64 clockError;
        const char *cameraZone; // the camera's zone after
    };
    const QDateTime june(QDate(2024, 6, 10), QTime(9, 0, 0), QTimeZone::utc());
    const MidnightCase cases[] = {
        // "Camera time now" 23:59:50, the camera's display at 00:00:05 (it was -86385 s).
        {"camera 15 s ahead past midnight", false, "Europe/Paris", june.addSecs(13 * 3600 - 10), nullptr,
         "2024-06-10 23:59:50", "00:00:05", "2024-06-11 00:00:05", 15, "Europe/Paris"},
        // 00:03:00 shown, 23:58:30 on the camera (it was +86130 s).
        {"camera behind before midnight", false, "Europe/Paris", june.addSecs(13 * 3600 + 180), nullptr,
         "2024-06-11 00:03:00", "23:58:30", "2024-06-10 23:58:30", -270, "Europe/Paris"},
        // New Year's Eve, 23:58 shown, 0:02 on the camera (it was -86160 s).
        {"camera ahead into the new year", false, "Europe/Paris",
         QDateTime(QDate(2024, 12, 31), QTime(22, 58, 0), QTimeZone::utc()), nullptr, "2024-12-31 23:58:00", "0:02",
         "2025-01-01 00:02:00", 240, "Europe/Paris"},
        // The window of the report: Dubai, 23:58:05 shown, the camera 3 min fast at 00:01 (it was -86227 s).
        {"camera in Dubai", false, "Asia/Dubai", QDateTime(QDate(2024, 6, 10), QTime(19, 58, 5), QTimeZone::utc()),
         nullptr, "2024-06-10 23:58:05", "00:01", "2024-06-11 00:01:00", 175, "Asia/Dubai"},
        // Recorded 00:02 by a camera 5 min ahead, really taken 23:57 the evening before (it was
        // 23:57 of the photo's day: OK set the camera to Etc/GMT+12 and -35700 s).
        {"photo taken before midnight", true, "Etc/GMT-2", june, "2025:03:10 00:02:00", "2025-03-10 00:02:00", "23:57",
         "2025-03-09 23:57:00", 300, "Etc/GMT-2"},
        {"photo taken after midnight", true, "Etc/GMT-2", june, "2025:03:09 23:58:00", "2025-03-09 23:58:00", "0:03",
         "2025-03-10 00:03:00", -300, "Etc/GMT-2"},
        // Far from midnight a time alone stays on the day shown.
        {"photo taken at noon", true, "Etc/GMT-2", june, "2025:03:09 12:02:00", "2025-03-09 12:02:00", "11:57",
         "2025-03-09 11:57:00", 300, "Etc/GMT-2"},
    };
    for (const MidnightCase &c : cases) {
        SCOPED_TRACE(c.name);
        Camera *camera = Camera::cameraInContext(project.context());
        camera->setTimeZoneName(QString::fromLatin1(c.zone));
        camera->setClockErrorValue(0);
        // The photo shown in the camera's zone, as before a first set-up (OK stored the last one).
        camera->setIsSetUpValue(false);
        camera->setPhotoTimeZoneName(QString());
        clock = c.now;
        QList<Image *> photos;
        if (c.recorded)
            photos << recordedPhoto(QStringLiteral("midnight.jpg"), QString::fromLatin1(c.recorded));
        ZMCameraSheetViewController *page = open(photos);
        QDateTimeEdit *field = c.photoTime ? static_cast<QDateTimeEdit *>(page->photoDatePicker()) : page->cameraDatePicker();
        ASSERT_TRUE(field->isEnabled());
        ASSERT_EQ(QString::fromLatin1(c.shown), field->text());
        enter(field, Start::SelectAll, QString::fromLatin1(c.typed));
        leave(field, End::Tab);
        EXPECT_EQ(QString::fromLatin1(c.readBack), field->text());
        EXPECT_EQ(c.clockError, page->cameraClockError());
        EXPECT_EQ(QString::fromLatin1(c.cameraZone), page->cameraTimeZone().name());
        ASSERT_TRUE(end(page->okButton()));
        EXPECT_EQ(c.clockError, storedClockError());
        if (!photos.isEmpty())
            project.context()->deleteObject(photos.first());
    }
}

// The hour that comes twice when the clocks go back, in "Camera time now" and "Photo time". A
// clock keeps the pass it shows, a time typed in that hour means the pass nearest the one shown,
// and one that nothing places is refused naming both offsets. Before, every reading of that hour
// took the second pass: the camera clock 02:59:40 (first pass) typed as 02:59:55 stored +3615 s,
// and Return in an unchanged photo time shown at its first pass set the camera an hour off.
TEST_F(CameraSheetTypingTest, TheHourThatComesTwiceReadsAsShownOrIsRefused)
{
    const auto utc = [](int y, int mo, int d, int h, int mi, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    };
    Camera *camera = Camera::cameraInContext(project.context());

    // "Camera time now": the camera's clock in its zone, 15 s fast as typed.
    const struct
    {
        const char *zone;
        QDateTime now;
        const char *shown;
        const char *typed;
        std::optional<qint64> clockError; // none: refused, the clock error stays 0
        const char *offsets;              // named by the refusal
    } clocks[] = {
        {"Europe/Berlin", utc(2024, 10, 27, 0, 59, 40), "2024-10-27 02:59:40", "02:59:55", 15, nullptr},
        {"Europe/Berlin", utc(2024, 10, 27, 1, 59, 40), "2024-10-27 02:59:40", "02:59:55", 15, nullptr},
        {"Europe/Berlin", utc(2024, 10, 27, 0, 59, 40), "2024-10-27 02:59:40", "2024-10-27 02:59:55", 15, nullptr},
        {"America/New_York", utc(2024, 11, 3, 5, 59, 40), "2024-11-03 01:59:40", "01:59:55", 15, nullptr},
        {"America/New_York", utc(2024, 11, 3, 6, 59, 40), "2024-11-03 01:59:40", "01:59:55", 15, nullptr},
        {"Europe/Berlin", utc(2024, 6, 10, 9, 0), "2024-06-10 11:00:00", "2024-10-27 02:30:00", std::nullopt, "+02:00 +01:00"},
        {"America/New_York", utc(2024, 6, 10, 9, 0), "2024-06-10 05:00:00", "2024-11-03 01:30:00", std::nullopt, "-04:00 -05:00"},
    };
    for (const auto &c : clocks) {
        SCOPED_TRACE(std::string("camera ") + c.zone + " " + c.typed + " at " + c.now.toString(Qt::ISODate).toStdString());
        camera->setTimeZoneName(QString::fromLatin1(c.zone));
        camera->setClockErrorValue(0);
        clock = c.now;
        ZMCameraSheetViewController *page = open();
        QDateTimeEdit *field = page->cameraDatePicker();
        ASSERT_EQ(QString::fromLatin1(c.shown), field->text());
        enter(field, Start::SelectAll, QString::fromLatin1(c.typed));
        leave(field, End::Tab);
        EXPECT_EQ(c.clockError.value_or(0), page->cameraClockError());
        const QString note = ZMFieldNote::shownNote(field);
        if (c.offsets) {
            for (const QString &offset : QString::fromLatin1(c.offsets).split(QLatin1Char(' ')))
                EXPECT_TRUE(note.contains(offset)) << note.toStdString();
        } else {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        }
        ASSERT_TRUE(end(page->okButton()));
        EXPECT_EQ(c.clockError.value_or(0), storedClockError());
    }

    // "Photo time": a photo whose camera (a fixed zone) gives it `taken`, shown in the photo's zone.
    const struct
    {
        const char *photoZone;
        const char *cameraZone;
        const char *recorded;
        QDateTime taken;
        const char *typed; // null: Return in the unchanged field
        QDateTime meant;   // invalid: refused, the photo keeps `taken`
    } photos[] = {
        {"Europe/Berlin", "Etc/GMT-2", "2024:10:27 02:30:00", utc(2024, 10, 27, 0, 30), nullptr, utc(2024, 10, 27, 0, 30)},
        {"Europe/Berlin", "Etc/GMT-1", "2024:10:27 02:30:00", utc(2024, 10, 27, 1, 30), nullptr, utc(2024, 10, 27, 1, 30)},
        {"Europe/Berlin", "Etc/GMT-2", "2024:10:27 02:30:00", utc(2024, 10, 27, 0, 30), "02:45:00", utc(2024, 10, 27, 0, 45)},
        {"Europe/Berlin", "Etc/GMT-1", "2024:10:27 02:30:00", utc(2024, 10, 27, 1, 30), "02:45:00", utc(2024, 10, 27, 1, 45)},
        {"America/New_York", "Etc/GMT+4", "2024:11:03 01:30:00", utc(2024, 11, 3, 5, 30), nullptr, utc(2024, 11, 3, 5, 30)},
        {"America/New_York", "Etc/GMT+5", "2024:11:03 01:30:00", utc(2024, 11, 3, 6, 30), nullptr, utc(2024, 11, 3, 6, 30)},
        {"America/New_York", "Etc/GMT+5", "2024:11:03 01:30:00", utc(2024, 11, 3, 6, 30), "01:10:00", utc(2024, 11, 3, 6, 10)},
        {"Europe/Berlin", "Etc/GMT-2", "2024:06:01 12:00:00", utc(2024, 6, 1, 10, 0), "2024-10-27 02:30:00", QDateTime()},
    };
    for (const auto &c : photos) {
        SCOPED_TRACE(std::string("photo ") + c.photoZone + " " + c.recorded + " " + (c.typed ? c.typed : "Return"));
        camera->setTimeZoneName(QString::fromLatin1(c.cameraZone));
        camera->setClockErrorValue(0);
        camera->setPhotoTimeZoneName(QString::fromLatin1(c.photoZone));
        clock = utc(2024, 12, 1, 9, 0);
        Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QString::fromLatin1(c.recorded));
        ZMCameraSheetViewController *page = open({photo});
        ZMDatePicker *field = page->photoDatePicker();
        ASSERT_EQ(page->photoTimeZone().name(), QString::fromLatin1(c.photoZone));
        EXPECT_EQ(c.taken, page->photoDate());
        if (c.typed) {
            enter(field, Start::SelectAll, QString::fromLatin1(c.typed));
        } else {
            field->setFocus(Qt::MouseFocusReason);
        }
        leave(field, End::Return);
        const QDateTime expected = c.meant.isValid() ? c.meant : c.taken;
        EXPECT_EQ(expected, page->photoDate());
        const QString note = ZMFieldNote::shownNote(field);
        EXPECT_EQ(!c.meant.isValid(), note.contains(QStringLiteral("+02:00")) && note.contains(QStringLiteral("+01:00")))
            << note.toStdString();
        ASSERT_TRUE(end(page->okButton()));
        // OK gives the photo the time shown (or typed).
        EXPECT_EQ(expected, photo->timestamp());
        photo->managedObjectContext()->deleteObject(photo);
        project.context()->processPendingChanges();
    }

    // A value changed section by section (a section stepped or typed over) into the repeated hour,
    // far from the time shown, sets nothing either, and says why. Before, it was dropped silently.
    {
        SCOPED_TRACE("camera clock stepped into the repeated hour");
        camera->setTimeZoneName(QStringLiteral("Europe/Berlin"));
        camera->setClockErrorValue(0);
        camera->setPhotoTimeZoneName(QString());
        clock = utc(2024, 6, 10, 9, 0);
        ZMCameraSheetViewController *page = open();
        QDateTimeEdit *field = page->cameraDatePicker();
        field->setFocus(Qt::MouseFocusReason);
        field->setDateTime(QDateTime(QDate(2024, 10, 27), QTime(2, 30), QTimeZone::utc()));
        EXPECT_EQ(0, page->cameraClockError());
        const QString note = ZMFieldNote::shownNote(field);
        EXPECT_TRUE(note.contains(QStringLiteral("+02:00")) && note.contains(QStringLiteral("+01:00"))) << note.toStdString();
        ASSERT_TRUE(end(page->okButton()));
        EXPECT_EQ(0, storedClockError());
    }
    {
        SCOPED_TRACE("photo time stepped into the repeated hour");
        camera->setTimeZoneName(QStringLiteral("Etc/GMT-2"));
        camera->setClockErrorValue(0);
        camera->setPhotoTimeZoneName(QStringLiteral("Europe/Berlin"));
        clock = utc(2024, 12, 1, 9, 0);
        Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 12:00:00"));
        ZMCameraSheetViewController *page = open({photo});
        ZMDatePicker *field = page->photoDatePicker();
        field->setFocus(Qt::MouseFocusReason);
        field->setDateTime(QDateTime(QDate(2024, 10, 27), QTime(2, 30), QTimeZone::utc()));
        leave(field, End::Return);
        EXPECT_EQ(QStringLiteral("Etc/GMT-2"), page->cameraTimeZone().name());
        EXPECT_EQ(0, page->cameraClockError());
        const QString note = ZMFieldNote::shownNote(field);
        EXPECT_TRUE(note.contains(QStringLiteral("+02:00")) && note.contains(QStringLiteral("+01:00"))) << note.toStdString();
        ASSERT_TRUE(end(page->okButton()));
        EXPECT_EQ(utc(2024, 6, 1, 10, 0), photo->timestamp());
    }
}

// The table of times typed where the clocks change (tests/support), in "Photo time" (shown in the
// photo's zone, the camera's clock a fixed zone that gives the photo the time shown) and in
// "Camera time now" (the camera's clock in its zone, now the time shown). Each is the instant
// meant, or refused with a note saying why: a time the zone skips "does not exist" there (before,
// it was taken two hours from either reading, and the camera got a clock error from it). The
// clocks are wall clocks in the zone chosen beside them: a zone typed with the time is refused.
TEST_F(CameraSheetTypingTest, ATimeTypedWhereTheClocksChangeIsTheOneMeantOrRefusedSayingWhy)
{
    Camera *camera = Camera::cameraInContext(project.context());
    // The note a refusal shows; none where the text is taken.
    const auto expectNote = [](const zmtest::TypedAtClockChange &c, const QString &note) {
        if (c.zoned)
            EXPECT_TRUE(note.contains(QStringLiteral("can’t be read"))) << note.toStdString();
        else if (c.refused())
            EXPECT_TRUE(note.contains(QString::fromLatin1(c.note))) << note.toStdString();
        else
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
    };
    for (const zmtest::TypedAtClockChange &c : zmtest::kTypedAtClockChanges) {
        const bool refused = c.refused() || c.zoned;
        {
            SCOPED_TRACE(std::string("photo time ") + c.locale + " " + c.zone + " " + c.typed);
            // A camera set to the fixed offset the photo's zone has at the time shown.
            const int hours = QTimeZone(c.zone).offsetFromUtc(c.shown) / 3600;
            const QString cameraZone = hours == 0 ? QStringLiteral("GMT")
                                                  : QStringLiteral("Etc/GMT%1%2").arg(hours > 0 ? QLatin1Char('-') : QLatin1Char('+')).arg(std::abs(hours));
            camera->setTimeZoneName(cameraZone);
            camera->setClockErrorValue(0);
            camera->setPhotoTimeZoneName(c.zoneName());
            clock = zmtest::utcAt(2024, 12, 1, 9, 0);
            const QDateTime shownInZone = c.shown.toTimeZone(QTimeZone(c.zone));
            Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QDateTime(shownInZone.date(), shownInZone.time())
                                                                      .toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")));
            ZMCameraSheetViewController *page = open({photo});
            ZMDatePicker *field = page->photoDatePicker();
            ASSERT_EQ(c.shown, page->photoDate());
            field->setLocale(c.qlocale());
            enter(field, Start::SelectAll, c.text());
            leave(field, End::Return);
            EXPECT_EQ(refused ? c.shown : c.meant, page->photoDate());
            expectNote(c, ZMFieldNote::shownNote(field));
            ASSERT_TRUE(end(page->cancelButton()));
            photo->managedObjectContext()->deleteObject(photo);
            project.context()->processPendingChanges();
        }
        {
            SCOPED_TRACE(std::string("camera time now ") + c.locale + " " + c.zone + " " + c.typed);
            camera->setTimeZoneName(c.zoneName());
            camera->setClockErrorValue(0);
            camera->setPhotoTimeZoneName(QString());
            clock = c.shown;
            ZMCameraSheetViewController *page = open();
            ZMDateTimeField *field = page->cameraDatePicker();
            field->setLocale(c.qlocale());
            enter(field, Start::SelectAll, c.text());
            leave(field, End::Tab);
            EXPECT_EQ(refused ? 0 : c.shown.secsTo(c.meant), page->cameraClockError());
            expectNote(c, ZMFieldNote::shownNote(field));
            ASSERT_TRUE(end(page->cancelButton()));
        }
    }
}
