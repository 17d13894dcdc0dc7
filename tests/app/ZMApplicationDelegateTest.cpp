// The application delegate's launch sequence and application-wide rules: the untitled project
// after launch, restoring a minimised project window, following the active project, the quit rule
// of the geocoding panel, the installation identifier and the stored version.
#include "OlderProjectFixture.h"
#include "TestSupport.h"

#include "app/ZMApplication.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMSingleInstance.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/SqliteDatabase.h"
#include "ui/ZMWindowCloseRequests.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <optional>

namespace {
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

bool activate(QWidget *window)
{
    window->show();
    window->raise();
    QApplication::setActiveWindow(window);
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, zmtest::kEventWaitMs) && QApplication::activeWindow() == window;
}

class ApplicationDelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        documents = std::make_unique<ZMDocumentController>();
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        delegate = std::make_unique<ZMApplicationDelegate>(documents.get(), defaults.get());
        delegate->setWatchesMainBundle(false);
        ZMAppServices::setErrorPresenter([this](const Error &error, QWidget *) { errors << error; });
        ZMDocumentController::Panels panels;
        panels.saveChanges = [this](ZMDocument *, QWidget *) {
            ++questions;
            return answer;
        };
        documents->setPanels(panels);
    }
    void TearDown() override
    {
        delegate.reset();
        documents.reset();
        flushDeletes();
        ZMAppServices::setErrorPresenter({});
    }

    // A saved project at `name`, not open.
    QString savedProject(const QString &name)
    {
        ZMDocument document;
        EXPECT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs));
        return path;
    }

    QTemporaryDir dir;
    std::unique_ptr<ZMDocumentController> documents;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ZMApplicationDelegate> delegate;
    QList<Error> errors;
    int questions = 0;
    ZMDocumentController::SaveChangesAnswer answer = ZMDocumentController::SaveChangesAnswer::Cancel; // to saveChanges
};
} // namespace

TEST_F(ApplicationDelegateTest, UntitledProjectOpensShortlyAfterALaunchWithoutProjects)
{
    EXPECT_FALSE(delegate->shouldOpenUntitledFile());
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    // Nothing opens during the launch itself.
    EXPECT_TRUE(documents->documents().isEmpty());
    EXPECT_FALSE(delegate->shouldOpenUntitledFile());

    EXPECT_TRUE(QTest::qWaitFor([&] { return !documents->documents().isEmpty(); }, zmtest::kEventWaitMs));
    EXPECT_TRUE(delegate->shouldOpenUntitledFile());
    ASSERT_EQ(documents->documents().size(), 1);
    ZMDocument *untitled = documents->documents().first();
    EXPECT_TRUE(untitled->filePath().isEmpty());
    QWidget *window = ZMDocumentController::windowOf(untitled);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ApplicationDelegateTest, NoUntitledProjectWhenAProjectWasGiven)
{
    const QString path = savedProject("Given.zmproj");
    delegate->applicationWillFinishLaunching();
    EXPECT_EQ(documents->openDocuments({path}), 1);
    delegate->applicationDidFinishLaunching();
    QTest::qWait(3 * ZMApplicationDelegate::UntitledDocumentDelayMs);
    EXPECT_TRUE(delegate->shouldOpenUntitledFile());
    ASSERT_EQ(documents->documents().size(), 1);
    EXPECT_EQ(documents->documents().first()->filePath(), QFileInfo(path).absoluteFilePath());
}

