// The photo inspector on a stand-in project window: previews of real files (decoded off the main
// thread, stale ones dropped), shared and multiple values, writes only of what the user changed,
// unit changes, the country buttons, the path buttons, tabs, completions and keywords.
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesArrayController.h"
#include "photos/ZMInspectorAutocompletionHelper.h"
#include "photos/ZMInspectorKeywords.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tests/model/ModelFixture.h"
#include "tests/photos/InspectorTestPhotos.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMBadgeButtonTextField.h"
#include "ui/ZMDragSourceImageView.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMTokenField.h"
#include "util/FileViewer.h"

#include "FakeProjectWindow.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace zmsheettest;

namespace {

// The inspector alone in a window, linked to a stand-in project window that hands it the photo list.
class InspectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        images.setManagedObjectContext(context());
        projectWindow.setArrayControllers(&images);
        document.setMainWindowController(&projectWindow);
        inspector = new ZMInspectorViewController(&window);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(inspector);
        inspector->setMainWindowController(&projectWindow);
        window.resize(400, 800);
        window.show();
    }
    void TearDown() override
    {
        // The inspector goes before the stand-in window it reads from, once no preview is being
        // decoded for it.
        waitForPreview();
        // Deleting the inspector takes it out of its parent window as well, so the window, which
        // is destroyed later with the fixture, does not delete it a second time.
        delete inspector;
        inspector = nullptr;
        // The loader belongs to the class and not to one inspector, so a loader set by one test
        // would otherwise serve the next one too.
        ZMInspectorViewController::setPreviewLoader(nullptr);
        // Members are destroyed in reverse order, so projectWindow goes before document. Clearing
        // the link keeps the document from holding a pointer to a window that is gone.
        document.setMainWindowController(nullptr);
    }

    ManagedObjectContext *context() const { return document.managedObjectContext(); }
    ArrayController *list() { return &images; }

    QList<Image *> threePhotos() { return zminspectortest::threePhotos(context()); }
    // Selects in the list, as a user would, and not in the inspector. The short wait afterwards
    // gives the inspector time to follow before the test reads its fields.
    void select(const QList<Image *> &photos)
    {
        list()->setSelectedObjects(ManagedObjectList(photos.cbegin(), photos.cend()));
        settle(20);
    }
    // Gives up after the time limit and returns false, so tests wrap it in ASSERT_TRUE and stop
    // there instead of reading a half-loaded preview.
    bool waitForPreview()
    {
        return waitFor([this] { return !inspector->isLoadingPreview(); }, 20000);
    }

    // Declared first, so both units are fixed before the other members are built and until they
    // are gone. Texts with altitudes or coordinates then don't depend on the settings of the
    // machine.
    DefaultsScope units{{{"coordinateUnit", 0}, {"distanceUnit", 0}}};
    ZMDocument document;
    ZMImagesArrayController images;
    QWidget window;
    FakeProjectWindow projectWindow{&document, &window};
    ZMInspectorViewController *inspector = nullptr;
};

} // namespace

TEST_F(InspectorTest, PreviewsOfRealFiles)
{
    const QList<Image *> photos = threePhotos();
    select({photos.at(0)});
    ASSERT_TRUE(waitForPreview());
    EXPECT_TRUE(inspector->hasPreviewImage());
    EXPECT_EQ(inspector->selectionLabel()->text(), QStringLiteral("Canon.jpg"));
    saveScreenshot(&window, QStringLiteral("inspector-one-photo"));

    // A raw file shows the picture embedded in it.
    select({photos.at(1)});
    ASSERT_TRUE(waitForPreview());
    EXPECT_TRUE(inspector->hasPreviewImage());

    // A raw file without a readable picture leaves the preview empty.
    select({photos.at(2)});
    ASSERT_TRUE(waitForPreview());
    EXPECT_FALSE(inspector->hasPreviewImage());

    // Several photos: "Multiple Files"; none: nothing.
    select(photos);
    // No single file is shown here, yet hasPreviewImage() is true as well: the picture standing
    // for several files counts as a preview. Only the empty selection below clears it.
    EXPECT_TRUE(inspector->showsMultipleFiles());
    EXPECT_TRUE(inspector->hasPreviewImage());
    saveScreenshot(&window, QStringLiteral("inspector-three-photos"));
    select({});
    EXPECT_FALSE(inspector->hasPreviewImage());
}

