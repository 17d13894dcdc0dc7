// The document controller and the project window's menus: save, save as and revert on real files,
// refused files left as they were, an open file never opened twice, the unsaved-changes question
// on close, and Edit > Undo acting on the project.
#include "TestSupport.h"

#include "app/ZMApplication.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "map/MapModel.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMAppleMapView.h"
#include "map/ZMMapViewController.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"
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
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QWidget>

namespace {
using Answer = ZMDocumentController::SaveChangesAnswer;

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Moves the project window's map, whose area a save writes into the project; false without a map.
bool moveMap(ZMDocument *document)
{
    // The map loads with the window shown.
    if (QWidget *window = ZMDocumentController::windowOf(document)) {
        window->show();
        (void)QTest::qWaitFor([&] {
            auto *controller = dynamic_cast<ZMMainWindowController *>(document->mainWindowController());
            return controller && dynamic_cast<ZMAppleMapProviderViewController *>(
                                     controller->mainViewController()->mapViewController()->mapProvider());
        }, 5000);
    }
    auto *windowController = dynamic_cast<ZMMainWindowController *>(document->mainWindowController());
    auto *provider = windowController ? dynamic_cast<ZMAppleMapProviderViewController *>(
                                            windowController->mainViewController()->mapViewController()->mapProvider())
                                      : nullptr;
    if (!provider)
        return false;
    provider->mapView()->model()->setCenterCoordinate({46.5, 7.5});
    return true;
}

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

// The window's modified mark is set only when it changes: every setting of it goes to the window
// system (the title and icon text sent again), and one undo step of a large deletion tells the
// controller once a deleted object, so deleting 10,000 photos used to hold a real window for
// half a second.
TEST_F(DocumentControllerTest, AStepOfManyChangesSetsTheModifiedMarkOnlyWhenItChanges)
{
    struct ModifiedChanges : QObject
    {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::ModifiedChange;
            return false;
        }
    };
    ZMDocument *document = newProject(QString());
    ASSERT_TRUE(document);
    ManagedObjectContext *context = document->managedObjectContext();
    for (int i = 0; i < 200; ++i)
        Image::insertInManagedObjectContext(context)->setName(QStringLiteral("IMG_%1.jpg").arg(i));
    savePaths << dir.filePath("Many.zmproj");
    ASSERT_TRUE(controller->saveDocument(document));
    QWidget *window = ZMDocumentController::windowOf(document);
    ASSERT_TRUE(window);
    ASSERT_FALSE(window->isWindowModified());
    ModifiedChanges changes;
    window->installEventFilter(&changes);

    UndoManager *undo = document->undoManager();
    undo->beginUndoGrouping();
    for (Image *image : context->fetch<Image>(FetchRequest(Image::entityName())))
        context->deleteObject(image);
    undo->setActionName(QStringLiteral("Delete"));
    undo->endUndoGrouping();
    context->processPendingChanges();
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(changes.count, 1);
    window->removeEventFilter(&changes);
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

    // A saved project without changes has nothing a failed Save As could lose: it stays as it
    // was (it used to be marked edited), also when the window has moved its map since, whose
    // area the save writes into the project on its way.
    ASSERT_TRUE(moveMap(document));
    savePaths << dir.filePath("missing/folder/Copy [1] 100%.zmproj");
    EXPECT_FALSE(controller->saveDocumentAs(document));
    EXPECT_EQ(errors.size(), 2);
    EXPECT_EQ(document->filePath(), dir.filePath("Trip.zmproj"));
    EXPECT_FALSE(controller->isDocumentEdited(document));
    EXPECT_FALSE(ZMDocumentController::windowOf(document)->isWindowModified());
    // Closing it asks nothing.
    questions = 0;
    answer = Answer::Cancel;
    EXPECT_TRUE(controller->closeDocument(document));
    EXPECT_EQ(questions, 0);
}

