// The project window's controller on real projects and real (offscreen) windows: the lists'
// orders across projects and runs, stored orders that must not be trusted, sheets pausing the
// re-sorting, the photo-library flag, the track-geocoding set-up decision, undo, editing fields
// before actions, and the teardown when the window closes.

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMToolbar.h"

#include <QComboBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QIntValidator>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kTimestamp = QStringLiteral("timestamp");

// Runs the event loop for at least the given time, and at least one pass even for 0, because the
// condition is checked last. Tests call it to let queued work such as list updates and window
// deletion happen before they look at the result.
void settle(int milliseconds = 30)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() leaves deferred deletions pending when called outside a running loop, so
        // they are sent by hand. Without this, objects released with deleteLater() would still
        // exist after settle() and the checks for a null controller would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (timer.elapsed() < milliseconds);
}

// Builds a fixed UTC time between 10:00 and 10:59, so minute must be 0 to 59; anything else gives
// an invalid time. As only the minute varies, tests can compare photos by minute alone.
QDateTime at(int minute) { return QDateTime(QDate(2024, 6, 1), QTime(10, minute), Qt::UTC); }

// Removes the window's settings before and after each test, so tests start as a fresh install.
struct CleanDefaults
{
    // The three stored list orders and the saved window frame. A further setting that a window
    // stores and these tests read has to be added here, or it would carry over from one test to
    // the next.
    const QStringList keys{ZMMainWindowController::ImagesSortDescriptorsKey, ZMMainWindowController::TracksSortDescriptorsKey,
                           ZMMainWindowController::WayPointsSortDescriptorsKey, ZMMainWindowController::WindowFrameAutosaveName};
    CleanDefaults() { clear(); }
    ~CleanDefaults() { clear(); }
    void clear()
    {
        for (const QString &key : keys)
            UserDefaults::standard()->removeObjectForKey(key);
    }
};

// One document with at most one window controller. The document is owned here, while the
// controller is only watched, because closing the window or dropping the document can delete it
// first.
struct Project
{
    std::unique_ptr<ZMDocument> document = std::make_unique<ZMDocument>();
    // A QPointer turns null when the controller is deleted elsewhere, which lets tests check for
    // that and lets the destructor delete it without risking a double delete.
    QPointer<ZMMainWindowController> controller;