TEST_F(InspectorTest, APreviewThatArrivesAfterTheSelectionMovedOnIsDropped)
{
    const QList<Image *> photos = threePhotos();
    const QString slow = photos.at(0)->previewImagePath();
    // The flags are shared pointers to atomics because the loader reads and writes them on another
    // thread. Its copies keep them alive even if the test body ends early while a load is still
    // running.
    auto slowLoaded = std::make_shared<std::atomic<bool>>(false);
    // The first photo's preview is held back until the selection has moved on, however long
    // selecting takes on a busy machine.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Paths are told apart by comparison with the first photo's, so only that one is held back.
    // Everything else is answered at once.
    ZMInspectorViewController::setPreviewLoader([slow, slowLoaded, release](const QString &path, int) {
        if (path == slow) {
            // The wait ends by itself after 6000 rounds of 5 ms, 30 seconds in all, so a test that
            // fails before setting the flag does not block the loading thread for good.
            for (int waited = 0; !release->load() && waited < 30000; waited += 5)
                QThread::msleep(5);
        }
        QImage image(40, 30, QImage::Format_RGB32);
        // The colour shows which load a picture came from: red for the late one, blue for the one
        // that must stay.
        image.fill(path == slow ? Qt::red : Qt::blue);
        if (path == slow)
            *slowLoaded = true;
        return image;
    });
    select({photos.at(0)});
    // Makes sure the first load is really under way. Otherwise the next selection would have
    // nothing to overtake and the test would pass without trying the case.
    ASSERT_TRUE(inspector->isLoadingPreview());
    select({photos.at(1)});
    // Only now may the first load finish, with the second photo already selected, so its result is
    // certain to be stale.
    release->store(true);
    ASSERT_TRUE(waitForPreview());
    // The late preview has come back too, and had its turn to be dropped.
    ASSERT_TRUE(waitFor([&] { return slowLoaded->load(); }, 20000));
    // The flag is set inside the loader, before its picture has travelled back to the main thread.
    // This pause lets that delivery happen, so a wrongly accepted picture would be visible below.
    settle(100);
    ASSERT_TRUE(inspector->hasPreviewImage());
    EXPECT_EQ(inspector->previewPath(), photos.at(1)->previewImagePath());
    const QImage shown = inspector->imageView()->pixmap().toImage();
    // One pixel from the centre is enough, as each picture has a single colour, and the centre
    // stays clear of effects at the edges from scaling.
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::blue));
}

TEST_F(InspectorTest, TabbingThroughFieldsWritesNothing)
{
    const QList<Image *> photos = threePhotos();
    // Only the first photo gets a city, so the city field has differing values too, and a stray
    // write would show up in the second photo's empty city.
    photos.at(0)->setCity(QStringLiteral("Bern"));
    select(photos);
    // Pending changes are turned into undo steps first and then thrown away. In the other order
    // the setup's own changes would be registered later and make canUndo() true without a single
    // edit.
    context()->processPendingChanges();
    context()->undoManager()->removeAllActions();
    QLineEdit *latitude = inspector->fieldForKey(QStringLiteral("latitude"));
    ASSERT_TRUE(latitude);
    // The three latitudes are 47.0, 47.5 and 48.0, so the field stays empty and the placeholder
    // says why. The altitude is shared and appears as text.
    EXPECT_TRUE(latitude->text().isEmpty());
    EXPECT_EQ(latitude->placeholderText(), QStringLiteral("Multiple Values"));
    EXPECT_FALSE(inspector->fieldForKey(QStringLiteral("altitude"))->text().isEmpty());

    // The keys cover fields with differing values and a shared one, since leaving either kind
    // could write back what is displayed: an empty text or a rounded number.
    for (const QString &key : {QStringLiteral("latitude"), QStringLiteral("longitude"), QStringLiteral("altitude"),
                              QStringLiteral("city"), QStringLiteral("label")}) {
        QLineEdit *field = inspector->fieldForKey(key);
        // A field on a hidden tab can't take the focus, so its tab is brought to the front first.
        // The other tests that type into fields do the same.
        inspector->tabView()->setCurrentWidget(field->parentWidget());
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Tab);
        // Ends the editing even if the Tab key left the focus where it was.
        field->clearFocus();
    }
    // A write that is still pending would not be on the undo stack yet, so it is processed before
    // asking whether there is something to undo.
    context()->processPendingChanges();
    EXPECT_FALSE(context()->undoManager()->canUndo());
    EXPECT_DOUBLE_EQ(photos.at(1)->value(QStringLiteral("latitude")).toDouble(), 47.5);
    EXPECT_TRUE(photos.at(1)->city().isEmpty());
}

TEST_F(InspectorTest, ATypedValueGoesIntoEverySelectedPhotoAsOneStep)
{
    const QList<Image *> photos = threePhotos();
    select(photos);
    // The stack starts empty, so the single undo() below can only take back the typed city.
    context()->undoManager()->removeAllActions();
    QLineEdit *city = inspector->fieldForKey(QStringLiteral("city"));
    inspector->tabView()->setCurrentWidget(city->parentWidget());
    city->setFocus();
    QTest::keyClicks(city, QStringLiteral("Zurich"));
    QTest::keyClick(city, Qt::Key_Return);
    for (Image *image : photos)
        EXPECT_EQ(image->city(), QStringLiteral("Zurich"));
    // One undo has to empty the city of all three photos. Had each photo been written as a step of
    // its own, two of them would still say Zurich.
    context()->undoManager()->undo();
    for (Image *image : photos)
        EXPECT_TRUE(image->city().isEmpty());

    // A value the formatter refuses writes nothing.
    QLineEdit *latitude = inspector->fieldForKey(QStringLiteral("latitude"));
    inspector->tabView()->setCurrentWidget(latitude->parentWidget());
    latitude->setFocus();
    QTest::keyClicks(latitude, QStringLiteral("north"));
    QTest::keyClick(latitude, Qt::Key_Return);
    // The first and last photo keep their different latitudes, so the refused text neither changed
    // them nor evened them out.
    EXPECT_DOUBLE_EQ(photos.at(0)->value(QStringLiteral("latitude")).toDouble(), 47.0);
    EXPECT_DOUBLE_EQ(photos.at(2)->value(QStringLiteral("latitude")).toDouble(), 48.0);
}

