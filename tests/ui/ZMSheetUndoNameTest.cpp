// Edit > Undo names what a sheet did: the command that began the sheet names its undo step.
// Before, the geotagging sheets left the step unnamed and the menu read just "Undo".
#include "ZMSheetTestSupport.h"

#include "platform/store/UndoManager.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetController.h"

#include <gtest/gtest.h>

using namespace zmsheettest;

TEST(SheetUndoNameTest, TheCommandThatBeganASheetNamesItsUndoStep)
{
    const struct
    {
        const char *name;
        QString command;   // the title of the menu or toolbar item, "" for none
        QString pageNames; // a name the page gives the step itself, "" for none
        QString expected;
    } cases[] = {
        {"a menu item", QStringLiteral("&Fill Gaps\u2026"), QString(), QStringLiteral("Fill Gaps")},
        {"a toolbar item", QStringLiteral("Track Log"), QString(), QStringLiteral("Track Log")},
        {"a page names it itself", QStringLiteral("Load Photos\u2026"), QStringLiteral("Import Photos"), QStringLiteral("Import Photos")},
        {"no command", QString(), QString(), QString()},
    };
    for (const auto &c : cases) {
        Project project;
        auto log = std::make_shared<QStringList>();
        QPointer<ZMNavigationSheetController> sheet =
            new ZMNavigationSheetController(project.sheetContext(), new TestPage(QStringLiteral("page"), QSize(300, 200), log));
        {
            const ZMSheetController::CommandNameScope scope(c.command);
            sheet->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
        }
        project.insertPhoto(QStringLiteral("a.jpg"));
        project.model.context->processPendingChanges();
        if (!c.pageNames.isEmpty())
            project.undo.setActionName(c.pageNames);
        sheet->dismissSheetWithReturnCode(ZMSheetController::OK);
        ASSERT_TRUE(waitFor([&] { return project.undo.groupingLevel() == 0; })) << c.name;
        EXPECT_TRUE(project.undo.canUndo()) << c.name;
        EXPECT_EQ(project.undo.undoActionName(), c.expected) << c.name;
        // The name is the command's only while it runs.
        QPointer<ZMNavigationSheetController> later =
            new ZMNavigationSheetController(project.sheetContext(), new TestPage(QStringLiteral("later"), QSize(300, 200), log));
        later->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
        project.insertPhoto(QStringLiteral("b.jpg"));
        project.model.context->processPendingChanges();
        later->dismissSheetWithReturnCode(ZMSheetController::OK);
        ASSERT_TRUE(waitFor([&] { return project.undo.groupingLevel() == 0; })) << c.name;
        EXPECT_EQ(project.undo.undoActionName(), QString()) << c.name;
        zmtest::settle();
    }
}