// After a failed save of a project without changes, the user's next change marks it edited.
TEST_F(DocumentControllerTest, AChangeAfterAFailedSaveOfAnUneditedProjectMarksItEdited)
{
    ZMDocument *document = newProject();
    ASSERT_TRUE(document);
    savePaths << dir.filePath("Trip.zmproj");
    ASSERT_TRUE(controller->saveDocument(document));
    ASSERT_TRUE(moveMap(document));
    savePaths << dir.filePath("missing/Copy.zmproj");
    EXPECT_FALSE(controller->saveDocumentAs(document));
    EXPECT_FALSE(controller->isDocumentEdited(document));
    onlyImage(document)->setName("B.jpg");
    document->managedObjectContext()->processPendingChanges();
    EXPECT_TRUE(controller->isDocumentEdited(document));
    EXPECT_TRUE(ZMDocumentController::windowOf(document)->isWindowModified());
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

namespace {
// A project of 40 photos (30 with positions), two track logs of three segments and five waypoints.
void saveOpenableProject(const QString &path)
{
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ManagedObjectContext *c = document.managedObjectContext();
    const QDateTime start(QDate(2024, 6, 1), QTime(8, 0), QTimeZone::utc());
    for (int log = 0; log < 2; ++log) {
        QVariantList segments;
        for (int s = 0; s < 3; ++s) {
            QVariantList points;
            for (int i = 0; i < 50 + 10 * s; ++i)
                points << QVariantMap{{"latitude", 46.5 + log * 0.1 + s * 0.01 + i * 1e-4},
                                      {"longitude", 7.5 + i * 1e-4},
                                      {"timestamp", start.addSecs(log * 100000 + s * 10000 + i * 10)}};
            segments << QVariantMap{{"points", points}};
        }
        TrackLog::trackLogFromProperties({{"name", QStringLiteral("Log %1").arg(log)}, {"segments", segments}}, c);
    }
    for (int i = 0; i < 5; ++i)
        WayPoint::wayPointFromProperties({{"name", QStringLiteral("WP %1").arg(i)}, {"latitude", 46.6 + i * 0.01}, {"longitude", 7.6}}, c);
    for (int i = 0; i < 40; ++i) {
        Image *image = Image::insertInManagedObjectContext(c);
        image->setName(QStringLiteral("IMG_%1.JPG").arg(i, 2, 10, QLatin1Char('0')));
        image->setTimestamp(start.addSecs(i * 60));
        if (i % 4 != 3) {
            image->setLatitude(46.55 + i * 1e-3);
            image->setLongitude(7.55 + i * 1e-3);
        }
    }
    Error error;
    ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
        << error.description().toStdString();
}
} // namespace

// An opened project's window, once its map has drawn: the photo list, no selection, a marker for
// every photo with a position, a line for every segment with all its points, and the file's name
// as the title. A project whose stored points are damaged is refused with the cause, untouched,
// and no window is left.
TEST_F(DocumentControllerTest, AnOpenedProjectShowsItsPhotosLogsAndWayPointsOnceSettled)
{
    const QString path = dir.filePath("Trip.zmproj");
    saveOpenableProject(path);
    ZMDocument *document = nullptr;
    controller->openDocumentWithContentsOfURL(path, true, [&](ZMDocument *d, bool, const Error &error) {
        document = d;
        EXPECT_FALSE(error) << error.description().toStdString();
    });
    ASSERT_NE(document, nullptr);
    auto *window = dynamic_cast<ZMMainWindowController *>(document->mainWindowController());
    ASSERT_NE(window, nullptr);
    auto *provider = dynamic_cast<ZMAppleMapProviderViewController *>(window->mainViewController()->mapViewController()->mapProvider());
    ASSERT_NE(provider, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return provider->imageAnnotations().size() == 30 && provider->trackPolylines().size() == 6; }, 10000));
    QTest::qWait(300);

    EXPECT_EQ(ZMDocumentController::windowOf(document)->windowTitle(), QStringLiteral("Trip.zmproj[*]"));
    EXPECT_EQ(window->imagesArrayController()->arrangedObjects().size(), 40);
    EXPECT_TRUE(window->imagesArrayController()->selectedObjects().isEmpty());
    EXPECT_EQ(window->tracksArrayController()->arrangedObjects().size(), 2);
    EXPECT_EQ(window->wayPointsArrayController()->arrangedObjects().size(), 5);
    QSet<QString> marked;
    for (const ZMPinAnnotationPtr &pin : provider->imageAnnotations())
        marked.insert(pin->title());
    EXPECT_EQ(marked.size(), 30);
    EXPECT_FALSE(marked.contains("IMG_03.JPG"));
    EXPECT_TRUE(marked.contains("IMG_02.JPG"));
    MapModel *model = provider->mapView()->model();
    ASSERT_EQ(model->overlays().size(), 6);
    QList<qsizetype> vertices;
    for (const MapModel::Overlay &overlay : model->overlays())
        vertices << qsizetype(overlay.points.size());
    std::sort(vertices.begin(), vertices.end());
    EXPECT_EQ(vertices, (QList<qsizetype>{50, 50, 60, 60, 70, 70}));
    EXPECT_TRUE(errors.isEmpty());

    // The same project with one segment's points damaged.
    const QString damaged = dir.filePath("Damaged.zmproj");
    ASSERT_TRUE(QFile::copy(path, damaged));
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.open(damaged, SqliteDatabase::OpenMode::ReadWrite));
        ASSERT_TRUE(db.exec("UPDATE TrackSegment SET trackPointArray = x'62706c6973743030ffff' WHERE Z_PK = 2"));
    }
    const QByteArray before = zmtest::fileBytes(damaged);
    const int windows = controller->documents().size();
    // The window made while the points were decoded goes with the project, never shown.
    const qsizetype topLevels = QApplication::topLevelWidgets().size();
    Error refusal;
    controller->openDocumentWithContentsOfURL(damaged, true, [&](ZMDocument *d, bool, const Error &error) {
        EXPECT_EQ(d, nullptr);
        refusal = error;
    });
    EXPECT_EQ(refusal.code(), ZMDocument::Damaged);
    EXPECT_TRUE(refusal.message().startsWith(QStringLiteral("The file \u201cDamaged.zmproj\u201d is damaged: "))) << refusal.message().toStdString();
    EXPECT_EQ(controller->documents().size(), windows);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevels);
    EXPECT_EQ(zmtest::fileBytes(damaged), before);
}