// A value the field refuses is said in a note that stays however the field is left: after Tab or
// a click elsewhere the typed text used to vanish without a word (the tool tip went with the focus
// change), only Return showed why.
TEST_F(InspectorTest, ARefusedValueIsSaidHoweverTheFieldIsLeft)
{
    const QList<Image *> photos = threePhotos();
    select({photos.at(0)});
    QLineEdit *latitude = inspector->fieldForKey(QStringLiteral("latitude"));
    QLineEdit *altitude = inspector->fieldForKey(QStringLiteral("altitude"));
    inspector->tabView()->setCurrentWidget(latitude->parentWidget());
    // Each way of leaving runs against the same field and text, so a note that depends on how the
    // focus moves would fail for one of them, named in the message.
    const struct
    {
        const char *how;
        std::function<void()> leave;
    } ways[] = {
        {"Tab", [&] { QTest::keyClick(latitude, Qt::Key_Tab); }},
        {"click elsewhere", [&] { QTest::mouseClick(altitude, Qt::LeftButton); }},
        {"Return", [&] { QTest::keyClick(latitude, Qt::Key_Return); }},
    };
    for (const auto &way : ways) {
        QTest::mouseClick(latitude, Qt::LeftButton);
        ASSERT_TRUE(latitude->hasFocus()) << way.how;
        latitude->selectAll();
        // Two numbers in a field that takes one: the text begins like a valid latitude, so it also
        // shows that the leading 47.5 is not taken on its own.
        QTest::keyClicks(latitude, QStringLiteral("47.5 8.5"));
        way.leave();
        settle(20);
        EXPECT_FALSE(ZMFieldNote::shownNote(&window).isEmpty()) << way.how;
        // The photo still has the latitude it was made with, 47.0, so refusing the text wrote
        // nothing.
        EXPECT_DOUBLE_EQ(photos.at(0)->value(QStringLiteral("latitude")).toDouble(), 47.0) << way.how;
        // Typing into the field again ends the note.
        QTest::mouseClick(latitude, Qt::LeftButton);
        // End drops the selection a click may have made, so the 0 is added to the text as an
        // ordinary edit instead of replacing it.
        QTest::keyClick(latitude, Qt::Key_End);
        QTest::keyClick(latitude, Qt::Key_0);
        EXPECT_TRUE(ZMFieldNote::shownNote(&window).isEmpty()) << way.how;
        // Takes the extra typing back and moves the focus away, so the next way starts with a
        // click that really enters the field.
        QTest::keyClick(latitude, Qt::Key_Escape);
        latitude->undo();
        altitude->setFocus();
        settle(5);
    }
}

// Edits in the inspector are undone under their field's name ("Undo Set Title"), not as an
// "Undo" without a name.
TEST_F(InspectorTest, EditsAreUndoneUnderTheFieldsName)
{
    const QList<Image *> photos = threePhotos();
    select({photos.at(0)});
    UndoManager *undo = context()->undoManager();
    // The names are those of the labels and not of the keys: label is undone as Title, province as
    // Province/State. The first text holds brackets, a percent sign and an ampersand, which must
    // reach the photo unchanged.
    const struct
    {
        const char *key;
        const char *typed;
        const char *name;
    } cases[] = {
        {"label", "Bridge [old] 100% & more", "Set Title"},
        {"latitude", "46.25", "Set Latitude"},
        {"province", "Valais/Wallis", "Set Province/State"},
    };
    for (const auto &c : cases) {
        QLineEdit *field = inspector->fieldForKey(QLatin1String(c.key));
        inspector->tabView()->setCurrentWidget(field->parentWidget());
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        QTest::keyClick(field, Qt::Key_Tab);
        // The undo name is only reliable once the edit's changes have been processed, so this
        // comes before reading it.
        context()->processPendingChanges();
        // The latitude is stored as a number and compared as text. That works because 46.25 has an
        // exact binary form and prints back as typed.
        EXPECT_EQ(photos.at(0)->value(QLatin1String(c.key)).toString(), QString::fromUtf8(c.typed));
        EXPECT_EQ(undo->undoActionName(), QLatin1String(c.name)) << c.key;
    }
}

TEST_F(InspectorTest, UnitChangesReformatAtOnce)
{
    const QList<Image *> photos = threePhotos();
    // Set before the photo is selected, so the field has a depth to show when the unit changes.
    photos.at(0)->setValue(QStringLiteral("waterDepth"), 10.0);
    select({photos.at(0)});
    const QString metres = inspector->fieldForKey(QStringLiteral("altitude"))->text();
    const QString depth = inspector->fieldForKey(QStringLiteral("waterDepth"))->text();
    ASSERT_FALSE(metres.isEmpty());
    // Switches the distance unit while the photo stays selected. No events are run before the
    // checks, so the fields must have reformatted by the time this line is done.
    DefaultsScope feet{{{"distanceUnit", 1}}};
    EXPECT_NE(inspector->fieldForKey(QStringLiteral("altitude"))->text(), metres);
    EXPECT_NE(inspector->fieldForKey(QStringLiteral("waterDepth"))->text(), depth);
}