    Project()
    {
        Error error;
        EXPECT_TRUE(document->initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    }
    ~Project()
    {
        // The controller goes before the document it was built on. If it is already gone this
        // deletes null, which does nothing.
        delete controller.data();
        document.reset();
    }
    ManagedObjectContext *context() const { return document->managedObjectContext(); }
    ZMMainWindowController *open()
    {
        // Only the latest controller is remembered, so a second open() on the same project would
        // leave the first one outside the destructor's reach.
        controller = new ZMMainWindowController(document.get());
        return controller;
    }
    // Inserts a photo taken at the given minute past ten. The source identifier is set only when
    // one is passed: the default null string leaves it untouched, while an empty but non-null
    // string would be stored.
    Image *photo(int minute, const QString &source = QString())
    {
        auto *image = context()->insert<Image>();
        image->setTimestamp(at(minute));
        if (!source.isNull())
            image->setSourceIdentifier(source);
        return image;
    }
    // A track log with a begin date and one segment of the given points.
    TrackLog *track(const QVariantList &points)
    {
        auto *log = context()->insert<TrackLog>();
        // The begin date is 10:00 whatever the points say, so the log counts as timed even when
        // its points carry no timestamp.
        log->setBeginDate(at(0));
        auto *segment = context()->insert<TrackSegment>();
        segment->setTrack(log);
        segment->setPoints(points);
        return log;
    }
};

struct ZMMainWindowControllerTest : ::testing::Test
{
    // Built before the test body and destroyed after it. Projects are locals of the body, so
    // whatever their windows store while going away is cleared as well.
    CleanDefaults defaults;
};

QList<int> minutes(const ManagedObjectList &photos)
{
    // Reduces photos to their minutes in list order, so an expected order reads as plain numbers
    // such as {10, 30}. The hour is dropped, which loses nothing for times made by at().
    QList<int> list;
    for (ManagedObject *o : photos)
        list << o->value(kTimestamp).toDateTime().time().minute();
    return list;
}

TEST_F(ZMMainWindowControllerTest, FreshInstallUsesTheDefaultOrders)
{
    Project project;
    // Inserted in the wrong order on purpose: {10, 30} below can then come only from sorting, not
    // from the order of insertion.
    project.photo(30);
    project.photo(10);
    ZMMainWindowController *c = project.open();
    EXPECT_EQ(c->imagesArrayController()->sortDescriptors(), SortDescriptors({{"timestamp", true}}));
    EXPECT_EQ(c->tracksArrayController()->sortDescriptors(), SortDescriptors({{"beginDate", true}}));
    EXPECT_EQ(c->wayPointsArrayController()->sortDescriptors(), SortDescriptors({{"timestamp", true}, {"name", true}}));
    EXPECT_EQ(minutes(c->imagesArrayController()->arrangedObjects()), QList<int>({10, 30}));
    // The window is the document's, with its controller named for action dispatch.
    EXPECT_EQ(project.document->mainWindowController(), c);
    EXPECT_EQ(c->window()->property("zmWindowController").value<QObject *>(), c);
    EXPECT_EQ(c->window()->centralWidget(), c->mainViewController());
    EXPECT_EQ(c->mainViewController()->toolbar(), c->toolbar());
    EXPECT_EQ(c->toolbar()->delegate(), c->mainViewController());
    EXPECT_EQ(c->undoManager(), project.context()->undoManager());
}

TEST_F(ZMMainWindowControllerTest, ColumnSortIsStoredAndTheNextProjectStartsSortedTheSameWay)
{
    {
        // The inner scope ends the first project before the second one starts, so the sort order
        // can reach the second window only through the stored settings.
        Project first;
        ZMMainWindowController *c = first.open();
        ArrayControllerModel model(c->imagesArrayController(),
                                   {{QStringLiteral("Name"), QStringLiteral("name"), {}, false, {}, {}},
                                    {QStringLiteral("Time"), kTimestamp, {}, false, {}, {}}});
        // Column 0 is the name. Sorting by it puts name descending in front and keeps the earlier
        // timestamp order as the second criterion, giving {name descending, timestamp ascending}.
        model.sort(0, Qt::DescendingOrder);
    }
    const SortDescriptors expected{{"name", false}, {"timestamp", true}};
    Project second;
    auto *b = second.photo(1);
    b->setName(QStringLiteral("b"));
    auto *a = second.photo(2);
    a->setName(QStringLiteral("a"));
    ZMMainWindowController *c = second.open();
    EXPECT_EQ(c->imagesArrayController()->sortDescriptors(), expected);
    EXPECT_EQ(c->imagesArrayController()->arrangedObjects(), ManagedObjectList({b, a}));
    // The other lists kept their defaults.
    EXPECT_EQ(c->tracksArrayController()->sortDescriptors(), ZMMainWindowController::defaultSortDescriptors(TrackLog::entityName()));
}

TEST_F(ZMMainWindowControllerTest, UntrustedStoredOrdersFallBackToTheDefault)
{
    // Wraps a value in a well-formed archive, so the cases below reach the checks on the content
    // rather than failing at decoding. It uses EXPECT because a lambda that returns a value cannot
    // use the ASSERT macros.
    auto archived = [](const QVariant &value) {
        Error error;
        const QByteArray data = KeyedArchive::archive(value, &error);
        EXPECT_FALSE(error) << error.description().toStdString();
        return data;
    };
    const SortDescriptors fallback = ZMMainWindowController::defaultSortDescriptors(Image::entityName());
    // Each case pairs stored bytes with the order that must come out. Acceptance is all or
    // nothing: {name, noSuchKey} gives the whole default, not just the valid name part. A path may
    // cross a relationship, as in wayPoint.name, but may not go on past an attribute, as in
    // name.length.
    struct Case
    {
        const char *what;
        QByteArray data;
        SortDescriptors expected;
    } cases[] = {
        {"no data", QByteArray(), fallback},
        {"undecodable", QByteArray("not an archive at all"), fallback},
        {"a text", archived(QStringLiteral("timestamp")), fallback},
        {"a dictionary", archived(QVariantMap{{QStringLiteral("NSKey"), QStringLiteral("name")}}), fallback},
        {"empty array", archived(QVariantList()), fallback},
        {"array with a text", archived(QVariantList{QVariant::fromValue(SortDescriptor{"name", true}), QStringLiteral("x")}), fallback},
        {"unknown key", archived(QVariant::fromValue(SortDescriptors{{"name", true}, {"noSuchKey", true}})), fallback},
        {"key path past an attribute", archived(QVariant::fromValue(SortDescriptors{{"name.length", true}})), fallback},
        {"empty key", archived(QVariant::fromValue(SortDescriptors{{"", true}})), fallback},
        {"attribute", archived(QVariant::fromValue(SortDescriptors{{"city", false}})), SortDescriptors{{"city", false}}},
        {"worked-out keys the photo list sorts by",
         archived(QVariant::fromValue(SortDescriptors{{"timeZoneState", true}, {"keywordsSortString", false}})),
         SortDescriptors{{"timeZoneState", true}, {"keywordsSortString", false}}},
        {"other worked-out key", archived(QVariant::fromValue(SortDescriptors{{"sourceDictionary", true}})), fallback},
        {"relationship key path", archived(QVariant::fromValue(SortDescriptors{{"wayPoint.name", true}, {"timestamp", true}})),
         SortDescriptors{{"wayPoint.name", true}, {"timestamp", true}}},
    };
    // The decoding is a static function, so the cases need neither a project nor a window. The
    // label tells which case failed.
    for (const Case &c : cases)
        EXPECT_EQ(ZMMainWindowController::sortDescriptorsFromData(c.data, Image::entityName()), c.expected) << c.what;

    // Through the defaults, as a window reads it.
    UserDefaults::standard()->setValue(ZMMainWindowController::WayPointsSortDescriptorsKey, QByteArray("\x00\x01garbage", 9));
    Project project;
    EXPECT_EQ(project.open()->wayPointsArrayController()->sortDescriptors(),
              ZMMainWindowController::defaultSortDescriptors(WayPoint::entityName()));
}

TEST_F(ZMMainWindowControllerTest, SheetsPauseResortingAndResortOnceAtTheEnd)
{
    Project project;
    // The first and last photos are kept in variables because they swap ends below, which makes a
    // re-sort easy to tell from an unchanged order.
    Image *early = project.photo(10);
    project.photo(20);
    Image *late = project.photo(30);
    ZMMainWindowController *c = project.open();
    ArrayController *photos = c->imagesArrayController();
    ASSERT_EQ(minutes(photos->arrangedObjects()), QList<int>({10, 20, 30}));

    // Nested sheets (a sheet and a follow-up over it): the order holds until the last one ends.
    ZMSheetContext sheet = c->sheetContext();
    EXPECT_EQ(sheet.window, c->window());
    EXPECT_EQ(sheet.managedObjectContext, project.context());
    // Begins are counted, not just noted as on or off: two begins need two ends before sorting
    // resumes.
    sheet.willBeginSheet();
    sheet.willBeginSheet();
    early->setTimestamp(at(40));
    late->setTimestamp(at(5));
    settle();
    // The rows have not moved, only their times have: 10 became 40 and 30 became 5. A re-sort
    // would have given {5, 20, 40}.
    EXPECT_EQ(minutes(photos->arrangedObjects()), QList<int>({40, 20, 5}));
    // Attached after the edits, so it counts only the rearranging that the ends of the sheets
    // cause.
    QSignalSpy rearranged(photos, &ArrayController::arrangedObjectsChanged);
    // One sheet is still open after this, so even a turn of the event loop must neither move a row
    // nor send a signal.
    sheet.didEndSheet();
    settle();
    EXPECT_EQ(minutes(photos->arrangedObjects()), QList<int>({40, 20, 5}));
    EXPECT_EQ(rearranged.count(), 0);
    // The last end sorts at once, before it returns, which is why no settle() follows. Both edits
    // are covered by a single signal.
    sheet.didEndSheet();
    EXPECT_EQ(minutes(photos->arrangedObjects()), QList<int>({5, 20, 40}));
    EXPECT_EQ(rearranged.count(), 1);

    // Without a sheet an edit re-sorts by itself.
    early->setTimestamp(at(1));
    settle();
    EXPECT_EQ(minutes(photos->arrangedObjects()), QList<int>({1, 5, 20}));
    // An unbalanced end is harmless.
    c->didEndSheet();
    EXPECT_TRUE(photos->automaticallyRearrangesObjects());
}

TEST_F(ZMMainWindowControllerTest, ListsFollowInsertsAndDeletesKeepingTheSelection)
{
    Project project;
    Image *kept = project.photo(10);
    Image *gone = project.photo(20);
    ZMMainWindowController *c = project.open();
    ArrayController *photos = c->imagesArrayController();
    // Both photos are selected, so the deletion has to shrink the selection to the one left, and
    // the photo added next must not slip into it.
    photos->setSelectedObjects({kept, gone});
    project.context()->deleteObject(gone);
    Image *added = project.photo(15);
    // The deletion and the insertion are made in the context only; the list is checked after the
    // event loop has had a chance to pass them on.
    settle();
    EXPECT_EQ(photos->arrangedObjects(), ManagedObjectList({kept, added}));
    EXPECT_EQ(photos->selectedObjects(), ManagedObjectList({kept}));
}

TEST_F(ZMMainWindowControllerTest, LibraryFlagsFollowPhotosFromThePhotoLibrary)
{
    Project project;
    // A plain file path does not count as a photo from the library, so the flags start at 0.
    project.photo(1, QStringLiteral("/Users/me/Pictures/a.jpg"));
    ZMMainWindowController *c = project.open();
    settle();
    EXPECT_EQ(c->libraryFlags(), 0);
    // Attached after the first settle(), so the count at the end covers only the changes made from
    // here on.
    QSignalSpy changed(c, &ZMMainWindowController::libraryFlagsChanged);

    Image *movie = project.photo(2, QStringLiteral("com.apple.Photos.movie:1234-ABCD"));
    settle();
    EXPECT_EQ(c->libraryFlags(), 4);
    project.context()->deleteObject(movie);
    settle();
    EXPECT_EQ(c->libraryFlags(), 0);

    // A changed source identifier counts as well.
    Image *other = project.photo(3, QStringLiteral("x"));
    // Lets the insertion be handled first, so that the new identifier below arrives as a change to
    // a known photo and not as part of its insertion.
    settle();
    other->setSourceIdentifier(QStringLiteral("com.apple.Photos.image:5678"));
    settle();
    EXPECT_EQ(c->libraryFlags(), 4);
    // The three signals are 0 to 4 for the movie, 4 to 0 for its deletion and 0 to 4 for the
    // changed identifier. Inserting the photo with source "x" left the flags at 0 and so sent
    // none.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(ZMMainWindowControllerTest, TrackGeocodingSetupDecision)
{
    // Only the second point has an altitude, yet it is expected among the keys: they are the union
    // over the points, not those of the first point or those shared by all.
    const QVariantList points{
        QVariantMap{{"timestamp", at(0)}, {"latitude", 1.0}, {"longitude", 2.0}},
        QVariantMap{{"timestamp", at(1)}, {"latitude", 1.0}, {"longitude", 2.0}, {"altitude", 5.0}},
    };
    // The set-up is offered when it has not been done, there is a photo, and there is a timed
    // track or a timed waypoint. Each refused case breaks one of these conditions.
    struct Case
    {
        const char *what;
        bool setUp, timedTrack, timedWayPoint, photo;
        bool offered;
    } cases[] = {
        {"tracks and photos", false, true, false, true, true},
        {"waypoints and photos", false, false, true, true, true},
        {"already set up", true, true, true, true, false},
        {"no photos", false, true, true, false, false},
        {"no timed tracks or waypoints", false, false, false, true, false},
    };
    for (const Case &c : cases) {
        // A new project for each case, so objects and configuration from one case cannot affect
        // the next decision.
        Project project;
        Configuration *configuration = Configuration::configurationInContext(project.context());
        configuration->setIsSetUp(c.setUp);
        if (c.timedTrack)
            project.track(points);
        else // a log without a begin date does not count
            project.context()->insert<TrackLog>()->setBeginDate(QDateTime());
        // The waypoint exists either way and only its timestamp differs. An untimed one must not
        // count, so the decision rests on times and not on whether objects exist.
        if (c.timedWayPoint)
            project.context()->insert<WayPoint>()->setTimestamp(at(3));
        else
            project.context()->insert<WayPoint>();
        if (c.photo)
            project.photo(5);
        QSet<QString> keys;
        EXPECT_EQ(ZMMainWindowController::needsTrackGeocodingSetup(project.context(), &keys), c.offered) << c.what;
        // The keys come from track points, so they are compared only where the case has a track
        // with points.
        if (c.offered && c.timedTrack) {
            EXPECT_EQ(keys, QSet<QString>({"timestamp", "latitude", "longitude", "altitude"})) << c.what;
        }
    }
    // Without a context the answer is no, and the set for the keys may be left out.
    EXPECT_FALSE(ZMMainWindowController::needsTrackGeocodingSetup(nullptr));

    // Only the first ten points of each segment are looked at.
    Project project;
    QVariantList long_;
    // Eleven points, of which only the last, at index 10, has hdop. It lies just past the limit of
    // ten, so hdop must be absent from the keys below.
    for (int i = 0; i < 11; ++i) {
        QVariantMap point{{"timestamp", at(i)}, {"latitude", 1.0}};
        if (i == 10)
            point.insert(QStringLiteral("hdop"), 2.0);
        long_ << point;
    }
    project.track(long_);
    project.photo(1);
    QSet<QString> keys;
    ASSERT_TRUE(ZMMainWindowController::needsTrackGeocodingSetup(project.context(), &keys));
    EXPECT_EQ(keys, QSet<QString>({"timestamp", "latitude"}));
}

TEST_F(ZMMainWindowControllerTest, SetupSheetIsOfferedAfterOpeningWithTheStoredAttributesAsFallback)
{
    QList<QSet<QString>> offered;
    // Replaces the real sheet with a recorder that keeps the offered keys, so the test can count
    // the offers and no sheet waits for input.
    ZMMainWindowController::setTrackGeocodeSetupPresenter([&offered](ZMMainWindowController *, QSet<QString> keys) { offered << keys; });
    // Makes the document build this controller class when it is asked for its windows, which is
    // the route makeWindowControllers() takes below.
    ZMMainWindowController::installAsDocumentWindowFactory();

    Project project;
    // Points without keys: the configuration's stored attribute set is offered.
    project.track({QVariantMap(), QVariantMap()});
    project.photo(1);
    const QSet<QString> stored = Configuration::configurationInContext(project.context())->trackLogGeocodingAttributeSet();
    project.document->makeWindowControllers();
    // This controller was not made through open(), so it is handed to the project here for its
    // destructor to clean up. The cast gives null if the document's controller is of another
    // class, which the next line catches.
    project.controller = dynamic_cast<ZMMainWindowController *>(project.document->mainWindowController());
    ASSERT_TRUE(project.controller);
    EXPECT_TRUE(offered.isEmpty()); // on a later turn of the event loop, once the window is up
    settle();
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.first(), stored);
    EXPECT_TRUE(stored.contains(QStringLiteral("coordinates")));

    // The presenter is shared by all controllers and refers to a local list, so it must be removed
    // before that list goes out of scope. The factory is reset too, so later tests do not inherit
    // it.
    ZMMainWindowController::setTrackGeocodeSetupPresenter({});
    ZMDocument::setWindowControllerFactory({});
}

TEST_F(ZMMainWindowControllerTest, UndoAndRedoActOnTheProject)
{
    Project project;
    Image *photo = project.photo(1);
    ZMMainWindowController *c = project.open();
    // Forgets the insertion of the photo, so that the first undo can only take back the renaming
    // and the photo itself stays in the project.
    project.context()->undoManager()->removeAllActions();
    photo->setName(QStringLiteral("edited"));
    c->undo();
    EXPECT_TRUE(photo->name().isNull());
    c->redo();
    EXPECT_EQ(photo->name(), QStringLiteral("edited"));
    // Through action dispatch from the window.
    EXPECT_TRUE(ZMResponder::sendAction("undo", c->window(), nullptr));
    EXPECT_TRUE(photo->name().isNull());
}

TEST_F(ZMMainWindowControllerTest, ActionsFromOutsideTheContentReachThePanes)
{
    // The title-bar pop-up is outside the content view: a stage action sent from there (it has the
    // focus right after the window opens) still finds the content view controller, and the master
    // pane's loaders are found too.
    Project project;
    ZMMainWindowController *c = project.open();
    c->window()->show();
    ASSERT_TRUE(c->timeZonePopUpButton());
    // targetForAction() only looks up the receiver and does not run the action, so no import or
    // switch of stage is started here.
    EXPECT_EQ(ZMResponder::targetForAction("selectInterfaceStateAction", c->timeZonePopUpButton(), nullptr),
              c->mainViewController());
    EXPECT_EQ(ZMResponder::targetForAction("trackImportAction", c->timeZonePopUpButton(), nullptr),
              c->mainViewController()->masterViewController());
    // An action that nobody handles must give null instead of ending at some default receiver.
    EXPECT_EQ(ZMResponder::targetForAction("noSuchAction", c->timeZonePopUpButton(), nullptr), nullptr);
}

TEST_F(ZMMainWindowControllerTest, ActionsWaitForTheEditedFieldAndSkipWhenItRefuses)
{
    Project project;
    ZMMainWindowController *c = project.open();
    // A field of the window with a validator (0..100), being edited.
    auto *field = new QLineEdit(c->mainViewController());
    field->setValidator(new QIntValidator(0, 100, field));
    // Counts how often the field hands over its value, which shows whether a commit happened and,
    // further down, that it came before the action.
    int committed = 0;
    QObject::connect(field, &QLineEdit::editingFinished, field, [&committed] { ++committed; });
    c->showWindow();
    field->show();
    field->setFocus();
    settle();
    // The rest depends on the field really having the focus, so the test stops here if showing the
    // window did not give it.
    ASSERT_EQ(c->window()->focusWidget(), field);

    int ran = 0;
    // setText() is not held back by the validator, so the field now contains 1000, outside its
    // range. Its value cannot be committed, so the action must be dropped and the field must keep
    // the focus.
    field->setText(QStringLiteral("1000"));
    c->endEditingAndExecuteBlock([&ran] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(committed, 0);
    EXPECT_EQ(c->window()->focusWidget(), field);

    field->clear();
    // Typed as a user would, giving 42, which is within 0 to 100 and can be committed.
    QTest::keyClicks(field, QStringLiteral("42"));
    c->endEditingAndExecuteBlock([&ran, &committed] {
        ++ran;
        EXPECT_EQ(committed, 1); // the field's value was taken before the action ran
    });
    EXPECT_EQ(ran, 1);
    // Committing takes the focus away only for a moment; the user can go on typing in the same
    // field after the action.
    EXPECT_EQ(c->window()->focusWidget(), field);

    // Nothing being edited: the action just runs.
    field->clearFocus();
    // Moves the focus to the window itself, so no field is left to commit and the block runs
    // straight away, bringing the count to 2.
    c->window()->setFocus();
    c->endEditingAndExecuteBlock([&ran] { ++ran; });
    EXPECT_EQ(ran, 2);
}

TEST_F(ZMMainWindowControllerTest, ActionsCommitTheCellBeingEditedFirst)
{
    Project project;
    Image *photo = project.photo(1);
    photo->setName(QStringLiteral("old"));
    ZMMainWindowController *c = project.open();
    // The fourth value of the column is true here, unlike in the sorting test, because the cell
    // has to be editable for an editor to open.
    ArrayControllerModel model(c->imagesArrayController(), {{QStringLiteral("Name"), QStringLiteral("name"), {}, true, {}, {}}});
    auto *table = new QTableView(c->mainViewController());
    table->setModel(&model);
    c->showWindow();
    table->show();
    settle();
    table->setCurrentIndex(model.index(0, 0));
    table->edit(model.index(0, 0));
    // The table's editor for a text cell is a line edit that takes the focus, so it is found as
    // the window's focus widget.
    auto *editor = qobject_cast<QLineEdit *>(c->window()->focusWidget());
    ASSERT_TRUE(editor);
    // Changes only the editor's text. The photo is still named "old" until the editor is
    // committed.
    editor->setText(QStringLiteral("new"));

    QString seen;
    // The name is read inside the block, at the moment the action runs. Reading it afterwards
    // would not show that the commit came first.
    c->endEditingAndExecuteBlock([&seen, photo] { seen = photo->name(); });
    EXPECT_EQ(seen, QStringLiteral("new"));
    EXPECT_EQ(c->window()->focusWidget(), table); // the table keeps the focus, its editor is gone
    // The model is a local and goes before the table, which belongs to the content view, so the
    // table has to let go of it first.
    table->setModel(nullptr);
}

TEST_F(ZMMainWindowControllerTest, ClosingTearsDownAndBreaksThePaneCycle)
{
    Project project;
    project.photo(1);
    ZMMainWindowController *c = project.open();
    // Watched with a QPointer because closing may delete the pane. Below, it must either be gone
    // or no longer point back at the controller.
    QPointer<ZMMasterViewController> master = c->mainViewController()->masterViewController();
    ASSERT_TRUE(master);
    EXPECT_EQ(master->mainWindowController(), c);
    QSignalSpy closing(c, &ZMMainWindowController::windowWillClose);
    // A known size, set before closing so that it can be recognised in the next window.
    c->window()->resize(900, 700);
    c->window()->close();
    EXPECT_EQ(closing.count(), 1);
    if (master) {
        EXPECT_EQ(master->mainWindowController(), nullptr);
    }
    // The controller can still be used right after close(), as its deletion waits for the event
    // loop; its list is already empty and its toolbar detached.
    EXPECT_EQ(c->imagesArrayController()->count(), 0);
    EXPECT_EQ(c->toolbar()->delegate(), nullptr);
    // Carries out the deferred deletion. From here on c is dangling, so the checks go through the
    // project's QPointer.
    settle();
    // The controller went with its window, and the document no longer points at it.
    EXPECT_TRUE(project.controller.isNull());
    EXPECT_EQ(project.document->mainWindowController(), nullptr);

    // The frame is remembered for the next window.
    EXPECT_FALSE(UserDefaults::standard()->dataForKey(ZMMainWindowController::WindowFrameAutosaveName).isEmpty());
    // A separate project, so the size can only have come from the stored frame.
    Project next;
    EXPECT_EQ(next.open()->window()->size(), QSize(900, 700));
}

TEST_F(ZMMainWindowControllerTest, DocumentGoingFirstTakesTheWindowWithIt)
{
    Project project;
    project.photo(1);
    ZMMainWindowController *c = project.open();
    ASSERT_EQ(c->imagesArrayController()->count(), 1);
    // Drops the document while its window is still open. The list must be emptied within this
    // call, as its photos belong to the context that goes with the document.
    project.document.reset();
    EXPECT_EQ(c->imagesArrayController()->count(), 0);
    // The controller itself is deleted on a later turn of the event loop, so c must not be used
    // after this. The project's destructor then finds both pointers null.
    settle();
    EXPECT_TRUE(project.controller.isNull());
}

} // namespace