// A project of an older version given at launch is updated first ("Updating the project…"); the
// untitled project used to open meanwhile, over the progress window, because none was open yet.
TEST_F(ApplicationDelegateTest, NoUntitledProjectWhileAGivenProjectIsUpdated)
{
    const QString path = dir.filePath(QStringLiteral("Older & [2].zmproj"));
    ASSERT_TRUE(zmtest::writeVersion2Project(path, 3, false));
    EXPECT_EQ(documents->openDocuments({path}), 1);
    ASSERT_EQ(documents->migrationDocuments().size(), 1);
    delegate->openUntitledDocumentIfNeeded();
    EXPECT_TRUE(documents->documents().isEmpty()) << "an untitled project opened beside the update";
    ASSERT_TRUE(QTest::qWaitFor([&] { return documents->migrationDocuments().isEmpty() && !documents->documents().isEmpty(); },
                                zmtest::kEventWaitMs));
    ASSERT_EQ(documents->documents().size(), 1);
    EXPECT_EQ(QFileInfo(documents->documents().first()->filePath()).fileName(), QStringLiteral("Older & [2].zmproj"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ApplicationDelegateTest, MinimisedProjectWindowIsRestoredInsteadOfANewProject)
{
    EXPECT_EQ(documents->openDocuments({savedProject("One.zmproj"), savedProject("Two.zmproj")}), 2);
    QWidget *first = ZMDocumentController::windowOf(documents->documents().at(0));
    QWidget *second = ZMDocumentController::windowOf(documents->documents().at(1));
    ASSERT_TRUE(first && second);
    first->showMinimized();
    second->showMinimized();

    delegate->openUntitledDocumentIfNeeded();
    EXPECT_EQ(documents->documents().size(), 2);
    EXPECT_FALSE(first->isMinimized());
    EXPECT_TRUE(second->isMinimized());

    // With a usable window on screen nothing changes.
    delegate->openUntitledDocumentIfNeeded();
    EXPECT_EQ(documents->documents().size(), 2);
    EXPECT_TRUE(second->isMinimized());
}

TEST_F(ApplicationDelegateTest, ActiveWindowControllerFollowsTheProjectInFront)
{
    delegate->setRequiresActiveApplication(false);
    EXPECT_EQ(documents->openDocuments({savedProject("One.zmproj"), savedProject("Two.zmproj")}), 2);
    ZMDocument *one = documents->documents().at(0);
    ZMDocument *two = documents->documents().at(1);
    delegate->applicationDidFinishLaunching();

    ASSERT_TRUE(activate(ZMDocumentController::windowOf(two)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->activeDocumentWindowController() == ZMDocumentController::windowControllerOf(two); },
                                zmtest::kEventWaitMs));
    ASSERT_TRUE(activate(ZMDocumentController::windowOf(one)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->activeDocumentWindowController() == ZMDocumentController::windowControllerOf(one); },
                                zmtest::kEventWaitMs));

    // A burst of changes is one update on a later pass.
    QSignalSpy changes(delegate.get(), &ZMApplicationDelegate::activeDocumentWindowControllerChanged);
    QApplication::setActiveWindow(ZMDocumentController::windowOf(two));
    for (int i = 0; i < 3; ++i)
        delegate->coalesceUpdateActiveDocumentWindowController();
    EXPECT_EQ(delegate->activeDocumentWindowController(), ZMDocumentController::windowControllerOf(one));
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->activeDocumentWindowController() == ZMDocumentController::windowControllerOf(two); },
                                zmtest::kEventWaitMs));
    QTest::qWait(20);
    EXPECT_EQ(changes.count(), 1);

    // An application-wide window in front keeps the project the user worked in.
    QWidget preferences;
    preferences.resize(200, 100);
    ASSERT_TRUE(activate(&preferences));
    delegate->updateActiveDocumentWindowController();
    EXPECT_EQ(delegate->activeDocumentWindowController(), ZMDocumentController::windowControllerOf(two));

    // Closing the last project clears it on the next update.
    ASSERT_TRUE(documents->closeAllDocuments());
    flushDeletes();
    delegate->updateActiveDocumentWindowController();
    EXPECT_EQ(delegate->activeDocumentWindowController(), nullptr);

    // After termination nothing is tracked.
    delegate->applicationWillTerminate();
    EXPECT_EQ(delegate->activeDocumentWindowController(), nullptr);
}

