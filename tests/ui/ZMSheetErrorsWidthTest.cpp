// The error list after a sheet is as wide as its messages. Before, it had a fixed width and cut
// the end of a long detail off, which for a damaged GPX file is the line number.
#include "ZMSheetTestSupport.h"

#include "ui/ZMErrorMessageCell.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace zmsheettest;

// Each case runs a sheet that registers one error and is dismissed, then finds the error list that
// follows and measures its table. The width needed is that of the widest single line, whether
// message or detail. The error list is closed before the next case begins, because the search
// accepts any visible one.
TEST(SheetErrorsWidthTest, MessagesAndDetailsAreShownWhole)
{
    const struct
    {
        const char *name;
        QString message;
        QString detail;
    } cases[] = {
        {"a long detail", QStringLiteral("Failed to read track.gpx"),
         QStringLiteral("The file is not a valid GPX file: XML error \u201copening and ending tag mismatch\u201d at line 12345, column 17.")},
        {"a long message", QStringLiteral("Failed to read Grindelwald to Kleine Scheidegg by the Eiger trail, morning.gpx"), QString()},
        {"detail lines", QStringLiteral("Failed to read b.gpx"),
         QStringLiteral("first line\nThe second line is the longer one and ends with line 987")},
    };
    for (const auto &c : cases) {
        Project project;
        auto log = std::make_shared<QStringList>();
        QPointer<ZMNavigationSheetController> sheet =
            new ZMNavigationSheetController(project.sheetContext(), new TestPage(QStringLiteral("page"), QSize(300, 200), log));
        sheet->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
        // The error has to be registered before the dismissal, since the list comes up after the
        // sheet ends.
        sheet->registerErrorWithMessage(c.message, c.detail);
        sheet->dismissSheetWithReturnCode(1);
        // Starts at null in each case, so the wait cannot succeed on the controller found for an
        // earlier one.
        ZMSheetErrorsController *errors = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    if (auto *found = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w)))
                        errors = found;
            return errors != nullptr;
        })) << c.name;
        QTableWidget *table = errors->tableView();
        ASSERT_TRUE(table) << c.name;
        // Messages are measured in bold and details in the table's plain font, so a shorter
        // message can still need more room.
        QFont bold = table->font();
        bold.setBold(true);
        int needed = QFontMetrics(bold).horizontalAdvance(c.message);
        // Lines are measured one by one, as a newline in the detail starts a new row of text. An
        // empty detail splits into one empty string of width 0, which leaves the message to
        // decide.
        for (const QString &line : c.detail.split(QLatin1Char('\n')))
            needed = std::max(needed, table->fontMetrics().horizontalAdvance(line));
        EXPECT_GE(table->viewport()->width(), needed + 12) << c.name;
        errors->dismissSheetWithReturnCode(ZMSheetController::OK);
        waitFor([&] { return !errors->window() || !errors->window()->isVisible(); });
        zmtest::settle();
    }
}
