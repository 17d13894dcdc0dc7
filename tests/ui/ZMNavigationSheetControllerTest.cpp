// Navigation sheets on a real project window, store and undo manager: undo groups, end codes,
// the error sheet and follow-up chain, pushes with their resize rule, hooks and action routing.
#include "ZMSheetTestSupport.h"

#include "model/ZMDocument.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMResponder.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

using namespace zmsheettest;

namespace {

// Records how a sheet ended. The handler keeps a pointer to this record, so the record must stay
// in place until the sheet can no longer call it.
struct HandlerRecord
{
    int calls = 0;
    // A sheet can also end with -1, so a test has to look at calls, not at code, to know whether
    // the handler ran.
    int code = -1;
    // Meant for comparing addresses: the sheet deletes itself after it ends, so the pointer must
    // not be followed later.
    ZMSheetController *sheet = nullptr;
    ZMSheetController::CompletionHandler handler()
    {
        return [this](ZMSheetController *s, int c) {
            ++calls;
            code = c;
            sheet = s;
        };
    }
};

// Goes through the application's top-level windows, asks for the controller of each visible one
// and returns the first that is an error sheet. Null means that none is on screen, which several
// tests expect.
ZMSheetErrorsController *visibleErrorSheet()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w)))
                return c;
    return nullptr;
}

class NavigationSheetTest : public ::testing::Test
{
protected:
    // The setting is static and one test turns it off, so each test starts by turning it on again.
    void SetUp() override { ZMNavigationSheetController::setAnimatesPushes(true); }
    Project project;
    // Shared with the pages, which add their appearance calls to it as "name:event". Shared
    // ownership keeps the list alive for a page that outlasts the test's own use of it.
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();

    TestPage *page(const QString &name, QSize size = QSize(300, 200)) { return new TestPage(name, size, log); }
};

} // namespace

TEST_F(NavigationSheetTest, CancelAfterThreePagesUndoesEverythingInOneStep)
{
    // Baseline for the check after the cancel, which must leave no extra undo step behind.
    const int undoStepsBefore = project.undo.undoCount();
    HandlerRecord record;
    auto *first = page(QStringLiteral("first"));
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), first);
    sheet->beginSheetWithCompletionHandler(record.handler());
    EXPECT_TRUE(sheet->window()->isVisible());
    EXPECT_EQ(sheet->window()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->window()->parentWidget(), &project.window);

    project.insertPhoto(QStringLiteral("one.jpg"));
    sheet->pushSheetViewController(page(QStringLiteral("second"), QSize(350, 220)));
    // A null former page means that the push is over. The next push waits for that, so the three
    // pages follow each other one at a time.
    ASSERT_TRUE(waitFor([&] { return sheet->formerTopSheetViewController() == nullptr; }));
    Image *two = project.insertPhoto(QStringLiteral("two.jpg"));
    auto *third = page(QStringLiteral("third"), QSize(320, 240));
    sheet->pushSheetViewController(third);
    ASSERT_TRUE(waitFor([&] { return sheet->formerTopSheetViewController() == nullptr; }));
    // A changed value on top of two inserted photos: the cancel has to take back both kinds of
    // change, made across all three pages, as one group.
    two->setValue(QStringLiteral("label"), QStringLiteral("changed"));
    // An error and a follow-up are both pending when the sheet is cancelled. Code 0 has to drop
    // them, so neither an error sheet nor the page named next may appear.
    sheet->registerErrorWithMessage(QStringLiteral("never shown"));
    sheet->setFollowupSheetController(new ZMNavigationSheetController(project.sheetContext(), page(QStringLiteral("next"))));
    EXPECT_EQ(project.photoCount(), 2);

    third->cancel(nullptr);
    ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(project.photoCount(), 0);
    // One undo step in all, taken by the cancel: nothing of the sheet is left to undo.
    EXPECT_EQ(project.undo.undoCount(), undoStepsBefore);
    EXPECT_EQ(project.undo.groupingLevel(), 0);
    // Lets pending events run first; otherwise a sheet that opens late would slip past the two
    // checks below.
    settle();
    EXPECT_EQ(visibleErrorSheet(), nullptr);
    EXPECT_FALSE(log->contains(QStringLiteral("next:willAppear")));
    EXPECT_TRUE(waitFor([&] { return sheet.isNull(); }));
    EXPECT_EQ(record.calls, 1);
    // One sheet begun and one ended, so the pending follow-up never started.
    EXPECT_EQ(project.sheetsBegun, 1);
    EXPECT_EQ(project.sheetsEnded, 1);
}