// Starting Zemlograf again without files is this desktop's click on the running program. Before,
// it brought forward only the project tracked as active, so after Ctrl+W on the last window it
// showed nothing. Now: with no project open, an untitled one opens; a project open in the
// background (minimised, another application in front) comes forward; nothing new is made then.
TEST_F(ApplicationDelegateTest, ASecondLaunchWithoutFilesAlwaysGivesAWindow)
{
    QTemporaryDir runtime;
    ZMSingleInstance instance(runtime.filePath(QStringLiteral("instance")));
    ASSERT_TRUE(instance.tryLock());
    delegate->setSingleInstance(&instance);
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([&] { return documents->documents().size() == 1; }, zmtest::kEventWaitMs));
    // The second launch waits for its answer: it runs on a thread of its own.
    const auto secondLaunch = [&] {
        ZMSingleInstance sender(instance.folder());
        ZMSingleInstance::Answer answer;
        bool answered = false;
        QThread *thread = QThread::create([&] {
            answer = sender.sendToRunningInstance({});
            answered = true;
        });
        thread->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, zmtest::kEventWaitMs));
        thread->wait();
        delete thread;
        EXPECT_EQ(answer.error, 0) << answer.message.toStdString();
        QTest::qWait(20);
    };

    // File > Close (Ctrl+W) on the only window, then a second launch.
    QWidget *window = ZMDocumentController::windowOf(documents->documents().first());
    ASSERT_TRUE(activate(window));
    ZMMainMenu::menuOf(window)->action(QStringLiteral("close"))->trigger(); // File > Close, Ctrl+W
    ASSERT_TRUE(QTest::qWaitFor([&] { return documents->documents().isEmpty(); }, zmtest::kEventWaitMs));
    flushDeletes();
    secondLaunch();
    ASSERT_EQ(documents->documents().size(), 1);
    ZMDocument *untitled = documents->documents().first();
    window = ZMDocumentController::windowOf(untitled);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());

    // The project minimised while another application is in front: the same project comes back.
    window->showMinimized();
    QApplication::setActiveWindow(nullptr);
    QTest::qWait(20);
    secondLaunch();
    EXPECT_EQ(documents->documents(), QList<ZMDocument *>{untitled});
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(errors.isEmpty()) << errors.value(0).description().toStdString();
}

// Before: when another window of the program was still on screen as the last project window
// closed (here an alert without a window of its own), the program ran on with no window at all
// once that one had gone too. Now the program ends when its last window has gone, and not before.
TEST_F(ApplicationDelegateTest, TheProgramEndsWhenItsLastWindowHasGone)
{
    std::unique_ptr<QObject> watcher(ZMApplication::quitAfterLastWindowClosed(qApp));
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([&] { return documents->documents().size() == 1; }, zmtest::kEventWaitMs));
    QWidget *window = ZMDocumentController::windowOf(documents->documents().first());
    auto *alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Zemlograf"), QStringLiteral("Something happened."));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->show();

    QObject steps;
    bool ranOnWithTheAlert = false;
    QTimer::singleShot(0, &steps, [&] {
        ASSERT_TRUE(activate(window));
        ZMMainMenu::menuOf(window)->action(QStringLiteral("close"))->trigger(); // File > Close, Ctrl+W
    });
    QTimer::singleShot(500, &steps, [&] {
        ranOnWithTheAlert = documents->documents().isEmpty() && alert->isVisible();
        QTest::keyClick(alert, Qt::Key_Return);
    });
    QTimer::singleShot(10000, &steps, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0) << "still running without a window";
    EXPECT_TRUE(ranOnWithTheAlert);
}

TEST_F(ApplicationDelegateTest, QuitIsIgnoredWhileTheGeocodingPanelIsKey)
{
    struct Case
    {
        const char *name;
        QVariant property;
        bool panel;
    };
    const Case cases[] = {{"plain window", QVariant(), false}, {"flag off", false, false}, {"geocoding panel", true, true}};
    for (const Case &c : cases) {
        QWidget window;
        if (c.property.isValid())
            window.setProperty(ZMAppServices::GeocodingPanelProperty, c.property);
        EXPECT_EQ(ZMApplication::isGeocodingPanel(&window), c.panel) << c.name;
    }
    EXPECT_FALSE(ZMApplication::isGeocodingPanel(nullptr));

    // An edited project is open; with the panel key the quit is dropped before any question.
    ZMDocument *document = documents->openUntitledDocumentAndDisplay(true);
    ASSERT_TRUE(document);
    Image::insertInManagedObjectContext(document->managedObjectContext())->setName("A.jpg");
    QWidget panel;
    panel.setProperty(ZMAppServices::GeocodingPanelProperty, true);
    panel.resize(200, 100);
    ASSERT_TRUE(activate(&panel));
    EXPECT_TRUE(ZMApplication::isTerminationBlocked());
    EXPECT_FALSE(ZMApplication::terminate());
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(documents->documents().size(), 1);

    // With the project window key the quit goes on and asks about the changes; Cancel stops it.
    ASSERT_TRUE(activate(ZMDocumentController::windowOf(document)));
    EXPECT_FALSE(ZMApplication::isTerminationBlocked());
    EXPECT_FALSE(ZMApplication::terminate());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(documents->documents().size(), 1);
    EXPECT_TRUE(delegate->applicationShouldTerminate());
}