TEST_F(InspectorTest, CountryButtonsDeriveFromTheSharedValue)
{
    const QList<Image *> photos = threePhotos();
    photos.at(0)->setCountry(QStringLiteral("Switzerland"));
    photos.at(1)->setCountry(QStringLiteral("France"));
    select({photos.at(0), photos.at(1)});
    // Action and field are looked up by key, so a renamed key shows up here as a null pointer and
    // stops the test.
    QAction *code = inspector->editorButton(QStringLiteral("updateCountryCode"));
    ASSERT_TRUE(code);
    // Switzerland and France differ, so there is no shared country to derive a code from.
    EXPECT_FALSE(code->isEnabled());
    const QString before = photos.at(1)->countryCode();
    inspector->updateCountryCode(nullptr); // arrives anyway: nothing changes
    EXPECT_EQ(photos.at(1)->country(), QStringLiteral("France"));
    EXPECT_EQ(photos.at(1)->countryCode(), before);

    photos.at(1)->setCountry(QStringLiteral("Switzerland"));
    // The country was changed behind the inspector's back, so it is told to read the photos again
    // instead of waiting for the change to arrive.
    inspector->updateFields();
    EXPECT_TRUE(code->isEnabled());
    code->trigger();
    // Both photos now say Switzerland, and the code derived from that one shared name is written
    // to each of them.
    EXPECT_EQ(photos.at(0)->countryCode(), QStringLiteral("CH"));
    EXPECT_EQ(photos.at(1)->countryCode(), QStringLiteral("CH"));
}

TEST_F(InspectorTest, PathButtonsFollowTheAlternateFiles)
{
    const QList<Image *> photos = threePhotos();
    select({photos.at(0), photos.at(1)});
    // isHidden() asks about the button's own state. isVisible() would also be false whenever its
    // tab is not in front, and would say nothing about the alternate files.
    EXPECT_TRUE(inspector->removeMasterPathButton()->isHidden());
    photos.at(1)->setAlternateMasterPath(QStringLiteral("/photos/b.raw"));
    // Moving the selection away and back makes the inspector look at the paths again, as the new
    // alternate path was set after the first selection.
    select({photos.at(0)});
    select({photos.at(0), photos.at(1)});
    // One photo with an alternate file is enough for the buttons to appear, although the other
    // photo has none.
    EXPECT_FALSE(inspector->removeMasterPathButton()->isHidden());
    EXPECT_TRUE(inspector->removeAlternatePathButton()->isEnabled());
}

TEST_F(InspectorTest, RevealShowsFilesAndNeverOpensThem)
{
    QStringList shown;
    QList<QUrl> opened;
    // Both handlers only record what they are given and report success, so no file manager starts
    // during the test. They refer to the local lists, which is why they are removed again before
    // the test ends.
    FileViewer::setHandlersForTesting([&](const QStringList &uris) { shown << uris; return true; },
                                      [&](const QUrl &folder) { opened << folder; return true; });
    const QList<Image *> photos = threePhotos();
    select({photos.at(0)});
    inspector->inspectorRevealMasterInFinder(nullptr);
    EXPECT_EQ(shown.size(), 1);
    // A missing file: nothing breaks.
    photos.at(0)->setMasterPath(QStringLiteral("/no/such/file.jpg"));
    inspector->inspectorRevealMasterInFinder(nullptr);
    select(photos);
    inspector->inspectorRevealMasterInFinder(nullptr); // several photos: nothing
    FileViewer::setHandlersForTesting(nullptr, nullptr);
    // shown counts files, not calls. The first reveal gave one, so the missing file and the
    // selection of several photos may add one between them at most.
    EXPECT_LE(shown.size(), 2);
}

TEST_F(InspectorTest, TabsAreKept)
{
    // The tab can change in two ways, by this call and by the tab widget itself as for a click.
    // Both must reach the stored setting.
    inspector->setSelectedTabIndex(2);
    EXPECT_EQ(UserDefaults::standard()->integerForKey(ZMInspectorViewController::SelectedTabIndexKey), 2);
    inspector->tabView()->setCurrentIndex(0);
    EXPECT_EQ(inspector->selectedTabIndex(), 0);
    EXPECT_EQ(UserDefaults::standard()->integerForKey(ZMInspectorViewController::SelectedTabIndexKey), 0);
    // A text where a number belongs is not read as a tab: a new inspector falls back to tab 1. The
    // fresh one has neither window nor document, so the setting alone decides.
    UserDefaults::standard()->setValue(ZMInspectorViewController::SelectedTabIndexKey, QStringLiteral("x"));
    ZMInspectorViewController fresh;
    EXPECT_EQ(fresh.selectedTabIndex(), 1);
}