// Save from the menu while what deleted logs held in the file is still being read for Undo: before,
// the save read it all itself and held the window as long. Now the window shows that it is saving
// and takes no input, the project is saved once the values are read, and Undo brings the log back
// whole; a window closed meanwhile (without saving) leaves the file as it was.
TEST_F(DocumentControllerTest, SaveWaitsForDeletedValuesWithoutHoldingTheWindow)
{
    const QString path = dir.filePath("Trip.zmproj");
    {
        ZMDocument *made = newProject();
        QVariantList points;
        const QDateTime start(QDate(2024, 6, 1), QTime(8, 0), QTimeZone::utc());
        for (int i = 0; i < 3000; ++i)
            points << QVariantMap{{"timestamp", start.addSecs(i)}, {"latitude", 46.0 + i * 1e-5}, {"longitude", 7.0}};
        for (const char *name : {"Walk", "Ride"})
            ASSERT_TRUE(TrackLog::trackLogFromProperties({{"name", name}, {"segments", QVariantList{QVariantMap{{"points", points}}}}},
                                                         made->managedObjectContext()));
        savePaths << path;
        ASSERT_TRUE(controller->saveDocument(made));
        ASSERT_TRUE(controller->closeDocument(made));
        flushDeletes();
    }
    const auto logsInFile = [&] {
        SqliteDatabase db;
        return db.open(path, SqliteDatabase::OpenMode::ReadOnly) ? db.scalar("SELECT count(*) FROM TrackLog").toInt() : -1;
    };
    // A deletion saved at once (the window closed and saved): the menu's Save right after it has
    // nothing to wait for. Before, it waited for a reading that never started.
    {
        ZMDocument *document = nullptr;
        controller->openDocumentWithContentsOfURL(path, true, [&](ZMDocument *d, bool, const Error &) { document = d; });
        ASSERT_TRUE(document);
        QPointer<QWidget> window = ZMDocumentController::windowOf(document);
        ManagedObjectContext *c = document->managedObjectContext();
        const QList<TrackLog *> logs = c->fetch<TrackLog>(FetchRequest(TrackLog::entityName()));
        ASSERT_EQ(logs.size(), 2);
        c->deleteObject(logs.first());
        ASSERT_TRUE(controller->saveDocument(document));
        controller->saveDocumentWhenRead(document);
        EXPECT_TRUE(QTest::qWaitFor([&] { flushDeletes(); return !window->findChild<QProgressDialog *>(); }, 10000));
        EXPECT_FALSE(document->isDocumentEdited());
        EXPECT_EQ(logsInFile(), 1);
        ASSERT_TRUE(controller->closeDocument(document));
        flushDeletes();
    }
    for (const bool closedMeanwhile : {false, true}) {
        SCOPED_TRACE(closedMeanwhile ? "the window closed meanwhile" : "the save goes through");
        ZMDocument *document = nullptr;
        controller->openDocumentWithContentsOfURL(path, true, [&](ZMDocument *d, bool, const Error &) { document = d; });
        ASSERT_TRUE(document);
        QPointer<QWidget> window = ZMDocumentController::windowOf(document);
        ManagedObjectContext *c = document->managedObjectContext();
        const QList<TrackLog *> logs = c->fetch<TrackLog>(FetchRequest(TrackLog::entityName()));
        ASSERT_EQ(logs.size(), 1);
        TrackLog *log = logs.first();
        UndoManager *undo = document->undoManager();
        undo->beginUndoGrouping();
        c->deleteObject(log);
        undo->endUndoGrouping();

        controller->saveDocumentWhenRead(document);
        auto *progress = window->findChild<QProgressDialog *>();
        ASSERT_TRUE(progress);
        EXPECT_TRUE(progress->isVisible());
        EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(document->isDocumentEdited());
        EXPECT_EQ(logsInFile(), 1);
        if (closedMeanwhile) {
            answer = Answer::DontSave;
            ASSERT_TRUE(controller->closeDocument(document));
            flushDeletes();
            QCoreApplication::processEvents();
            EXPECT_EQ(logsInFile(), 1);
            EXPECT_TRUE(errors.isEmpty());
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !document->isDocumentEdited(); }, 30000));
        flushDeletes();
        EXPECT_FALSE(window->findChild<QProgressDialog *>());
        EXPECT_EQ(logsInFile(), 0);
        undo->undo();
        ASSERT_EQ(log->segments().size(), 1);
        EXPECT_EQ((*log->segments().begin())->trackPoints().size(), 3000);
        ASSERT_TRUE(controller->saveDocument(document));
        EXPECT_EQ(logsInFile(), 1);
        ASSERT_TRUE(controller->closeDocument(document));
        flushDeletes();
        EXPECT_TRUE(errors.isEmpty());
    }
}