TEST_F(ApplicationDelegateTest, UpdateUUIDIsMadeOnceInCanonicalForm)
{
    const QString uuid = delegate->updateUUID();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(uuid).hasMatch()) << uuid.toStdString();
    EXPECT_EQ(delegate->updateUUID(), uuid);
    // Kept on disk for the next run.
    UserDefaults reread(dir.filePath("defaults.plist"));
    EXPECT_EQ(reread.stringForKey(ZMApplicationDelegate::UpdateUUIDKey), uuid);
    ZMApplicationDelegate later(documents.get(), &reread);
    EXPECT_EQ(later.updateUUID(), uuid);
}

TEST_F(ApplicationDelegateTest, StoredVersionIsWrittenOnlyWhenItDiffers)
{
    const QString running = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion("7.0.0");
    struct Case
    {
        QVariant stored;
        bool written;
    };
    const Case cases[] = {{QVariant(), true}, {QString("6.9.1"), true}, {QString("7.0.0"), false}};
    for (const Case &c : cases) {
        UserDefaults settings(dir.filePath(QStringLiteral("version-%1.plist").arg(c.stored.toString())));
        if (c.stored.isValid())
            settings.setValue(ZMApplicationDelegate::AppVersionKey, c.stored);
        ZMApplicationDelegate launched(documents.get(), &settings);
        launched.setWatchesMainBundle(false);
        QSignalSpy changes(&settings, &UserDefaults::valueChanged);
        launched.applicationDidFinishLaunching();
        EXPECT_EQ(settings.stringForKey(ZMApplicationDelegate::AppVersionKey), QStringLiteral("7.0.0"));
        EXPECT_EQ(changes.count(), c.written ? 1 : 0) << c.stored.toString().toStdString();
    }
    QCoreApplication::setApplicationVersion(running);
}

TEST_F(ApplicationDelegateTest, PresentedErrorsAreLoggedOnce)
{
    QStringList logged;
    static QStringList *sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        if (sink)
            sink->append(message);
    });
    const Error error("TestDomain", 7, "Something went wrong");
    ZMAppServices::presentError(error);
    qInstallMessageHandler(previous);
    sink = nullptr;

    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().is("TestDomain", 7));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith("Application will present error: ")) << logged.first().toStdString();
    EXPECT_TRUE(logged.first().contains("Something went wrong"));
}

TEST_F(ApplicationDelegateTest, CrashReporterLogMessageIsKeptInTheDefaults)
{
    EXPECT_TRUE(delegate->crashReporterLogMessage().isEmpty());
    delegate->setCrashReporterLogMessage("last words");
    EXPECT_EQ(UserDefaults(dir.filePath("defaults.plist")).stringForKey(ZMApplicationDelegate::CrashReporterLogMessageKey),
              QStringLiteral("last words"));
    delegate->setCrashReporterLogMessage(QString());
    EXPECT_TRUE(delegate->crashReporterLogMessage().isEmpty());
}

// A launch while the program is ending (the last window gone, the keyring still being waited for)
// was handed to the program that was going, and got no window. Now the ending program lets go of
// the launches handing over and of its lock: the launch runs on its own.
TEST(SingleInstanceTest, ALaunchWhileTheProgramIsEndingRunsOnItsOwn)
{
    QTemporaryDir runtime;
    ZMSingleInstance running(runtime.filePath(QStringLiteral("instance [1]")));
    ASSERT_TRUE(running.tryLock());
    ASSERT_TRUE(running.listen());
    ZMSingleInstance launch(running.folder());
    EXPECT_FALSE(launch.tryLock());
    // The launch hands over while the running program no longer answers (it is ending).
    ZMSingleInstance::Answer answer;
    bool answered = false;
    QThread *thread = QThread::create([&] {
        answer = launch.sendToRunningInstance({QStringLiteral("/tmp/a b.zmproj")});
        answered = true;
    });
    thread->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.clientCount() == 1; }, zmtest::kEventWaitMs));
    running.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, zmtest::kEventWaitMs));
    thread->wait();
    delete thread;
    EXPECT_NE(answer.error, 0);
    EXPECT_TRUE(launch.tryLock());
    EXPECT_TRUE(launch.listen());
}

