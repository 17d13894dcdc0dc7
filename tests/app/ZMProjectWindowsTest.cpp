// What a newcomer meets in the project windows: an untouched untitled project giving way to the
// project opened, File > Open Recent, the project dialogs' remembered folder, and menus whose
// keys and titles can be told apart.
#include "TestSupport.h"

#include "app/ZMDocumentController.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/DialogFolders.h"
#include "ui/ZMAppServices.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

namespace {
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class ProjectWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        UserDefaults::standard()->removeObjectForKey(ZMDocumentController::RecentDocumentsKey);
        UserDefaults::standard()->removeObjectForKey(QStringLiteral("projectsPath"));
        controller = std::make_unique<ZMDocumentController>();
        ZMAppServices::setErrorPresenter([this](const Error &error, QWidget *) { errors << error; });
        ZMDocumentController::Panels panels;
        panels.savePath = [this](ZMDocument *, QWidget *) { return savePaths.isEmpty() ? QString() : savePaths.takeFirst(); };
        panels.openPaths = [this](QWidget *) { return openPaths; };
        panels.saveChanges = [](ZMDocument *, QWidget *) { return ZMDocumentController::SaveChangesAnswer::DontSave; };
        controller->setPanels(panels);
    }
    void TearDown() override
    {
        controller.reset();
        flushDeletes();
        ZMAppServices::setErrorPresenter({});
        UserDefaults::standard()->removeObjectForKey(ZMDocumentController::RecentDocumentsKey);
        UserDefaults::standard()->removeObjectForKey(QStringLiteral("projectsPath"));
    }

    // A saved project at `name` in the test folder, closed again.
    QString savedProject(const QString &name)
    {
        ZMDocument *document = controller->openUntitledDocumentAndDisplay(false);
        Image::insertInManagedObjectContext(document->managedObjectContext())->setName(name + QStringLiteral(".jpg"));
        savePaths << dir.filePath(name + QStringLiteral(".zmproj"));
        EXPECT_TRUE(controller->saveDocument(document));
        EXPECT_TRUE(controller->closeDocument(document));
        flushDeletes();
        return dir.filePath(name + QStringLiteral(".zmproj"));
    }

    QTemporaryDir dir;
    std::unique_ptr<ZMDocumentController> controller;
    QList<Error> errors;
    QStringList savePaths;
    QStringList openPaths;
};

QStringList titles(const QMenu *menu)
{
    QStringList list;
    for (const QAction *item : menu->actions())
        if (!item->isSeparator())
            list << item->text();
    return list;
}
} // namespace

TEST_F(ProjectWindowsTest, AnUntouchedUntitledProjectGivesWayToTheProjectOpened)
{
    // Before, opening a project from the menu left the empty untitled window behind.
    const QString trip = savedProject(QStringLiteral("Trip"));
    const struct
    {
        const char *name;
        std::function<void(ZMDocument *)> touch; // what the user did to the untitled project
        bool replaced;
    } cases[] = {
        {"untouched", [](ZMDocument *) {}, true},
        {"a photo added",
         [](ZMDocument *d) {
             Image::insertInManagedObjectContext(d->managedObjectContext());
             d->managedObjectContext()->processPendingChanges();
         },
         false},
        {"a change undone (something to redo)",
         [](ZMDocument *d) {
             Image::insertInManagedObjectContext(d->managedObjectContext());
             d->managedObjectContext()->processPendingChanges();
             d->undoManager()->closeEventGroup();
             d->undoManager()->undo();
             d->managedObjectContext()->processPendingChanges();
         },
         false},
    };
    for (const auto &c : cases) {
        ZMDocument *untitled = controller->openUntitledDocumentAndDisplay(true);
        ASSERT_TRUE(untitled) << c.name;
        QPointer<ZMDocument> guard(untitled);
        c.touch(untitled);
        QWidget *window = ZMDocumentController::windowOf(untitled);
        window->setGeometry(120, 140, 900, 650);
        openPaths = {trip};
        controller->openDocument();
        flushDeletes();
        ZMDocument *opened = controller->documentForPath(trip);
        ASSERT_TRUE(opened) << c.name;
        EXPECT_EQ(bool(guard) && controller->documents().contains(guard.data()), !c.replaced) << c.name;
        EXPECT_EQ(controller->documents().size(), c.replaced ? 1 : 2) << c.name;
        if (c.replaced)
            EXPECT_EQ(ZMDocumentController::windowOf(opened)->geometry(), QRect(120, 140, 900, 650)) << c.name;
        EXPECT_TRUE(errors.isEmpty()) << c.name;
        for (ZMDocument *document : controller->documents())
            controller->closeDocument(document);
        flushDeletes();
        ASSERT_TRUE(controller->documents().isEmpty()) << c.name;
    }

    // With two windows open, the untitled one is not a stand-in: it stays.
    ZMDocument *first = controller->openUntitledDocumentAndDisplay(true);
    ZMDocument *second = controller->openUntitledDocumentAndDisplay(true);
    controller->openDocuments({trip});
    flushDeletes();
    EXPECT_EQ(controller->documents().size(), 3);
    EXPECT_TRUE(controller->documents().contains(first) && controller->documents().contains(second));
}

