// The document controller and the project window's menus: save, save as and revert on real files,
// refused files left as they were, an open file never opened twice, the unsaved-changes question
// on close, and Edit > Undo acting on the project.
#include "TestSupport.h"

#include "app/ZMApplication.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMToolbar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

namespace {
using Answer = ZMDocumentController::SaveChangesAnswer;

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

Image *onlyImage(ZMDocument *document)
{
    const QList<Image *> images = document->managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName()));
    return images.size() == 1 ? images.first() : nullptr;
}

class DocumentControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        controller = std::make_unique<ZMDocumentController>();
        ZMAppServices::setErrorPresenter([this](const Error &error, QWidget *) { errors << error; });
        ZMDocumentController::Panels panels;
        panels.savePath = [this](ZMDocument *, QWidget *) {
            ++savePanels;
            return savePaths.isEmpty() ? QString() : savePaths.takeFirst();
        };
        panels.saveChanges = [this](ZMDocument *, QWidget *) {
            ++questions;
            return answer;
        };
        panels.confirmRevert = [this](ZMDocument *, QWidget *) {
            ++questions;
            return answer != Answer::Cancel;
        };
        panels.openPaths = [](QWidget *) { return QStringList(); };
        controller->setPanels(panels);
    }
    void TearDown() override
    {
        controller.reset();
        flushDeletes();
        ZMAppServices::setErrorPresenter({});
    }

    ZMDocument *newProject(const QString &imageName = QStringLiteral("A.jpg"))
    {
        ZMDocument *document = controller->openUntitledDocumentAndDisplay(false);
        if (document && !imageName.isEmpty()) {
            Image *image = Image::insertInManagedObjectContext(document->managedObjectContext());
            image->setName(imageName);
            document->managedObjectContext()->processPendingChanges();
        }
        return document;
    }

    QTemporaryDir dir;
    std::unique_ptr<ZMDocumentController> controller;
    QList<Error> errors;
    QStringList savePaths;
    Answer answer = Answer::Cancel;
    int questions = 0;
    int savePanels = 0;
};
} // namespace