TEST_F(NavigationSheetTest, OkWithErrorsShowsErrorSheetThenFollowupThenHandlerOnce)
{
    HandlerRecord record;
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page(QStringLiteral("first")));
    sheet->beginSheetWithCompletionHandler(record.handler());
    // Workers register from their own threads.
    std::thread a([&] { sheet->registerErrorWithMessage(QStringLiteral("Failed to read a.jpg"), QStringLiteral("ExifTool: bad header")); });
    // Each thread is joined before the next one starts, which fixes the order of the errors: a.jpg
    // is row 0 and b.jpg is row 1.
    a.join();
    std::thread b([&] { sheet->registerErrorWithMessage(QStringLiteral("Failed to read b.jpg")); });
    b.join();
    auto *next = page(QStringLiteral("followup"));
    QPointer<ZMNavigationSheetController> followup = new ZMNavigationSheetController(project.sheetContext(), next);
    sheet->setFollowupSheetController(followup);
    project.insertPhoto(QStringLiteral("kept.jpg"));

    sheet->dismissSheetWithReturnCode(1);
    ASSERT_TRUE(waitFor([&] { return visibleErrorSheet() != nullptr; }));
    ZMSheetErrorsController *errors = visibleErrorSheet();
    // The chain goes one sheet at a time: errors first, then the follow-up, then the handler.
    // While the error sheet is up, the two later stages must not have begun.
    EXPECT_FALSE(followup->isBegun());
    EXPECT_EQ(record.calls, 0);
    ASSERT_EQ(errors->tableView()->rowCount(), 2);
    EXPECT_EQ(errors->tableView()->item(0, 0)->text(), QStringLiteral("Failed to read a.jpg"));
    // The second error was registered without a detail, which reads back as an empty string.
    EXPECT_EQ(errors->sheetErrors().at(1).detail(), QString());
    EXPECT_EQ(errors->tableView()->selectionMode(), QAbstractItemView::NoSelection);
    // The error sheet's group is its own: the first sheet's group is closed already.
    EXPECT_EQ(project.undo.groupingLevel(), 1);
    saveScreenshot(errors->window(), QStringLiteral("error-sheet"));

    errors->window()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    // The QPointer is tested before it is used, because the follow-up may be deleted while the
    // wait runs.
    ASSERT_TRUE(waitFor([&] { return followup && followup->window()->isVisible(); }));
    EXPECT_EQ(record.calls, 0);
    // The follow-up's undo group sits inside another one, unlike that of a sheet begun on its own.
    EXPECT_TRUE(followup->isUndoGroupNested());

    followup->dismissSheetWithReturnCode(1);
    ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
    settle();
    // The handler was given to the first sheet but runs once, after the follow-up has ended, and
    // gets the code 1.
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.code, 1);
    EXPECT_EQ(project.photoCount(), 1);
    EXPECT_EQ(project.undo.groupingLevel(), 0);
    EXPECT_TRUE(waitFor([&] { return sheet.isNull() && followup.isNull(); }));
}

// Codes other than 0 keep the sheet's changes. With 5 and -1, a registered error and a follow-up
// are dropped as they are on a cancel, but nothing is rolled back; only the ending with 1 leads on
// to them.
TEST_F(NavigationSheetTest, EndCodesOtherThanCancel)
{
    struct Case
    {
        int code;
        bool withFollowup;
    };
    for (const Case c : {Case{1, false}, Case{5, true}, Case{-1, true}}) {
        SCOPED_TRACE(c.code);
        HandlerRecord record;
        QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page(QStringLiteral("p")));
        sheet->beginSheetWithCompletionHandler(record.handler());
        project.insertPhoto(QStringLiteral("x.jpg"));
        // Counted after the insert, so an equal count at the end means that the photo was kept.
        // Photos pile up over the passes, which rules out a fixed number.
        const int before = project.photoCount();
        if (c.withFollowup) {
            sheet->registerErrorWithMessage(QStringLiteral("dropped"));
            sheet->setFollowupSheetController(new ZMNavigationSheetController(project.sheetContext(), page(QStringLiteral("unused"))));
        }
        // Taken now because the QPointer turns null once the sheet is deleted, and the handler's
        // argument is compared after that may have happened.
        ZMSheetController *raw = sheet;
        sheet->dismissSheetWithReturnCode(c.code);
        ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
        settle();
        EXPECT_EQ(record.code, c.code);
        EXPECT_EQ(record.sheet, raw);
        EXPECT_EQ(record.calls, 1);
        EXPECT_EQ(project.photoCount(), before);
        EXPECT_EQ(visibleErrorSheet(), nullptr);
        EXPECT_FALSE(log->contains(QStringLiteral("unused:willAppear")));
    }
}