TEST_F(InspectorTest, PlaceNamesComplete)
{
    const QList<Image *> photos = threePhotos();
    photos.at(0)->setCity(QStringLiteral("Paris"));
    photos.at(1)->setCity(QStringLiteral("prague"));
    photos.at(2)->setCity(QStringLiteral("Paris"));
    // Stands in for the place names that come from outside the project. It also checks what it is
    // asked for: the field's own attribute and at most ten names.
    ZMInspectorAutocompletionHelper::setPlaceValuesProvider([](const QString &prefix, const QString &attribute, int maxCount) {
        EXPECT_EQ(attribute, QStringLiteral("city"));
        EXPECT_EQ(maxCount, 10);
        return ZMInspectorAutocompletionHelper::beginsWithFolded(QStringLiteral("Porto"), prefix) ? QStringList{QStringLiteral("Porto")} : QStringList();
    });
    ZMInspectorAutocompletionHelper *city = inspector->autocompletionHelper(QStringLiteral("city"));
    ASSERT_TRUE(city);
    // Starts at a value that is no valid answer here, so the -1 and 0 below must have been written
    // by the call.
    int selected = 7;
    // Project and provider names are merged and sorted without regard to case, and Paris, used by
    // two photos, is listed once.
    EXPECT_EQ(city->completions(QStringLiteral("p"), &selected), (QStringList{"Paris", "Porto", "prague"}));
    // Both prefixes give the same list, but only the capital P preselects the first entry. The
    // lower-case p does not match the P of Paris as typed, so nothing is selected.
    EXPECT_EQ(selected, -1);
    EXPECT_EQ(city->completions(QStringLiteral("P"), &selected), (QStringList{"Paris", "Porto", "prague"}));
    EXPECT_EQ(selected, 0);
    EXPECT_TRUE(city->completions(QString(), &selected).isEmpty());
    // The provider is shared by the whole class, so it is taken away again. The country codes
    // below still complete without it.
    ZMInspectorAutocompletionHelper::setPlaceValuesProvider(nullptr);
    EXPECT_TRUE(inspector->autocompletionHelper(QStringLiteral("countryCode"))->completions(QStringLiteral("c")).contains(QStringLiteral("CH")));

    // Typing shows the list, Backspace does not.
    select({photos.at(0)});
    QLineEdit *field = inspector->fieldForKey(QStringLiteral("city"));
    inspector->tabView()->setCurrentWidget(field->parentWidget());
    field->setFocus();
    field->clear();
    // With the provider gone, Pa can only be completed from the project's own photos, where Paris
    // is waiting.
    QTest::keyClicks(field, QStringLiteral("Pa"));
    EXPECT_TRUE(city->completer()->popup()->isVisible());
    // Escape closes the list first. Backspace then shortens Pa to P, which still has matches, so a
    // closed list shows that deleting does not bring it up. Typing the a again does.
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(city->completer()->popup()->isVisible());
    QTest::keyClicks(field, QStringLiteral("a"));
    EXPECT_TRUE(city->completer()->popup()->isVisible());
}

// ---- Keywords --------------------------------------------------------------------------------------

namespace {

// Gives the field's tokens as plain text in the order displayed, so they can be compared with a
// simple list.
QStringList tokensOf(ZMTokenField *field)
{
    QStringList tokens;
    for (const QVariant &token : field->objectValue())
        tokens << token.toString();
    return tokens;
}

} // namespace

TEST_F(InspectorTest, KeywordsOfSeveralPhotosMergeByRealKeys)
{
    struct Case
    {
        const char *name;
        std::function<void(ZMTokenField *)> edit;
        QList<QStringList> expected;
    };
    // The photos start as A B, A C and A. A keyword typed goes to each of them, one deleted leaves
    // each of them, and those left alone stay on the photos that had them. So typing D must not
    // spread B or C.
    const QList<Case> cases{
        {"type D", [](ZMTokenField *f) { QTest::keyClicks(f, QStringLiteral("D")); QTest::keyClick(f, Qt::Key_Return); },
         {{"A", "B", "D"}, {"A", "C", "D"}, {"A", "D"}}},
        {"delete C",
         [](ZMTokenField *f) {
             // The tokens are A, B, C, so the selection of length 1 from index 2 is C alone.
             f->setSelection(2, 1);
             QTest::keyClick(f, Qt::Key_Backspace);
             QTest::keyClick(f, Qt::Key_Return);
         },
         {{"A", "B"}, {"A"}, {"A"}}},
        {"type B again",
         [](ZMTokenField *f) {
             // The comma closes the token. B is already in the field, though only the first photo
             // has it, so typing it again has to give it to the other two instead of being ignored
             // as a duplicate.
             QTest::keyClicks(f, QStringLiteral("B,"));
             QTest::keyClick(f, Qt::Key_Return);
         },
         {{"A", "B"}, {"A", "B", "C"}, {"A", "B"}}},
        {"add then delete",
         [](ZMTokenField *f) {
             // The first Return makes D a token and Backspace takes it out again, so the photos
             // must end up with what they had before.
             QTest::keyClicks(f, QStringLiteral("D"));
             QTest::keyClick(f, Qt::Key_Return);
             QTest::keyClick(f, Qt::Key_Backspace);
             QTest::keyClick(f, Qt::Key_Return);
         },
         {{"A", "B"}, {"A", "C"}, {"A"}}},
        {"unchanged", [](ZMTokenField *f) { QTest::keyClick(f, Qt::Key_Return); }, {{"A", "B"}, {"A", "C"}, {"A"}}},
    };
    for (const Case &c : cases) {
        // Every case gets three photos of its own, because the edits of the case before would
        // otherwise change the starting keywords.
        const QList<Image *> photos = threePhotos();
        // The selection's order is the list's: the photos in the order made.
        list()->setSortDescriptors({{QStringLiteral("latitude"), true}});
        photos.at(0)->setKeywordStrings({"A", "B"});
        photos.at(1)->setKeywordStrings({"A", "C"});
        photos.at(2)->setKeywordStrings({"A"});
        context()->processPendingChanges();
        select(photos);
        ZMTokenField *field = inspector->keywordsField();
        inspector->tabView()->setCurrentWidget(field->parentWidget());
        // The field shows the union of all keywords, not just the shared ones.
        EXPECT_EQ(tokensOf(field), (QStringList{"A", "B", "C"})) << c.name;
        // A is on all three photos and drawn normally. B is on one only, and fading marks it as
        // not shared.
        EXPECT_FALSE(inspector->drawFadedToken(field, QStringLiteral("A")));
        EXPECT_TRUE(inspector->drawFadedToken(field, QStringLiteral("B")));
        field->setFocus();
        c.edit(field);
        settle(20);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(photos.at(i)->keywordStrings(), c.expected.at(i)) << c.name << " photo " << i;
        // After this edit all three photos have B, so its token must have lost the faded look
        // without a new selection.
        if (QLatin1String(c.name) == QLatin1String("type B again")) {
            EXPECT_FALSE(inspector->drawFadedToken(field, QStringLiteral("B")));
        }
        // The photos leave the project again, so neither the list nor the next case's selection
        // still contains them.
        for (Image *image : photos)
            context()->deleteObject(image);
        context()->processPendingChanges();
    }
}