TEST_F(ProjectWindowsTest, OpenRecentListsTheProjectsOpenedOrSavedLast)
{
    // Before, there was no Open Recent.
    const QString a = savedProject(QStringLiteral("Alps"));
    const QString b = savedProject(QStringLiteral("Baltic"));
    EXPECT_EQ(controller->recentDocumentPaths(), QStringList({b, a}));
    EXPECT_EQ(controller->openDocuments({a}), 1);
    EXPECT_EQ(controller->recentDocumentPaths(), QStringList({a, b})) << "reopened: to the top, not twice";
    // The list survives the controller (the next run).
    controller = std::make_unique<ZMDocumentController>();
    EXPECT_EQ(controller->recentDocumentPaths(), QStringList({a, b}));
    for (int i = 0; i < ZMDocumentController::MaximumRecentDocuments + 3; ++i)
        controller->noteNewRecentDocumentPath(dir.filePath(QStringLiteral("p%1.zmproj").arg(i)));
    EXPECT_EQ(controller->recentDocumentPaths().size(), ZMDocumentController::MaximumRecentDocuments);

    // The menu: the projects by name, newest first, then Clear Menu; an item opens its project.
    // (A project with a photo: it stays open beside the one opened from the menu.)
    ZMDocument *document = controller->openUntitledDocumentAndDisplay(true);
    Image::insertInManagedObjectContext(document->managedObjectContext());
    document->managedObjectContext()->processPendingChanges();
    QWidget *window = ZMDocumentController::windowOf(document);
    auto *recent = window->findChild<QMenu *>(QStringLiteral("openRecentMenu"));
    ASSERT_TRUE(recent);
    controller->clearRecentDocuments();
    controller->noteNewRecentDocumentPath(a);
    controller->noteNewRecentDocumentPath(b);
    emit recent->aboutToShow();
    EXPECT_EQ(titles(recent), QStringList({QStringLiteral("Baltic.zmproj"), QStringLiteral("Alps.zmproj"), QStringLiteral("Clear Menu")}));
    recent->actions().at(1)->trigger();
    flushDeletes();
    EXPECT_TRUE(controller->documentForPath(a));
    // Clear Menu empties it and is then disabled.
    QAction *clear = recent->findChild<QAction *>(QStringLiteral("clearRecentMenu"));
    ASSERT_TRUE(clear);
    clear->trigger();
    EXPECT_TRUE(controller->recentDocumentPaths().isEmpty());
    emit recent->aboutToShow();
    EXPECT_EQ(titles(recent), QStringList({QStringLiteral("Clear Menu")}));
    EXPECT_FALSE(recent->actions().last()->isEnabled());
    // A name with "&" shows as it is, not with the next letter underlined.
    controller->noteNewRecentDocumentPath(dir.filePath(QStringLiteral("Fish & Chips [1].zmproj")));
    emit recent->aboutToShow();
    EXPECT_EQ(recent->actions().at(0)->iconText(), QStringLiteral("Fish & Chips [1].zmproj"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ProjectWindowsTest, ProjectDialogsRememberTheirFolder)
{
    // Before, the dialogs started in the program's working folder.
    QTemporaryDir other;
    const QString trip = savedProject(QStringLiteral("Trip"));
    EXPECT_EQ(DialogFolders::startFolder(QStringLiteral("projectsPath")), QDir::cleanPath(dir.path()));
    ASSERT_TRUE(QDir().mkpath(other.filePath(QStringLiteral("Projects"))));
    ASSERT_TRUE(QFile::copy(trip, other.filePath(QStringLiteral("Projects/Copy.zmproj"))));
    openPaths = {other.filePath(QStringLiteral("Projects/Copy.zmproj"))};
    controller->openDocument();
    EXPECT_EQ(DialogFolders::startFolder(QStringLiteral("projectsPath")), other.filePath(QStringLiteral("Projects")));
}

TEST_F(ProjectWindowsTest, MenusCanBeToldApart)
{
    ZMDocument *document = controller->openUntitledDocumentAndDisplay(true);
    auto *window = qobject_cast<QMainWindow *>(ZMDocumentController::windowOf(document));
    ASSERT_TRUE(window && window->menuBar());
    // Every menu of the bar has an Alt key of its own (Photos and Places shared Alt+P).
    QMap<QChar, QString> keys;
    for (QAction *menu : window->menuBar()->actions()) {
        const QString text = menu->text();
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        ASSERT_GE(amp, 0) << qPrintable(text);
        const QChar key = text.at(amp + 1).toLower();
        EXPECT_FALSE(keys.contains(key)) << qPrintable(text) << " and " << qPrintable(keys.value(key));
        keys.insert(key, text);
    }
    // No two items of the Photos menu share a title, whatever the toggle's title becomes (it
    // reads "Flag Photos" or "Clear Flags" with several photos selected).
    auto *photos = window->findChild<QMenu *>(QStringLiteral("photosMenu"));
    ASSERT_TRUE(photos);
    for (const QString &toggle : {QStringLiteral("Flag Photo"), QStringLiteral("Flag Photos"), QStringLiteral("Clear Flag"),
                                  QStringLiteral("Clear Flags")}) {
        ZMMainMenu::menuOf(window)->action(QStringLiteral("toggleFlags"))->setText(toggle);
        const QStringList list = titles(photos);
        EXPECT_EQ(QSet<QString>(list.cbegin(), list.cend()).size(), list.size()) << qPrintable(list.join(QLatin1String(" | ")));
    }
}