TEST_F(NavigationSheetTest, DismissingTwiceEndsTheUndoGroupOnce)
{
    LogCapture capture;
    HandlerRecord record;
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page(QStringLiteral("p")));
    sheet->beginSheetWithCompletionHandler(record.handler());
    project.insertPhoto(QStringLiteral("x.jpg"));
    EXPECT_EQ(project.undo.groupingLevel(), 1);
    sheet->dismissSheetWithReturnCode(1);
    // The group is closed within the dismiss call itself, before any events run.
    EXPECT_EQ(project.undo.groupingLevel(), 0);
    // The sheet still exists here but has already ended. This call may only log: its code 0 must
    // neither undo the photo nor reach the handler, which later gets the first code, 1.
    sheet->dismissSheetWithReturnCode(0);
    EXPECT_EQ(project.undo.groupingLevel(), 0);
    EXPECT_EQ(capture.count(QStringLiteral("## ERROR: Sheet has no parent")), 1);
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.code, 1);
    EXPECT_EQ(project.photoCount(), 1); // the second call undid nothing
}

TEST_F(NavigationSheetTest, PushGrowsDownwardAndStaysCentred)
{
    for (bool animated : {true, false}) {
        SCOPED_TRACE(animated);
        ZMNavigationSheetController::setAnimatesPushes(animated);
        // Both passes write to the same list, and the checks below compare it from its start.
        log->clear();
        auto *first = page(QStringLiteral("first"), QSize(400, 300));
        QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), first);
        sheet->beginSheetWithCompletionHandler();
        QDialog *w = sheet->window();
        const QRect before = w->geometry();
        EXPECT_EQ(before.size(), QSize(400, 300));
        // Attached to the top of the project window, centred.
        EXPECT_EQ(before.top(), project.window.geometry().top());
        EXPECT_EQ(before.center().x(), project.window.geometry().center().x());

        auto *second = page(QStringLiteral("second"), QSize(500, 350));
        sheet->pushSheetViewController(second);
        // Only an animated push keeps the outgoing page as the former page for a while, so this is
        // checked in that pass alone.
        if (animated) {
            EXPECT_EQ(sheet->formerTopSheetViewController(), first);
        }
        ASSERT_TRUE(waitFor([&] { return sheet->formerTopSheetViewController() == nullptr; }));
        const QRect after = w->geometry();
        EXPECT_EQ(sheet->window(), w); // the same sheet window stays on screen
        // The page is 100 wider, so the left edge moves out by half of that, 50, and the centre
        // stays where it was. The top is fixed, so the 50 of extra height all goes downward.
        EXPECT_EQ(after.left(), before.left() - 50);
        EXPECT_EQ(after.top(), before.top());
        EXPECT_EQ(after.size(), before.size() + QSize(100, 50));
        EXPECT_EQ(second->geometry().size(), QSize(500, 350));
        EXPECT_TRUE(second->isVisible());
        EXPECT_EQ(second->navigationSheetController(), sheet.data());

        // The order is part of what pages can rely on. The first page is added before willAppear,
        // while a pushed page gets willAppear before it is added. The outgoing page's didDisappear
        // comes last.
        EXPECT_EQ(*log, (QStringList{"first:added", "first:willAppear", "first:didAppear", "first:willDisappear",
                                     "second:willAppear", "second:added", "second:didAppear", "first:didDisappear"}));
        sheet->dismissSheetWithReturnCode(1);
        ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
        // The eight entries checked above are skipped, which leaves what the dismissal wrote. It
        // concerns the page on top alone; the first page already had its calls during the push.
        EXPECT_EQ(log->mid(8), (QStringList{"second:willDisappear", "second:didDisappear"}));
    }
}