TEST_F(InspectorTest, KeywordCompletions)
{
    const QList<Image *> photos = threePhotos();
    photos.at(0)->setKeywordStrings({"Beach", "Bern", "Berlin"});
    context()->processPendingChanges();
    // Both begin with Be as well, so their absence from the two-letter result below shows that
    // they were held back and not that they failed to match.
    const QStringList recent{"Bergamo", "Beirut"};
    int selected = 5;
    // Two letters matching project keywords: no recent ones.
    EXPECT_EQ(ZMInspectorKeywords::completions("Be", context(), recent, {}, &selected), (QStringList{"Beach", "Berlin", "Bern"}));
    EXPECT_EQ(selected, 0);
    // Three letters: recent ones merged in sorted order.
    EXPECT_EQ(ZMInspectorKeywords::completions("Ber", context(), recent, {}), (QStringList{"Bergamo", "Berlin", "Bern"}));
    // No project match: recent ones.
    EXPECT_EQ(ZMInspectorKeywords::completions("Bei", context(), recent, {}), (QStringList{"Beirut"}));
    // A favourite that is new goes first; one that is a project keyword keeps its place.
    EXPECT_EQ(ZMInspectorKeywords::completions("be", context(), {}, {"Bezirk", "Bern"}, &selected),
              (QStringList{"Bezirk", "Beach", "Berlin", "Bern"}));
    // Bezirk now comes first, and its capital B differs from the typed be, so no entry is
    // preselected. With Be above, the first one was.
    EXPECT_EQ(selected, -1);
    // An empty text offers nothing, even with recent keywords and a favourite at hand.
    EXPECT_TRUE(ZMInspectorKeywords::completions("", context(), recent, {"B"}).isEmpty());
}

