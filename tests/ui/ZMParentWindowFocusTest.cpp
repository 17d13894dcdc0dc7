// Where the project window puts the focus when it has none to give. Before, it went to the first
// field of the tab chain (the map's Search), where Ctrl+Z undid nothing although Edit named the
// step: when the window was first shown, and after a sheet that began while nothing had the focus.
#include "ZMSheetTestSupport.h"

#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMSheetController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace zmsheettest;

TEST(ParentWindowFocusTest, WithNoFocusToGiveTheInitialFirstResponderTakesIt)
{
    ZMParentWindow window;
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *search = new QLineEdit;
    auto *list = new QListWidget;
    layout->addWidget(search);
    layout->addWidget(list);
    window.setCentralWidget(content);
    window.setInitialFirstResponder(list);
    const auto activate = [&window] {
        window.show();
        QApplication::setActiveWindow(&window);
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    };
    ASSERT_TRUE(activate());
    EXPECT_EQ(QApplication::focusWidget(), list);

    // A sheet begun while nothing in the window had the focus.
    list->clearFocus();
    ASSERT_FALSE(window.focusWidget());
    ZMSheetContext context;
    context.window = &window;
    auto log = std::make_shared<QStringList>();
    QPointer<ZMNavigationSheetController> sheet =
        new ZMNavigationSheetController(context, new TestPage(QStringLiteral("page"), QSize(300, 200), log));
    sheet->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
    sheet->dismissSheetWithReturnCode(ZMSheetController::Cancel);
    ASSERT_TRUE(activate());
    zmtest::settle();
    EXPECT_EQ(QApplication::focusWidget(), list) << (QApplication::focusWidget() ? "in the field" : "nowhere");
    EXPECT_FALSE(search->hasFocus());
}