TEST_F(NavigationSheetTest, TargetFrameRule)
{
    // The width grows by 100, so x goes from 100 to 100 - 50 = 50. The height grows by 50 and y
    // stays at 50.
    EXPECT_EQ(ZMNavigationSheetController::targetFrame(QRect(100, 50, 400, 300), QSize(400, 300), QSize(500, 350)),
              QRect(50, 50, 500, 350));
    // The same rule for a smaller page: the width shrinks by 100, so x goes from 100 to 100 + 50 =
    // 150, again with y at 50.
    EXPECT_EQ(ZMNavigationSheetController::targetFrame(QRect(100, 50, 400, 300), QSize(400, 300), QSize(300, 200)),
              QRect(150, 50, 300, 200));
}

TEST_F(NavigationSheetTest, CancellingAFollowupRollsBackOnlyItsOwnChanges)
{
    HandlerRecord record;
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page(QStringLiteral("first")));
    sheet->beginSheetWithCompletionHandler(record.handler());
    project.insertPhoto(QStringLiteral("first.jpg"));
    QPointer<ZMNavigationSheetController> followup = new ZMNavigationSheetController(project.sheetContext(), page(QStringLiteral("second")));
    sheet->setFollowupSheetController(followup);
    // Confirming the first sheet settles first.jpg, so the follow-up's later cancel can only reach
    // second.jpg.
    sheet->dismissSheetWithReturnCode(1);
    ASSERT_TRUE(waitFor([&] { return followup && followup->window()->isVisible(); }));
    project.insertPhoto(QStringLiteral("second.jpg"));
    EXPECT_EQ(project.photoCount(), 2);
    followup->cancel(nullptr);
    ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
    // The first sheet ended with 1, yet its handler gets the 0 of the follow-up, the last sheet in
    // the chain.
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(project.photoCount(), 1);
}

TEST_F(NavigationSheetTest, PageWithoutLinkStillEndsItsSheetWithUndo)
{
    LogCapture capture;
    HandlerRecord record;
    auto *p = page(QStringLiteral("p"));
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), p);
    sheet->beginSheetWithCompletionHandler(record.handler());
    project.insertPhoto(QStringLiteral("x.jpg"));
    // Cuts the page's link to its sheet while the sheet is up. The page's cancel then has to find
    // the sheet by another way, logging both the lost link and the sheet it found, and still end
    // it with 0 and a rollback.
    p->setNavigationSheetController(nullptr);
    p->cancel();
    EXPECT_EQ(capture.count(QStringLiteral("## ERROR: Navigation sheet controller has vanished")), 1);
    EXPECT_EQ(capture.count(QStringLiteral("## ERROR: Found unreferenced navigation sheet controller")), 1);
    ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(project.photoCount(), 0);
    EXPECT_EQ(project.undo.groupingLevel(), 0);
}

TEST_F(NavigationSheetTest, SheetDestroyedWhileUpClosesItsUndoGroup)
{
    // Before: a sheet that went away while shown (its project window closed under it) left its
    // undo group open, so every later change of the project fell into a group nobody closes.
    auto *sheet = new ZMNavigationSheetController(project.sheetContext(), page(QStringLiteral("p")));
    sheet->beginSheetWithCompletionHandler();
    project.insertPhoto(QStringLiteral("x.jpg"));
    // Deleting the sheet while it is up counts as a cancel for the data: the group is closed and
    // the photo inserted in it is undone.
    delete sheet;
    EXPECT_EQ(project.undo.groupingLevel(), 0);
    EXPECT_EQ(project.photoCount(), 0);
}

