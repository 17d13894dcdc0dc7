// The Google Earth geocoding panel beside a real project window: the project window's photo-list
// shortcuts work while the panel is in front, the program's picture stands in for a preview, and
// the panel brings the project window back to the front.
#include "TestSupport.h"
#include "tests/app/NeverAskingPanels.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "app/ZMDocumentController.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainWindowController.h"
#include "earth/ZMGeocodingWindowController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/store/ArrayController.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QRandomGenerator>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zmsheettest;

TEST(GeocodingPanel, ProjectShortcutsPlaceholderAndBringingTheProjectToFront)
{
    ZMMainWindowController::installAsDocumentWindowFactory();
    ZMDocumentController documents;
    documents.setPanels(zmtest::neverAskingPanels());
    ZMDocument *document = documents.openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(document);
    ZMMainWindowController *windowController = ZMDocumentController::windowControllerOf(document);
    QWidget *projectWindow = ZMDocumentController::windowOf(document);
    ASSERT_TRUE(windowController && projectWindow);
    projectWindow->show();
    Image *first = document->managedObjectContext()->insert<Image>();
    first->setName(QStringLiteral("A.jpg"));
    Image *second = document->managedObjectContext()->insert<Image>();
    second->setName(QStringLiteral("B.jpg"));
    ArrayController *list = windowController->imagesArrayController();
    ASSERT_TRUE(waitFor([&] { return list->arrangedObjects().size() == 2; }));

    ZMGeocodingWindowController controller(quint16(40000 + QRandomGenerator::global()->bounded(20000)));
    controller.setMainWindowController(windowController);
    ZMGeocodingPanel *panel = controller.window();
    // Nothing selected yet: the program's picture is shown.
    settle();
    auto *preview = panel->findChild<QLabel *>(QStringLiteral("previewImageView"));
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->pixmap().isNull());
    const QImage picture = ZMGeocodingWindowController::placeholderPixmap(QSize(64, 64)).toImage();
    int drawn = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            drawn += picture.pixelColor(x, y).alpha() > 0;
    EXPECT_GT(drawn, 64 * 64 / 4) << "the program's picture was not drawn";
    panel->show();
    saveScreenshot(panel, QStringLiteral("google-earth-geocoding-panel-empty"));

    // The project window's photo-list items are the panel's too, with their shortcuts.
    ZMMainMenu *menu = ZMMainMenu::menuOf(projectWindow);
    ASSERT_TRUE(menu);
    QAction *next = menu->action(QStringLiteral("nextPhoto"));
    ASSERT_TRUE(next);
    EXPECT_TRUE(panel->actions().contains(next));
    EXPECT_EQ(next->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
    for (const QString &name : ZMGeocodingWindowController::projectShortcutNames()) {
        QAction *item = menu->action(name);
        if (item && !item->shortcut().isEmpty()) {
            EXPECT_TRUE(panel->actions().contains(item)) << name.toStdString();
        }
    }
    panel->show();
    panel->activateWindow();
    list->setSelectedObjects({list->arrangedObjects().first()});
    ManagedObject *selected = list->selectedObjects().value(0);
    ASSERT_TRUE(menu->validate(next));
    next->trigger();
    EXPECT_EQ(list->selectedObjects().size(), 1);
    EXPECT_NE(list->selectedObjects().value(0), selected);
    // The panel's previous and next buttons send their actions to the project window.
    ManagedObject *following = list->selectedObjects().value(0);
    controller.selectNextPreviousImage(0);
    EXPECT_TRUE(waitFor([&] { return list->selectedObjects().value(0) == selected; }));
    controller.selectNextPreviousImage(1);
    EXPECT_TRUE(waitFor([&] { return list->selectedObjects().value(0) == following; }));
    // Two photos selected: "Multiple Files".
    list->setSelectedObjects(list->arrangedObjects());
    ASSERT_TRUE(waitFor([&] { return preview->text() == QStringLiteral("Multiple Files"); }));

    // Bringing the project to the front.
    auto *front = panel->findChild<QToolButton *>(QStringLiteral("bringZemlografToFrontButton"));
    ASSERT_TRUE(front);
    projectWindow->hide();
    front->click();
    EXPECT_TRUE(projectWindow->isVisible());
    saveScreenshot(panel, QStringLiteral("google-earth-geocoding-panel-placeholder"));

    // Another project window: the shortcuts follow it.
    controller.setMainWindowController(nullptr);
    EXPECT_FALSE(panel->actions().contains(next));
    panel->close();
    documents.closeAllDocuments();
    settle();
}