// While a large save is written behind the window's "Saving" progress: before, Escape closed the
// progress (the window then took input while the file was being written), and Quit, Close or the
// window's close box asked meanwhile was dropped, the window left open without a word. The
// progress has no Cancel and stays until the save ends; Close, Quit and the close box asked
// meanwhile are carried out once it has ended, asking only about what is left unsaved.
TEST_F(ApplicationDelegateTest, TheSavingProgressKeepsEscapeOutAndCarriesOutCloseOrQuitOnceSaved)
{
    const QString path = savedProject("Many.zmproj");
    const auto photosInFile = [&] {
        SqliteDatabase db;
        return db.open(path, SqliteDatabase::OpenMode::ReadOnly) ? db.scalar("SELECT count(*) FROM Image").toInt() : -1;
    };
    const struct Case
    {
        const char *label;
        QKeySequence::StandardKey asked; // Close with closeBox: the window manager's close request
        bool closeBox;
        bool changedMeanwhile; // a change the save does not write: the question comes, and Cancel keeps the window
    } cases[] = {
        {"Close asked", QKeySequence::Close, false, false},
        {"Quit asked", QKeySequence::Quit, false, false},
        {"Quit asked with a change left unsaved", QKeySequence::Quit, false, true},
        {"Close box pressed", QKeySequence::Close, true, false},
        {"Close box pressed with a change left unsaved", QKeySequence::Close, true, true},
    };
    int expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(documents->openDocuments({path}), 1);
        QPointer<ZMDocument> document = documents->documents().first();
        QPointer<QWidget> window = ZMDocumentController::windowOf(document);
        ASSERT_TRUE(window && activate(window));
        ManagedObjectContext *context = document->managedObjectContext();
        QList<Image *> added;
        for (int i = 0; i < 1100; ++i) {
            added << Image::insertInManagedObjectContext(context);
            added.last()->setName(QStringLiteral("IMG_%1.jpg").arg(i));
        }
        context->processPendingChanges();
        const int asked = questions;

        documents->saveDocumentWhenRead(document);
        QPointer<QProgressDialog> progress = window->findChild<QProgressDialog *>();
        ASSERT_TRUE(progress);
        ASSERT_TRUE(document->isSaving());
        ASSERT_TRUE(activate(progress));
        QTest::keyClick(progress, Qt::Key_Escape);
        EXPECT_TRUE(progress && progress->isVisible());
        EXPECT_FALSE(progress && progress->close());
        EXPECT_TRUE(progress && progress->isVisible());
        if (c.changedMeanwhile)
            added.first()->setName(QStringLiteral("Renamed.jpg"));

        std::optional<ZMWindowCloseRequests> closeRequests;
        if (c.closeBox) {
            // The request as the X server delivers it to the program. On X11 the progress takes it
            // with that server's atoms; the offscreen platform has none, so the test stands in.
            const ZMWindowCloseRequests::Atoms atoms{301, 302};
            closeRequests.emplace(window, atoms);
            xcb_client_message_event_t request{};
            request.response_type = XCB_CLIENT_MESSAGE;
            request.format = 32;
            request.window = static_cast<xcb_window_t>(window->windowHandle()->winId());
            request.type = atoms.protocols;
            request.data.data32[0] = atoms.deleteWindow;
            qintptr result = 0;
            EXPECT_TRUE(QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &request, &result));
            QCoreApplication::sendPostedEvents(window, QEvent::MetaCall);
        } else {
            // The window's command, as its key reaches it while the progress is the active window
            // (a platform without a key for Quit, as the offscreen one, triggers it as its menu would).
            QAction *command = nullptr;
            for (QAction *action : progress->actions())
                if (action->objectName() == (c.asked == QKeySequence::Quit ? QLatin1String("quit") : QLatin1String("close")))
                    command = action;
            ASSERT_TRUE(command);
            if (command->shortcut().isEmpty())
                command->trigger();
            else
                QTest::keySequence(progress, command->shortcut());
        }
        flushDeletes();
        expected += 1100;
        EXPECT_EQ(photosInFile(), expected);
        EXPECT_FALSE(document && document->isSaving());
        EXPECT_TRUE(errors.isEmpty());
        if (c.changedMeanwhile) {
            // Asked about the change left unsaved; Cancel keeps the window.
            EXPECT_EQ(questions, asked + 1);
            ASSERT_EQ(documents->documents().size(), 1);
            EXPECT_TRUE(window && window->isVisible());
            EXPECT_FALSE(progress);
            ASSERT_TRUE(documents->documents().first()->undoManager());
            answer = ZMDocumentController::SaveChangesAnswer::DontSave;
            EXPECT_TRUE(documents->closeAllDocuments());
            answer = ZMDocumentController::SaveChangesAnswer::Cancel;
            flushDeletes();
            continue;
        }
        EXPECT_EQ(questions, asked);
        EXPECT_TRUE(documents->documents().isEmpty());
        EXPECT_FALSE(window);
    }
}