TEST_F(NavigationSheetTest, EndingASheetThatChangedNothingLeavesTheEarlierSheetAlone)
{
    // Before: a sheet cancelled without a change undid the sheet confirmed before it, because its
    // empty undo group was dropped and the undo went to the group below, whichever way it ended.
    const std::pair<const char *, std::function<void(ZMNavigationSheetController *)>> ends[] = {
        {"Cancel", [](ZMNavigationSheetController *s) { s->cancel(nullptr); }},
        {"Escape", [](ZMNavigationSheetController *s) { s->window()->reject(); }},
        {"gone while up", [](ZMNavigationSheetController *s) { delete s; }},
    };
    for (const auto &[how, endSheet] : ends) {
        SCOPED_TRACE(how);
        // Starts each way of ending with an empty undo stack, so the count of 1 below can only be
        // the confirmed sheet.
        project.undo.removeAllActions();
        HandlerRecord confirmed;
        QPointer<ZMNavigationSheetController> first = new ZMNavigationSheetController(project.sheetContext(), page(QStringLiteral("first")));
        first->beginSheetWithCompletionHandler(confirmed.handler());
        project.insertPhoto(QStringLiteral("kept.jpg"));
        first->dismissSheetWithReturnCode(1);
        ASSERT_TRUE(waitFor([&] { return confirmed.calls > 0; }));

        TestPage *secondPage = page(QStringLiteral("second"));
        secondPage->addCancelButton(); // Escape ends a sheet through its Cancel
        QPointer<ZMNavigationSheetController> second = new ZMNavigationSheetController(project.sheetContext(), secondPage);
        second->beginSheetWithCompletionHandler();
        // The second sheet inserted nothing, so its group is empty and there is nothing of its own
        // to undo. The photo confirmed by the first sheet has to survive.
        endSheet(second);
        ASSERT_TRUE(waitFor([&] { return second.isNull(); }));
        EXPECT_EQ(project.photoCount(), 1);
        EXPECT_EQ(project.undo.undoCount(), 1);
        EXPECT_EQ(project.undo.groupingLevel(), 0);
        project.undo.undo(); // the confirmed sheet is still the one undo step
        // The undo also brings the project back to no photos, which the next pass needs for its
        // count of 1.
        EXPECT_EQ(project.photoCount(), 0);
    }
}

TEST_F(NavigationSheetTest, EscapeEndsTheSheetLikeCancel)
{
    HandlerRecord record;
    TestPage *shown = page(QStringLiteral("p"));
    // Needed for the rejection below to work, since a sheet without a Cancel button stays up.
    shown->addCancelButton();
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), shown);
    sheet->beginSheetWithCompletionHandler(record.handler());
    project.insertPhoto(QStringLiteral("x.jpg"));
    // QDialog turns an Escape key press into this call.
    sheet->window()->reject();
    ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(project.photoCount(), 0);
}

TEST_F(NavigationSheetTest, EscapeAndTheCloseButtonEndASheetOnlyThroughItsShownEnabledCancel)
{
    // Before: Escape, the window's close button and a close from the window manager ended every
    // sheet with 0, also one whose Cancel was disabled or hidden, and what the sheet had done
    // (photos just imported) was rolled back without a word.
    enum class Button { Enabled, Disabled, Hidden, DisabledAndHidden, None };
    // The five states a page's Cancel can be in. Only a button that is both shown and enabled lets
    // the sheet end.
    const struct
    {
        const char *cancel;
        Button button;
        bool ends;
    } states[] = {
        {"enabled", Button::Enabled, true},          {"disabled", Button::Disabled, false},
        {"hidden", Button::Hidden, false},           {"disabled and hidden", Button::DisabledAndHidden, false},
        {"no Cancel", Button::None, false},
    };
    // Each road is tried with each state, fifteen combinations in all, because they enter the
    // dialog at different points: a key event, a close request and a direct call.
    const std::pair<const char *, std::function<void(QDialog *)>> roads[] = {
        {"Escape", [](QDialog *w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close button", [](QDialog *w) { w->close(); }},
        {"reject", [](QDialog *w) { w->reject(); }},
    };
    for (const auto &state : states) {
        for (const auto &[road, take] : roads) {
            SCOPED_TRACE(std::string(state.cancel) + ", " + road);
            TestPage *shown = page(QStringLiteral("p"));
            if (state.button != Button::None) {
                QPushButton *cancel = shown->addCancelButton();
                // Hidden leaves the button enabled and Disabled leaves it shown, so each of the
                // two conditions is tested without the other.
                cancel->setEnabled(state.button == Button::Enabled || state.button == Button::Hidden);
                cancel->setHidden(state.button == Button::Hidden || state.button == Button::DisabledAndHidden);
            }
            HandlerRecord record;
            QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), shown);
            sheet->beginSheetWithCompletionHandler(record.handler());
            // Counted before the insert here, so a rollback gives this number and a kept change
            // gives one more.
            const int before = project.photoCount();
            project.insertPhoto(QStringLiteral("during.jpg"));
            take(sheet->window());
            // Gives an ending that should not happen the time to show itself before the checks
            // that the sheet is still up.
            settle();
            if (state.ends) {
                ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
                EXPECT_EQ(record.code, 0);
                EXPECT_EQ(project.photoCount(), before);
                continue;
            }
            EXPECT_EQ(record.calls, 0);
            // An assertion that stops the test, because the lines below use the sheet and would
            // crash on a null pointer.
            ASSERT_TRUE(sheet);
            EXPECT_TRUE(sheet->window()->isVisible());
            EXPECT_EQ(project.undo.groupingLevel(), 1); // the sheet's changes are still its own
            EXPECT_EQ(project.photoCount(), before + 1);
            // The refused sheet is still open with its undo group, so it has to be ended by code
            // before the next combination. Code 1 keeps the photo, which is why each pass counts
            // from its own start.
            sheet->dismissSheetWithReturnCode(1);
            ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
            EXPECT_EQ(project.photoCount(), before + 1);
        }
    }
}