// A refused value's note said only "Unexpected input" or "Invalid date": it says what to type, as
// an example written the way the field shows values, and typing that example is taken.
TEST_F(InspectorTest, ARefusedValuesNoteSaysWhatToType)
{
    const QList<Image *> photos = threePhotos();
    select({photos.at(0)});
    // The number fields and the date field give different reasons. The longitude begins with a
    // valid number, so the rest of the text must make it fail.
    const struct {
        const char *key, *typed, *reason;
    } cases[] = {
        {"latitude", "north", "Unexpected input"},
        {"longitude", "8.5 east of here", "Unexpected input"},
        {"timestamp", "the day after", "Invalid date"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        QLineEdit *field = inspector->fieldForKey(QString::fromLatin1(c.key));
        ASSERT_TRUE(field);
        inspector->tabView()->setCurrentWidget(field->parentWidget());
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_TRUE(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        settle(5);
        const QString note = ZMFieldNote::shownNote(&window);
        // The fixed part of the note up to and including the opening quotation mark. What follows,
        // up to the closing mark, is the example.
        const QString start = QString::fromLatin1(c.reason) + QStringLiteral(". Type it like \u201c");
        ASSERT_TRUE(note.startsWith(start) && note.endsWith(QStringLiteral("\u201d."))) << note.toStdString();
        // The 2 stands for the closing quotation mark and the full stop. The check above must hold
        // first, or the cut would give some other piece of the note.
        const QString example = note.mid(start.size(), note.size() - start.size() - 2);
        // The example is taken as typed.
        field->selectAll();
        QTest::keyClicks(field, example);
        QTest::keyClick(field, Qt::Key_Return);
        settle(5);
        EXPECT_TRUE(ZMFieldNote::shownNote(&window).isEmpty()) << ZMFieldNote::shownNote(&window).toStdString();
        // The field formats what it accepts, so an unchanged text shows that the example is
        // already written the way the field displays values.
        EXPECT_EQ(field->text(), example);
    }
}

// Coordinates copied as plain text while a photo was selected ("48.8582, 2.2945" from a web page)
// left Paste Coordinates disabled without a hint: the button followed the clipboard only when the
// selection changed. It follows the clipboard, and pasting the text places the photo.
TEST_F(InspectorTest, PasteCoordinatesFollowsTheClipboard)
{
    const QList<Image *> photos = threePhotos();
    select({photos.at(0)});
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Starts from a text without a position, so the button is known to be disabled before the
    // clipboard changes under an unchanged selection.
    clipboard->setText(QStringLiteral("no coordinates here"));
    QAction *paste = inspector->editorButton(QStringLiteral("pasteCoordinates.latitude"));
    ASSERT_TRUE(paste);
    EXPECT_FALSE(paste->isEnabled());
    clipboard->setText(QStringLiteral("48.8582, 2.2945"));
    // The photo has not been selected again since the copy, so only the clipboard's own change
    // signal can have enabled the button.
    ASSERT_TRUE(paste->isEnabled());
    paste->trigger();
    settle(5);
    // The position comes as a list with the latitude first and the longitude second, the same
    // order as in the copied text.
    const QVariantList position = photos.at(0)->coordinates().toList();
    ASSERT_EQ(position.size(), 2);
    EXPECT_NEAR(position.at(0).toDouble(), 48.8582, 1e-9);
    EXPECT_NEAR(position.at(1).toDouble(), 2.2945, 1e-9);
    // Clearing checks the way back to disabled and leaves no coordinates on the clipboard, which
    // other tests in the same process share.
    clipboard->clear();
    EXPECT_FALSE(paste->isEnabled());
}

namespace {

// Photos that share some values and differ in others, the differences at the start, in the middle
// and only at the last photo: a selection of more of them than the inspector sums up at once.
QList<Image *> manyPhotos(ManagedObjectContext *context, qsizetype count)
{
    QList<Image *> photos;
    for (qsizetype i = 0; i < count; ++i) {
        auto *image = context->insert<Image>();
        // Longitude, title, province and keywords differ only here, so a walk that stops before
        // the final photo would wrongly report them as shared.
        const bool last = i == count - 1;
        image->setValue(QStringLiteral("name"), QStringLiteral("photo %1").arg(i));
        image->setValue(QStringLiteral("city"), QStringLiteral("Lyon"));
        image->setValue(QStringLiteral("country"), QStringLiteral("France"));
        image->setValue(QStringLiteral("countryCode"), QStringLiteral("FR"));
        image->setValue(QStringLiteral("artist"), QStringLiteral("Ann"));
        image->setValue(QStringLiteral("longLabel"), QStringLiteral("A walk"));
        image->setValue(QStringLiteral("latitude"), 45.75);
        image->setValue(QStringLiteral("longitude"), last ? 4.9 : 4.85);
        image->setValue(QStringLiteral("altitude"), i < count / 2 ? 170.0 : 171.0);
        image->setValue(QStringLiteral("label"), last ? QStringLiteral("Other") : QStringLiteral("Same"));
        image->setValue(QStringLiteral("copyright"), i == 1 ? QStringLiteral("Bob") : QStringLiteral("Ann"));
        // The other photos have no province at all, so a missing value beside a present one has to
        // count as a difference.
        if (last)
            image->setValue(QStringLiteral("province"), QStringLiteral("Rhône"));
        // A is on every photo and B on all but the last, so the field must show both, with only B
        // faded.
        image->setKeywordStrings(last ? QStringList{"A"} : QStringList{"A", "B"});
        photos << image;
    }
    context->processPendingChanges();
    return photos;
}

// Text and placeholder are compared together, because an empty text alone doesn't tell a shared
// empty value from differing ones.
struct ShownValue
{
    QString text;
    QString placeholder;
    bool operator==(const ShownValue &) const = default;
};

// GoogleTest finds this function through the argument's type and uses it in failure messages,
// which would otherwise show the raw bytes of the two strings.
void PrintTo(const ShownValue &value, std::ostream *os)
{
    *os << '"' << value.text.toStdString() << "\" / \"" << value.placeholder.toStdString() << '"';
}

const QStringList kShownKeys{"label", "location", "city", "province", "country", "countryCode", "artist", "copyright",
                             "latitude", "longitude", "altitude"};

} // namespace

// A selection too large to sum up in one turn (Select All in a large project) shows, once its
// values are gathered over later turns, what the same values show when summed up at once: each
// field's shared value or "Multiple Values", the description, the keywords and the country buttons.
TEST_F(InspectorTest, ALargeSelectionShowsTheValuesOfAnySelectionOnceGathered)
{
    // Counted from the limit itself, so the selection stays too large to be summed up at once even
    // if the limit is changed.
    const qsizetype count = ZMInspectorViewController::ValuesAtOnceLimit + 100;
    const QList<Image *> photos = manyPhotos(context(), count);
    list()->setSortDescriptors({{QStringLiteral("name"), true}});
    // What the fields show for the same values summed up at once: the first two photos and the last.
    select({photos.at(0), photos.at(1), photos.last()});
    ASSERT_FALSE(inspector->isGatheringValues());
    QHash<QString, ShownValue> expected;
    for (const QString &key : kShownKeys)
        expected.insert(key, {inspector->fieldForKey(key)->text(), inspector->fieldForKey(key)->placeholderText()});
    // The title is known to differ, so its placeholder serves as the text for differing values,
    // and the checks below don't repeat the wording.
    const QString multiple = expected.value(QStringLiteral("label")).placeholder;
    ASSERT_FALSE(multiple.isEmpty());
    // The values themselves: shared, or "Multiple Values" where a photo differs.
    const QList<std::pair<const char *, bool>> differ{{"label", true}, {"location", false}, {"city", false}, {"province", true},
                                                      {"country", false}, {"countryCode", false}, {"artist", false},
                                                      {"copyright", true}, {"latitude", false}, {"longitude", true},
                                                      {"altitude", true}};
    for (const auto &[key, differs] : differ)
        EXPECT_EQ(expected.value(QLatin1String(key)).placeholder == multiple, differs) << key;

    // Selected directly and not through select(), whose wait would let the gathering proceed
    // before the state in between is checked.
    list()->selectAll();
    // The count at once, the values later.
    EXPECT_EQ(inspector->selectionLabel()->text(), inspector->selectionText());
    EXPECT_TRUE(inspector->selectionLabel()->text().contains(QString::number(count)));
    EXPECT_TRUE(inspector->isGatheringValues());
    // Meanwhile the fields, still showing the photo selected before, take no edits.
    EXPECT_FALSE(inspector->fieldForKey(QStringLiteral("label"))->isEnabled());
    ASSERT_TRUE(waitFor([this] { return !inspector->isGatheringValues(); }, 20000));
    EXPECT_TRUE(inspector->fieldForKey(QStringLiteral("label"))->isEnabled());
    for (const QString &key : kShownKeys) {
        const ShownValue shown{inspector->fieldForKey(key)->text(), inspector->fieldForKey(key)->placeholderText()};
        EXPECT_EQ(shown, expected.value(key)) << key.toStdString();
        // The value each field's own walk over the photos finds.
        bool differs = false;
        // A third way to the same answer: this asks for one key at a time, and must agree with
        // both the gathered result and the small selection.
        const QVariant value = inspector->sharedValue(key, &differs);
        EXPECT_EQ(differs, shown.placeholder == multiple) << key.toStdString();
        // A shared value equals that of each photo, so the first one can stand for all of them.
        if (!differs)
            EXPECT_EQ(value, photos.first()->value(key)) << key.toStdString();
    }
    EXPECT_EQ(inspector->descriptionsTextView()->toPlainText(), QStringLiteral("A walk"));
    EXPECT_TRUE(inspector->descriptionsTextView()->placeholderText().isEmpty());
    EXPECT_EQ(tokensOf(inspector->keywordsField()), (QStringList{"A", "B"}));
    EXPECT_FALSE(inspector->drawFadedToken(inspector->keywordsField(), QStringLiteral("A")));
    EXPECT_TRUE(inspector->drawFadedToken(inspector->keywordsField(), QStringLiteral("B")));
    // Country and code are the same on every photo, so both can be derived again and neither
    // button may stay disabled after the gathering.
    for (const char *button : {"updateCountryName", "updateCountryCode"}) {
        ASSERT_TRUE(inspector->editorButton(QLatin1String(button))) << button;
        EXPECT_TRUE(inspector->editorButton(QLatin1String(button))->isEnabled()) << button;
    }
}

// What comes while a large selection's values are being gathered wins: the values shown at the end
// are those of the selection then, and its keywords are loaded.
TEST_F(InspectorTest, ALargeSelectionsGatheredValuesGiveWayToLaterChanges)
{
    const qsizetype count = ZMInspectorViewController::ValuesAtOnceLimit + 100;
    const QList<Image *> photos = manyPhotos(context(), count);
    list()->setSortDescriptors({{QStringLiteral("name"), true}});
    struct Case
    {
        const char *name;
        std::function<void()> change;
        QString label;    // the Title field's text then (empty: "Multiple Values")
        QStringList keywords;
    };
    // The first case leaves out the one photo with a different title, so an old result would show
    // differing values where Same is right. The second needs no gathering at all and must end the
    // running one. The third changes photos already counted. The last is the plain run, for
    // comparison.
    const QList<Case> cases{
        {"another large selection", [&] { list()->setSelectedObjects(ManagedObjectList(photos.cbegin(), photos.cend() - 1)); },
         QStringLiteral("Same"), {"A", "B"}},
        {"a small selection", [&] { list()->setSelectedObjects({photos.last()}); }, QStringLiteral("Other"), {"A"}},
        {"a value of every photo",
         [&] {
             for (Image *image : photos)
                 image->setValue(QStringLiteral("label"), QStringLiteral("New"));
             context()->processPendingChanges();
         },
         QStringLiteral("New"), {"A", "B"}},
        {"nothing", [] {}, QString(), {"A", "B"}},
    };
    for (const Case &c : cases) {
        // Each round starts from a single photo, so selectAll() is a real change and begins a new
        // gathering.
        select({photos.first()});
        list()->selectAll();
        ASSERT_TRUE(inspector->isGatheringValues()) << c.name;
        // One turn into the walk.
        QCoreApplication::processEvents();
        c.change();
        ASSERT_TRUE(waitFor([this] { return !inspector->isGatheringValues(); }, 20000)) << c.name;
        // Leaves time for a leftover result of the earlier walk to arrive, which would overwrite
        // the right values and be caught below.
        settle(20);
        QLineEdit *label = inspector->fieldForKey(QStringLiteral("label"));
        EXPECT_TRUE(label->isEnabled()) << c.name;
        EXPECT_EQ(label->text(), c.label) << c.name;
        // The placeholder must be empty exactly when a title is expected, so old text next to a
        // new placeholder, or the reverse, fails too.
        EXPECT_EQ(label->placeholderText().isEmpty(), !c.label.isEmpty()) << c.name;
        EXPECT_EQ(tokensOf(inspector->keywordsField()), c.keywords) << c.name;
        // Puts back the titles manyPhotos() gave, since one case sets them all to New and the next
        // one relies on the last photo being different.
        for (qsizetype i = 0; i < photos.size(); ++i)
            photos.at(i)->setValue(QStringLiteral("label"), i == photos.size() - 1 ? QStringLiteral("Other") : QStringLiteral("Same"));
        context()->processPendingChanges();
    }
}