// Save from the menu of a change of thousands of rows: the file is written on another thread while
// the window shows, window-modal, that it saves (before, the window held for the whole save). A
// change made meanwhile stays to be saved; closing the project meanwhile waits for the save and
// then closes without a question, the file saved; a failure says so, the project edited and its
// file as it was.
TEST_F(DocumentControllerTest, LargeSaveIsWrittenBehindTheProgressAndNothingSlipsIn)
{
    const QString path = dir.filePath("Many.zmproj");
    {
        ZMDocument *made = newProject();
        savePaths << path;
        ASSERT_TRUE(controller->saveDocument(made));
        ASSERT_TRUE(controller->closeDocument(made));
        flushDeletes();
    }
    const auto photosInFile = [&] {
        SqliteDatabase db;
        return db.open(path, SqliteDatabase::OpenMode::ReadOnly) ? db.scalar("SELECT count(*) FROM Image").toInt() : -1;
    };
    enum class Then { GoesThrough, ChangedMeanwhile, ClosedMeanwhile, Fails };
    int expected = 1;
    for (const Then then : {Then::GoesThrough, Then::ChangedMeanwhile, Then::ClosedMeanwhile, Then::Fails}) {
        SCOPED_TRACE(int(then));
        ZMDocument *document = nullptr;
        controller->openDocumentWithContentsOfURL(path, true, [&](ZMDocument *d, bool, const Error &) { document = d; });
        ASSERT_TRUE(document);
        QPointer<QWidget> window = ZMDocumentController::windowOf(document);
        ManagedObjectContext *c = document->managedObjectContext();
        QList<Image *> added;
        for (int i = 0; i < 1100; ++i) {
            added << Image::insertInManagedObjectContext(c);
            added.last()->setName(QStringLiteral("IMG_%1.jpg").arg(i));
        }
        c->processPendingChanges();
        const QByteArray before = zmtest::fileBytes(path);
        const int asked = questions;
        errors.clear();
        if (then == Then::Fails)
            SqliteFaultInjection::failStep(1, 13 /* SQLITE_FULL */);

        controller->saveDocumentWhenRead(document);
        auto *progress = window->findChild<QProgressDialog *>();
        ASSERT_TRUE(progress);
        EXPECT_TRUE(progress->isVisible());
        EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(document->isSaving());
        EXPECT_TRUE(controller->isDocumentEdited(document));
        if (then == Then::ChangedMeanwhile)
            added.first()->setName(QStringLiteral("Renamed.jpg"));
        if (then == Then::ClosedMeanwhile) {
            answer = Answer::Cancel; // a question would keep the window open
            ASSERT_TRUE(controller->closeDocument(document));
            flushDeletes();
            EXPECT_EQ(questions, asked);
            expected += 1100;
            EXPECT_EQ(photosInFile(), expected);
            EXPECT_TRUE(errors.isEmpty());
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !document->isSaving(); }, 60000));
        SqliteFaultInjection::reset();
        flushDeletes();
        EXPECT_FALSE(window->findChild<QProgressDialog *>());
        if (then == Then::Fails) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors.first().message(), QStringLiteral("The file \u201cMany.zmproj\u201d could not be saved."));
            EXPECT_TRUE(controller->isDocumentEdited(document));
            EXPECT_EQ(zmtest::fileBytes(path), before);
        } else {
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(controller->isDocumentEdited(document), then == Then::ChangedMeanwhile);
            expected += 1100;
            EXPECT_EQ(photosInFile(), expected);
        }
        answer = Answer::Save;
        ASSERT_TRUE(controller->closeDocument(document));
        flushDeletes();
        if (then == Then::Fails)
            expected += 1100;
        EXPECT_EQ(photosInFile(), expected);
        if (then == Then::ChangedMeanwhile) {
            SqliteDatabase db;
            ASSERT_TRUE(db.open(path, SqliteDatabase::OpenMode::ReadOnly));
            EXPECT_EQ(db.scalar("SELECT count(*) FROM Image WHERE name = 'Renamed.jpg'").toInt(), 1);
        }
    }
}