TEST_F(NavigationSheetTest, DuringAPushTheIncomingPagesCancelDecidesWhatEscapeDoes)
{
    // The page going out still shows an enabled Cancel while it fades; the page coming in offers
    // none. Escape there ended the sheet and rolled back what the first page had done.
    FrozenAnimations frozen;
    auto *first = page(QStringLiteral("first"));
    first->addCancelButton();
    HandlerRecord record;
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), first);
    sheet->beginSheetWithCompletionHandler(record.handler());
    project.insertPhoto(QStringLiteral("imported.jpg"));
    auto *second = page(QStringLiteral("second"));
    // The incoming page's Cancel is shown but disabled, the opposite of the outgoing page's
    // enabled one, so the outcome tells which of the two was asked.
    second->addCancelButton()->setEnabled(false);
    sheet->pushSheetViewController(second);
    // Depends on the frozen animations: if the push had finished, the key press would no longer
    // meet two pages at once.
    ASSERT_EQ(sheet->formerTopSheetViewController(), first); // still fading
    QTest::keyClick(sheet->window(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(record.calls, 0);
    EXPECT_EQ(project.photoCount(), 1);
    // Also ends the sheet in the middle of a push. The handler must still run and the photo must
    // stay.
    sheet->dismissSheetWithReturnCode(1);
    ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
    EXPECT_EQ(project.photoCount(), 1);
}

TEST_F(NavigationSheetTest, EscapeClosesAnOpenNoteOrPopUpAndEndsNothingElse)
{
    // Before: an Escape pressed to close a field's note went on to the sheet and ended it.
    QMenu *menu = nullptr;
    // Each entry opens something over the sheet and returns the widget that is to get the key
    // press: the field itself for its note, the menu for the pop-up.
    const std::pair<const char *, std::function<QWidget *(TestPage *, QLineEdit *)>> opened[] = {
        {"field note",
         [](TestPage *, QLineEdit *field) {
             ZMFieldNote::showNote(field, QStringLiteral("“x” can’t be read."));
             // Makes sure that the note is up, since the check after Escape would otherwise pass
             // without anything having been closed.
             EXPECT_FALSE(ZMFieldNote::shownNote(field).isEmpty());
             return static_cast<QWidget *>(field);
         }},
        {"pop-up menu",
         [&menu](TestPage *shown, QLineEdit *) {
             menu = new QMenu(shown);
             menu->addAction(QStringLiteral("Europe/Paris"));
             menu->popup(shown->mapToGlobal(QPoint(10, 10)));
             // The key press must not be sent before the menu is on screen, or it would not test
             // an open pop-up.
             EXPECT_TRUE(waitFor([&] { return menu->isVisible(); }));
             return static_cast<QWidget *>(menu);
         }},
    };
    for (const auto &[what, open] : opened) {
        SCOPED_TRACE(what);
        TestPage *shown = page(QStringLiteral("p"));
        shown->addCancelButton();
        auto *field = new QLineEdit(shown);
        shown->layout()->addWidget(field);
        HandlerRecord record;
        QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), shown);
        sheet->beginSheetWithCompletionHandler(record.handler());
        project.insertPhoto(QStringLiteral("during.jpg"));
        field->setFocus();
        QWidget *keys = open(shown, field);
        QTest::keyClick(keys, Qt::Key_Escape);
        settle();
        EXPECT_TRUE(ZMFieldNote::shownNote(field).isEmpty());
        // The pointer stays null in the field note case, so it is tested first.
        EXPECT_FALSE(menu && menu->isVisible());
        EXPECT_EQ(record.calls, 0);
        ASSERT_TRUE(sheet && sheet->window()->isVisible());
        EXPECT_EQ(project.photoCount(), 1);
        // With nothing left open, Escape is the Cancel again.
        QTest::keyClick(field, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return record.calls > 0; }));
        EXPECT_EQ(record.code, 0);
        EXPECT_EQ(project.photoCount(), 0);
        // The menu was made as a child of this pass's page, so the pointer must not be carried
        // into another pass.
        menu = nullptr;
    }
}

