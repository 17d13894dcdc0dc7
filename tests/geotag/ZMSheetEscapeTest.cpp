// Escape and the close button on the sheets whose Cancel can be disabled or hidden: the camera
// set-up of photos being imported (Cancel disabled), the track-geocoding set-up after a track
// import (Cancel hidden) and a worker already stopping (Cancel disabled), beside the same sheets
// with their Cancel offered, which Escape still presses.
//
// Before, Escape ended any of them with 0: loading photos into a project whose camera was not
// set up and pressing Escape in the camera set-up (once, to close a field's note) rolled the whole
// import back, "0 photos", with no word.

#include "CameraSheetFixture.h"
#include "TrackGeocodeSheetFixture.h"

#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "platform/OperationQueue.h"
#include "platform/store/FetchRequest.h"
#include "ui/ZMDateTimeField.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMSheetProgressViewController.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>

using namespace geotagtest;

namespace {

// A worker whose one step runs until released, whatever a stop asks.
class HeldWorker : public ZMSheetProgressViewController
{
public:
    std::atomic<bool> release = false;
    std::atomic<bool> running = false;

protected:
    void startProcessing() override
    {
        operationQueue()->addOperation(Operation::blockOperation([this] {
            running = true;
            while (!release.load())
                QThread::msleep(2);
        }));
    }
};

class SheetEscapeTest : public CameraSheetKeyboardTest
{
protected:
    int photoCount() { return int(project.context()->fetch<Image>(FetchRequest(Image::entityName())).size()); }

    // Shows `page` on the project's window, active.
    void showActive(ZMSheetViewController *page)
    {
        project.ended = 0;
        project.endedCode = -1;
        sheet = project.begin(page);
        ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
        QApplication::setActiveWindow(sheet->window());
        sheet->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->window(), 5000));
    }

    DefaultsScope geocodingDefaults{clearedDefaults(trackgeocodetest::kDefaultsKeys)};
};

} // namespace

TEST_F(SheetEscapeTest, EscapeAndTheCloseButtonEndOnlyASheetWhoseCancelIsOffered)
{
    Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:01:35"));
    struct Case
    {
        const char *sheet;
        std::function<ZMSheetViewController *()> make;
        // What the user did on the shown page before the key (may be empty).
        std::function<void(ZMSheetViewController *)> before;
        bool cancelOffered;
    };
    const Case cases[] = {
        {"camera set-up of imported photos (Cancel disabled)",
         [&] {
             auto *page = new ZMCameraSheetViewController;
             page->setImages({photo});
             return page;
         },
         {}, false},
        {"camera set-up from the window's command", [] { return new ZMCameraSheetViewController; }, {}, true},
        {"geocoding set-up after a track import (Cancel hidden)",
         [] {
             auto *page = new ZMTrackGeocodeSheetViewController;
             page->setTrackValueKeys({QStringLiteral("altitude")});
             return page;
         },
         {}, false},
        {"worker stopping (Cancel disabled)", [] { return new HeldWorker; },
         [](ZMSheetViewController *page) {
             auto *worker = static_cast<HeldWorker *>(page);
             ASSERT_TRUE(waitFor([&] { return worker->running.load(); }));
             worker->cancelButton()->click();
             EXPECT_EQ(worker->subTitleField()->text(), QStringLiteral("Stopping…"));
         },
         false},
        {"worker running", [] { return new HeldWorker; },
         [](ZMSheetViewController *page) { ASSERT_TRUE(waitFor([&] { return static_cast<HeldWorker *>(page)->running.load(); })); },
         true},
    };
    const std::pair<const char *, std::function<void(QDialog *)>> roads[] = {
        {"Escape", [](QDialog *w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close button", [](QDialog *w) { w->close(); }},
    };
    for (const Case &c : cases) {
        for (const auto &[road, take] : roads) {
            SCOPED_TRACE(std::string(c.sheet) + ", " + road);
            ZMSheetViewController *page = c.make();
            auto *worker = dynamic_cast<HeldWorker *>(page);
            ASSERT_NO_FATAL_FAILURE(showActive(page));
            // A change made while the sheet is up (as the import's photos are).
            const int before = photoCount();
            project.photo(QStringLiteral("during.jpg"), kNoon);
            if (c.before)
                c.before(page);
            take(sheet->window());
            settle();
            if (c.cancelOffered) {
                // Pressed the Cancel: a worker stops in order, the sheet ending once its work has.
                if (worker) {
                    EXPECT_EQ(project.ended, 0);
                    EXPECT_EQ(worker->subTitleField()->text(), QStringLiteral("Stopping…"));
                    worker->release = true;
                }
                ASSERT_TRUE(project.waitForEnd());
                EXPECT_EQ(project.endedCode, 0);
                EXPECT_EQ(photoCount(), before);
                continue;
            }
            EXPECT_EQ(project.ended, 0);
            ASSERT_TRUE(sheet);
            EXPECT_TRUE(sheet->window()->isVisible());
            EXPECT_EQ(photoCount(), before + 1);
            if (worker) {
                // The stop the user asked for ends it, once, when the work is done.
                worker->release = true;
                ASSERT_TRUE(project.waitForEnd());
                EXPECT_EQ(project.endedCode, 0);
                settle();
                EXPECT_EQ(project.ended, 1);
                continue;
            }
            sheet->dismissSheetWithReturnCode(1);
            ASSERT_TRUE(project.waitForEnd());
            EXPECT_EQ(photoCount(), before + 1);
        }
    }
}

TEST_F(SheetEscapeTest, AnEscapeThatClosesARefusedTimesNoteEndsNothingElse)
{
    // The camera set-up refuses a time typed in "Camera time now" and says so under the field; the
    // user presses Escape to close the note. That Escape ended the sheet.
    Image *photo = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:01:35"));
    for (const bool imported : {true, false}) {
        SCOPED_TRACE(imported ? "photos being imported (Cancel disabled)" : "window's command (Cancel enabled)");
        auto *page = new ZMCameraSheetViewController;
        if (imported)
            page->setImages({photo});
        ASSERT_NO_FATAL_FAILURE(showActive(page));
        ASSERT_EQ(page->cancelButton()->isEnabled(), !imported);
        const int before = photoCount();
        project.photo(QStringLiteral("during.jpg"), kNoon);
        ZMDateTimeField *field = page->cameraDatePicker();
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("2026-12-16 22:61:00"));
        QTest::keyClick(field, Qt::Key_Tab);
        ASSERT_FALSE(ZMFieldNote::shownNote(field).isEmpty());

        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && focus->window() == sheet->window());
        QTest::keyClick(focus, Qt::Key_Escape);
        settle();
        EXPECT_TRUE(ZMFieldNote::shownNote(field).isEmpty());
        EXPECT_EQ(project.ended, 0);
        ASSERT_TRUE(sheet && sheet->window()->isVisible());
        EXPECT_EQ(photoCount(), before + 1);

        // The next Escape is the Cancel's, when there is one.
        QTest::keyClick(focus, Qt::Key_Escape);
        settle();
        if (imported) {
            EXPECT_EQ(project.ended, 0);
            EXPECT_EQ(photoCount(), before + 1);
            sheet->dismissSheetWithReturnCode(1);
            ASSERT_TRUE(project.waitForEnd());
        } else {
            ASSERT_TRUE(project.waitForEnd());
            EXPECT_EQ(project.endedCode, 0);
            EXPECT_EQ(photoCount(), before);
        }
    }
}