TEST_F(DocumentControllerTest, SaveSaveAsAndRevertRoundTrip)
{
    ZMDocument *document = newProject();
    ASSERT_TRUE(document);
    QWidget *window = ZMDocumentController::windowOf(document);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled[*]"));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(window->isWindowModified());

    // The first save asks for a path; the extension is added.
    savePaths << dir.filePath("Trip");
    ASSERT_TRUE(controller->saveDocument(document));
    const QString trip = dir.filePath("Trip.zmproj");
    EXPECT_EQ(document->filePath(), trip);
    EXPECT_TRUE(QFile::exists(trip));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Trip.zmproj[*]"));
    EXPECT_FALSE(window->isWindowModified());

    // A later save writes in place without asking.
    onlyImage(document)->setName("B.jpg");
    document->managedObjectContext()->processPendingChanges();
    EXPECT_TRUE(window->isWindowModified());
    ASSERT_TRUE(controller->saveDocument(document));
    EXPECT_EQ(savePanels, 1);

    // Save As moves on to the new file; the old one keeps what it had.
    onlyImage(document)->setName("C.jpg");
    savePaths << dir.filePath("Copy.zmproj");
    ASSERT_TRUE(controller->saveDocumentAs(document));
    EXPECT_EQ(document->filePath(), dir.filePath("Copy.zmproj"));
    {
        ZMDocument old;
        ASSERT_TRUE(old.readFromURL(trip, ZMDocument::TypeIdentifier));
        EXPECT_EQ(onlyImage(&old)->name(), QStringLiteral("B.jpg"));
    }

    // Revert drops the unsaved change after asking.
    onlyImage(document)->setName("D.jpg");
    document->managedObjectContext()->processPendingChanges();
    answer = Answer::Save;
    ASSERT_TRUE(controller->revertDocumentToSaved(document));
    EXPECT_EQ(questions, 1);
    flushDeletes();
    ASSERT_EQ(controller->documents().size(), 1);
    ZMDocument *reverted = controller->documents().first();
    EXPECT_EQ(onlyImage(reverted)->name(), QStringLiteral("C.jpg"));
    EXPECT_FALSE(reverted->isDocumentEdited());
    ASSERT_TRUE(ZMDocumentController::windowOf(reverted));
    EXPECT_EQ(ZMDocumentController::windowOf(reverted)->windowTitle(), QStringLiteral("Copy.zmproj[*]"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DocumentControllerTest, FailedOrCancelledSavesKeepTheProjectEdited)
{
    ZMDocument *document = newProject();
    ASSERT_TRUE(document);

    // Cancelled path question: nothing written, nothing reported.
    EXPECT_FALSE(controller->saveDocument(document));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(controller->isDocumentEdited(document));

    // A folder that does not exist: the failure is shown and the changes stay. Before, the
    // project's private store took the changes on the way, the project looked saved and closing
    // it asked nothing.
    savePaths << dir.filePath("missing/folder/Trip.zmproj");
    EXPECT_FALSE(controller->saveDocument(document));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(errors.first().message().isEmpty());
    EXPECT_TRUE(controller->isDocumentEdited(document));
    EXPECT_TRUE(document->filePath().isEmpty());
    EXPECT_TRUE(ZMDocumentController::windowOf(document)->isWindowModified());
    EXPECT_EQ(onlyImage(document)->name(), QStringLiteral("A.jpg"));
    answer = Answer::Cancel;
    EXPECT_FALSE(controller->closeDocument(document));
    EXPECT_EQ(questions, 1);

    // A later save that works clears the mark.
    savePaths << dir.filePath("Trip.zmproj");
    EXPECT_TRUE(controller->saveDocument(document));
    EXPECT_FALSE(controller->isDocumentEdited(document));
    EXPECT_FALSE(ZMDocumentController::windowOf(document)->isWindowModified());
}

TEST_F(DocumentControllerTest, SavingOverAnotherOpenProjectIsRefused)
{
    // Before, Save As onto the file of another open project replaced that project's store under
    // its window.
    ZMDocument *first = newProject(QStringLiteral("First.jpg"));
    savePaths << dir.filePath("One.zmproj");
    ASSERT_TRUE(controller->saveDocument(first));
    const QByteArray saved = zmtest::fileBytes(dir.filePath("One.zmproj"));

    ZMDocument *second = newProject(QStringLiteral("Second.jpg"));
    savePaths << dir.filePath("One.zmproj");
    EXPECT_FALSE(controller->saveDocument(second));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(zmtest::fileBytes(dir.filePath("One.zmproj")), saved);
    EXPECT_TRUE(second->isDocumentEdited());
}

TEST_F(DocumentControllerTest, RefusedFilesAreLeftUntouchedAndPresented)
{
    const QString text = dir.filePath("notes.txt");
    ASSERT_TRUE(zmtest::writeFileBytes(text, "These are my notes, not a project.\n"));
    const QString disguised = dir.filePath("Notes.zmproj");
    ASSERT_TRUE(zmtest::writeFileBytes(disguised, "Not a project either.\n"));
    const QString gpx = dir.filePath("walk.gpx");
    QFile::copy(zmtest::testDataPath("tracks/gpx_garmin_extensions.gpx"), gpx);

    // A project made by a newer version.
    const QString newer = dir.filePath("Newer.zmproj");
    {
        ZMDocument *document = newProject();
        savePaths << newer;
        ASSERT_TRUE(controller->saveDocument(document));
        ASSERT_TRUE(controller->closeDocument(document));
        flushDeletes();
    }
    QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, newer);
    metadata.insert("NSStoreModelVersionIdentifiers", QStringList{"99"});
    QVariantMap hashes = metadata.value("NSStoreModelVersionHashes").toMap();
    hashes.insert("Image", QByteArray("changed"));
    metadata.insert("NSStoreModelVersionHashes", hashes);
    ASSERT_TRUE(PersistentStoreCoordinator::setMetadataForPersistentStore(metadata, PersistentStoreCoordinator::SQLiteStoreType, newer));

    struct Case
    {
        QString path;
        int code;
    };
    const Case cases[] = {{text, ZMDocument::NotAProject}, {disguised, ZMDocument::NotAProject}, {newer, ZMDocument::NewerVersion},
                          {dir.filePath("Nothing.zmproj"), ZMDocument::FileNotFound}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QByteArray before = zmtest::fileBytes(c.path);
        bool called = false;
        controller->openDocumentWithContentsOfURL(c.path, true, [&](ZMDocument *document, bool alreadyOpen, const Error &error) {
            called = true;
            EXPECT_EQ(document, nullptr);
            EXPECT_FALSE(alreadyOpen);
            EXPECT_EQ(error.domain(), ZMDocument::ErrorDomain);
            EXPECT_EQ(error.code(), c.code);
        });
        EXPECT_TRUE(called);
        EXPECT_EQ(zmtest::fileBytes(c.path), before);
        EXPECT_FALSE(QFile::exists(c.path + "-journal"));
    }
    EXPECT_TRUE(controller->documents().isEmpty());

    // A track log is no refusal: it waits, untouched, for the track import of a project.
    const QByteArray track = zmtest::fileBytes(gpx);
    bool called = false;
    controller->openDocumentWithContentsOfURL(gpx, true, [&](ZMDocument *document, bool alreadyOpen, const Error &error) {
        called = true;
        EXPECT_TRUE(document);
        EXPECT_TRUE(alreadyOpen);
        EXPECT_FALSE(error) << error.description().toStdString();
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(zmtest::fileBytes(gpx), track);
    EXPECT_TRUE(controller->imagesToLoad().isEmpty());
    const QList<ZMDocument *> open = controller->documents();
    for (ZMDocument *document : open)
        controller->closeDocument(document);
    flushDeletes();

    // Opened from the menu or the command line, every refusal is shown.
    EXPECT_EQ(controller->openDocuments({text, newer}), 0);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors.at(1).code(), ZMDocument::NewerVersion);
}

TEST_F(DocumentControllerTest, AnOpenFileIsNotOpenedTwice)
{
    ZMDocument *document = newProject();
    savePaths << dir.filePath("Trip.zmproj");
    ASSERT_TRUE(controller->saveDocument(document));

    for (const QString &path : {dir.filePath("Trip.zmproj"), dir.path() + "/./Trip.zmproj"}) {
        ZMDocument *opened = nullptr;
        bool wasOpen = false;
        controller->openDocumentWithContentsOfURL(path, true, [&](ZMDocument *d, bool alreadyOpen, const Error &) {
            opened = d;
            wasOpen = alreadyOpen;
        });
        EXPECT_EQ(opened, document);
        EXPECT_TRUE(wasOpen);
    }
    EXPECT_EQ(controller->documents().size(), 1);

    // Once closed it opens again as a new project.
    ASSERT_TRUE(controller->closeDocument(document));
    flushDeletes();
    EXPECT_EQ(controller->openDocuments({dir.filePath("Trip.zmproj")}), 1);
    ASSERT_EQ(controller->documents().size(), 1);
    EXPECT_EQ(onlyImage(controller->documents().first())->name(), QStringLiteral("A.jpg"));
}

TEST_F(DocumentControllerTest, ClosingAnEditedProjectAsksFirst)
{
    ZMDocument *document = newProject();
    QPointer<ZMDocument> guard(document);
    QPointer<QWidget> window = ZMDocumentController::windowOf(document);
    QPointer<ZMMainWindowController> windowController = ZMDocumentController::windowControllerOf(document);
    ASSERT_TRUE(window);
    window->show();

    // Cancel keeps the window and the project, whether closed by command or by the close button.
    answer = Answer::Cancel;
    EXPECT_FALSE(controller->closeDocument(document));
    EXPECT_FALSE(window->close());
    flushDeletes();
    EXPECT_EQ(questions, 2);
    ASSERT_TRUE(guard);
    EXPECT_TRUE(window && window->isVisible());
    EXPECT_EQ(controller->documents().size(), 1);

    // Save with a cancelled path question keeps it too.
    answer = Answer::Save;
    EXPECT_FALSE(window->close());
    EXPECT_EQ(savePanels, 1);
    EXPECT_TRUE(guard);

    // Save with a path saves and closes; the controller and the document go with the window.
    savePaths << dir.filePath("Kept.zmproj");
    EXPECT_TRUE(window->close());
    flushDeletes();
    EXPECT_TRUE(QFile::exists(dir.filePath("Kept.zmproj")));
    EXPECT_FALSE(guard);
    EXPECT_FALSE(windowController);
    EXPECT_FALSE(window);
    EXPECT_TRUE(controller->documents().isEmpty());

    // Don't Save closes without writing; an unedited project closes without a question.
    ZMDocument *discarded = newProject();
    answer = Answer::DontSave;
    EXPECT_TRUE(controller->closeDocument(discarded));
    ZMDocument *clean = newProject(QString());
    const int asked = questions;
    EXPECT_TRUE(controller->closeDocument(clean));
    EXPECT_EQ(questions, asked);
    flushDeletes();
    EXPECT_TRUE(controller->documents().isEmpty());
}

TEST_F(DocumentControllerTest, UntitledProjectsAreNumbered)
{
    ZMDocument *first = newProject(QString());
    ZMDocument *second = newProject(QString());
    EXPECT_EQ(controller->displayName(first), QStringLiteral("Untitled"));
    EXPECT_EQ(controller->displayName(second), QStringLiteral("Untitled 2"));
    EXPECT_EQ(ZMDocumentController::windowOf(second)->windowTitle(), QStringLiteral("Untitled 2[*]"));
    // A new project has nothing to save until the user changes something.
    EXPECT_FALSE(controller->isDocumentEdited(first));
    EXPECT_FALSE(ZMDocumentController::windowOf(first)->isWindowModified());
}

TEST_F(DocumentControllerTest, EditMenuUndoActsOnTheProject)
{
    ZMDocument *document = newProject();
    UndoManager *undo = document->undoManager();
    undo->closeEventGroup();
    ZMMainMenu *menu = ZMMainMenu::menuOf(ZMDocumentController::windowOf(document));
    ASSERT_TRUE(menu);
    QAction *undoItem = menu->action("undo");
    QAction *redoItem = menu->action("redo");
    ASSERT_TRUE(undoItem && redoItem);

    Image *image = onlyImage(document);
    undo->removeAllActions();
    EXPECT_FALSE(menu->validate(undoItem));

    image->setName("Renamed.jpg");
    undo->setActionName("Rename");
    undo->closeEventGroup();
    EXPECT_TRUE(menu->validate(undoItem));
    EXPECT_EQ(undoItem->text(), QStringLiteral("&Undo Rename"));
    EXPECT_FALSE(menu->validate(redoItem));

    undoItem->trigger();
    EXPECT_EQ(image->name(), QStringLiteral("A.jpg"));
    EXPECT_TRUE(menu->validate(redoItem));
    redoItem->setEnabled(true);
    redoItem->trigger();
    EXPECT_EQ(image->name(), QStringLiteral("Renamed.jpg"));

    // Revert needs a saved file with changes.
    EXPECT_FALSE(menu->validate(menu->action("revert")));
}

TEST_F(DocumentControllerTest, ViewAndEditItemsReachTheWindow)
{
    ZMDocument *document = newProject();
    ZMMainWindowController *windowController = ZMDocumentController::windowControllerOf(document);
    QWidget *window = ZMDocumentController::windowOf(document);
    ZMMainMenu *menu = ZMMainMenu::menuOf(window);
    ASSERT_TRUE(menu && windowController && windowController->mainViewController());

    // The stage items select the content's interface state and show which one is on.
    for (const char *name : {"stageProcess", "stageOutput", "stageLoad"}) {
        QAction *item = menu->action(name);
        ASSERT_TRUE(item);
        ASSERT_TRUE(menu->validate(item)) << name;
        item->trigger();
        EXPECT_EQ(windowController->mainViewController()->interfaceState(), item->property("tag").toLongLong()) << name;
        menu->validateAll();
        for (const char *other : {"stageLoad", "stageProcess", "stageOutput"})
            EXPECT_EQ(menu->action(other)->isChecked(), qstrcmp(other, name) == 0) << name << " " << other;
    }

    // Show/Hide Toolbar names what it will do.
    QAction *toggle = menu->action("toggleToolbar");
    ASSERT_TRUE(windowController->toolbar());
    const bool shown = !windowController->toolbar()->isHidden();
    menu->validate(toggle);
    EXPECT_EQ(toggle->text(), shown ? QStringLiteral("Hide Toolbar") : QStringLiteral("Show Toolbar"));
    toggle->trigger();
    EXPECT_EQ(windowController->toolbar()->isHidden(), shown);
    menu->validate(toggle);
    EXPECT_EQ(toggle->text(), shown ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"));

    // A text field in front does its own editing when no pane takes the command.
    auto *field = new QLineEdit(QStringLiteral("Grindelwald"), window);
    window->show();
    QApplication::setActiveWindow(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    field->deselect();
    ASSERT_TRUE(menu->validate(menu->action("selectAll")));
    menu->action("selectAll")->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("Grindelwald"));
    ASSERT_TRUE(menu->validate(menu->action("delete")));
    menu->action("delete")->trigger();
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(DocumentControllerTest, ViewMenuTimeZoneItemsSwitchTheDisplayTimeZone)
{
    ZMDocument *document = newProject();
    ZMMainWindowController *windowController = ZMDocumentController::windowControllerOf(document);
    QWidget *window = ZMDocumentController::windowOf(document);
    ASSERT_TRUE(windowController && window);
    auto *menu = window->findChild<QMenu *>(QStringLiteral("timeZoneMenu"));
    ASSERT_TRUE(menu);
    windowController->registerTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/Berlin")));

    // Opening the menu lists the project's zones at the top; choosing one makes it the window's.
    emit menu->aboutToShow();
    QAction *berlin = nullptr;
    for (QAction *item : menu->actions())
        if (item->text() == QStringLiteral("Europe/Berlin"))
            berlin = item;
    ASSERT_TRUE(berlin);
    berlin->trigger();
    EXPECT_EQ(windowController->displayTimeZone().name(), QStringLiteral("Europe/Berlin"));
}