TEST_F(NavigationSheetTest, ActionsReachTheShownPage)
{
    auto *first = page(QStringLiteral("first"));
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), first);
    sheet->beginSheetWithCompletionHandler();
    // The search for a receiver starts at the sheet's window and has to arrive at the page shown
    // in it, whose counter proves that the action was run once.
    EXPECT_TRUE(ZMResponder::sendAction("pageAction", sheet->window(), nullptr));
    EXPECT_EQ(first->actions, 1);
    // An action nobody implements gives a null target.
    EXPECT_EQ(ZMResponder::targetForAction("noSuchAction", sheet->window(), nullptr), nullptr);
    // The window controller comes before the page.
    EXPECT_EQ(ZMResponder::targetForAction("cancel", sheet->window(), nullptr), sheet.data());
    sheet->dismissSheetWithReturnCode(1);
    waitFor([&] { return sheet.isNull(); });
}

TEST_F(NavigationSheetTest, SheetWithoutProjectWindowLogsAndCleansUp)
{
    LogCapture capture;
    ZMSheetContext context = project.sheetContext();
    // Only this copy loses its window; the rest of the context, with the project's undo manager
    // and counters, is still used.
    context.window = nullptr;
    HandlerRecord record;
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(context, page(QStringLiteral("p")));
    sheet->beginSheetWithCompletionHandler(record.handler());
    sheet->dismissSheetWithReturnCode(1);
    EXPECT_EQ(capture.count(QStringLiteral("## ERROR: Sheet has no parent")), 1);
    // The end is still reported to the project and the sheet still deletes itself, although it had
    // no window to appear on. The completion handler is the one part that is left out.
    EXPECT_EQ(project.sheetsEnded, 1);
    EXPECT_TRUE(waitFor([&] { return sheet.isNull(); }));
    EXPECT_EQ(record.calls, 0);
}


TEST(NavigationSheetOnDocument, CancelRollsBackOkIsOneUndoStep)
{
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    // Closes the event group before the sheets begin, so that what came earlier does not share a
    // group with their changes.
    document.undoManager()->closeEventGroup();
    QMainWindow window;
    window.show();
    const ZMSheetContext context = ZMSheetContext::forDocument(&document, &window);
    ModelFixture probe; // only for its helpers
    // Counts in the document's own context; the probe lends only its fetch helper.
    auto photos = [&] { return probe.all<Image>(document.managedObjectContext()).size(); };

    // The cancelled pass comes first and has to leave no photo, so the confirmed pass can expect
    // exactly its own 3.
    for (int code : {0, 1}) {
        SCOPED_TRACE(code);
        int result = -1;
        auto *p = new TestPage(QStringLiteral("p"), QSize(300, 200), nullptr);
        QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(context, p);
        EXPECT_EQ(sheet->masterDocument(), &document);
        sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int c) { result = c; });
        for (int i = 0; i < 3; ++i)
            document.managedObjectContext()->insert<Image>();
        sheet->dismissSheetWithReturnCode(code);
        // The handler writes to a local variable of this pass, so the pass must not finish while
        // the sheet still exists.
        ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
        EXPECT_EQ(result, code);
        EXPECT_EQ(photos(), code == 0 ? 0 : 3);
    }
    // The kept sheet is one step of the project's undo.
    document.undoManager()->undo();
    // A single undo takes back all three inserts, so they were grouped as one step.
    EXPECT_EQ(photos(), 0);
}
