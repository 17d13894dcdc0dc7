// What the user typed or chose in a real project window is neither lost nor silently changed:
// text still being typed in the inspector is written by Save, by closing (where it counts as a
// change the question is about) and before Copy, Paste and Clear Coordinates act; saving adds no
// undo step of its own; after a sheet the focus is back where it was, so Ctrl+Z undoes again;
// Tab leaves the photo list without moving its selection; Ctrl+Z in a committed field or list cell
// undoes the window's last step. Keys go through the window as the user presses them; what was
// saved is read back from the file.
#include "TestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "app/ZMDocumentController.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "geotag/ZMTypedPhotoTimes.h"
#include "map/ZMMapProvider.h"
#include "map/ZMMapViewController.h"
#include "model/Camera.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/ZMCoordinatesPasteboard.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tests/model/ModelFixture.h"
#include "ui/ZMFieldInput.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetController.h"
#include "ui/ZMSheetViewController.h"
#include "util/ZMDateFormatter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QIntValidator>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolTip>

namespace {
using Answer = ZMDocumentController::SaveChangesAnswer;
using zmtest::settle;
using zmtest::waitFor;

QList<Image *> photosOf(ZMDocument *document)
{
    return document->managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName()));
}

class PendingEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        controller = std::make_unique<ZMDocumentController>();
        ZMAppServices::setErrorPresenter([this](const Error &error, QWidget *) { errors << error; });
        ZMDocumentController::Panels panels;
        panels.savePath = [this](ZMDocument *, QWidget *) { return path; };
        panels.saveChanges = [this](ZMDocument *, QWidget *) {
            ++questions;
            return answer;
        };
        panels.confirmRevert = [](ZMDocument *, QWidget *) { return true; };
        panels.openPaths = [](QWidget *) { return QStringList(); };
        controller->setPanels(panels);
        path = dir.filePath(QStringLiteral("Trip.zmproj"));
    }
    void TearDown() override
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                dialog->reject();
        answer = Answer::DontSave;
        controller->closeAllDocuments();
        controller.reset();
        settle();
        ZMAppServices::setErrorPresenter({});
    }

    // A saved project of `count` photos in a shown, active window, the first photo selected.
    void open(int count = 1)
    {
        document = controller->openUntitledDocumentAndDisplay(true);
        ASSERT_TRUE(document);
        for (int i = 0; i < count; ++i) {
            Image *image = Image::insertInManagedObjectContext(document->managedObjectContext());
            image->setName(QStringLiteral("P%1.jpg").arg(i));
            image->setTimestamp(QDateTime(QDate(2024, 6, 1), QTime(10, i), QTimeZone::utc()));
        }
        document->managedObjectContext()->processPendingChanges();
        ASSERT_TRUE(controller->saveDocument(document)) << "first save";
        window = ZMDocumentController::windowOf(document);
        windowController = ZMDocumentController::windowControllerOf(document);
        ASSERT_TRUE(window && windowController);
        window->resize(1200, 800);
        activate(window);
        windowController->imagesArrayController()->setSelectionIndexes({0});
        settle();
    }
    static void activate(QWidget *w)
    {
        w->show();
        QApplication::setActiveWindow(w);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    ZMInspectorViewController *inspector() const { return windowController->mainViewController()->inspectorViewController(); }
    ZMImagesTableView *photoList() const { return windowController->mainViewController()->imagesViewController()->imagesTableView(); }
    QAction *menuItem(const char *name) const { return ZMMainMenu::menuOf(window)->action(QString::fromLatin1(name)); }
    // The texts of Edit > Undo and Redo, as the menu shows them now.
    QStringList editMenuTexts() const
    {
        document->undoManager()->closeEventGroup();
        ZMMainMenu::menuOf(window)->validate(menuItem("undo"));
        ZMMainMenu::menuOf(window)->validate(menuItem("redo"));
        return QStringList{menuItem("undo")->text(), menuItem("redo")->text()};
    }
    // The last shown dialog among the top-level windows (a sheet or an alert), or none.
    static QDialog *shownDialog() { return zmsheettest::shownDialog(); }

    // Clicks into the inspector's field and types, without leaving the field.
    QLineEdit *typeInto(const QString &key, const QString &text)
    {
        QLineEdit *field = inspector()->fieldForKey(key);
        EXPECT_TRUE(field);
        if (!field)
            return nullptr;
        inspector()->tabView()->setCurrentWidget(field->parentWidget());
        QTest::mouseClick(field, Qt::LeftButton);
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        QTest::keyClicks(field, text);
        return field;
    }
    // The key goes where the user's keys go: the window's focused widget.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_TRUE(target);
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }
    // The saved file's photos, read back into a project of their own.
    QStringList savedLabels()
    {
        ZMDocument reopened;
        Error error;
        EXPECT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        QStringList labels;
        for (Image *image : photosOf(&reopened))
            labels << image->value(QStringLiteral("label")).toString();
        labels.sort();
        return labels;
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ZMDocumentController> controller;
    QPointer<ZMDocument> document;
    QPointer<QWidget> window;
    QPointer<ZMMainWindowController> windowController;
    QList<Error> errors;
    Answer answer = Answer::Cancel;
    int questions = 0;
};
} // namespace

TEST_F(PendingEditTest, ATitleStillBeingTypedIsSavedByCtrlSAndAskedAboutOnClose)
{
    ASSERT_NO_FATAL_FAILURE(open());
    Image *photo = photosOf(document).value(0);
    ASSERT_TRUE(photo);

    // Ctrl+S in the field: the title is stored and saved, and the user goes on typing there.
    QLineEdit *title = typeInto(QStringLiteral("label"), QStringLiteral("Second title"));
    ASSERT_TRUE(title);
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(photo->value(QStringLiteral("label")).toString(), QStringLiteral("Second title"));
    EXPECT_FALSE(controller->isDocumentEdited(document));
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(savedLabels(), QStringList{QStringLiteral("Second title")});
    EXPECT_EQ(QApplication::focusWidget(), title);

    // Typed again, then File > Close: the typed text is a change to ask about; Cancel keeps the
    // window and the text, which Save then saves. Closing all (as Quit does) asks the same.
    typeInto(QStringLiteral("label"), QStringLiteral("Third title"));
    answer = Answer::Cancel;
    menuItem("close")->trigger();
    EXPECT_EQ(questions, 1);
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_TRUE(controller->isDocumentEdited(document));
    EXPECT_EQ(photo->value(QStringLiteral("label")).toString(), QStringLiteral("Third title"));

    typeInto(QStringLiteral("label"), QStringLiteral("Fourth title"));
    answer = Answer::Save;
    EXPECT_TRUE(controller->closeAllDocuments());
    EXPECT_EQ(questions, 2);
    settle();
    EXPECT_FALSE(window);
    EXPECT_EQ(savedLabels(), QStringList{QStringLiteral("Fourth title")});
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PendingEditTest, CoordinateCommandsActOnTheTypedValueWhichIsNotWrittenAgainLater)
{
    ASSERT_NO_FATAL_FAILURE(open());
    Image *photo = photosOf(document).value(0);
    ASSERT_TRUE(photo);
    photo->setLatitude(5);
    photo->setLongitude(6);
    document->managedObjectContext()->processPendingChanges();

    // Copy takes the typed latitude.
    typeInto(QStringLiteral("latitude"), QStringLiteral("11"));
    menuItem("copyCoordinates")->trigger();
    EXPECT_DOUBLE_EQ(photo->latitude().toDouble(), 11);
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("11")))
        << QApplication::clipboard()->text().toStdString();

    // Paste: the pasted position stays, also once the field has lost the focus.
    typeInto(QStringLiteral("latitude"), QStringLiteral("12"));
    QApplication::clipboard()->setText(QStringLiteral("20;30"));
    ASSERT_TRUE(ZMMainMenu::menuOf(window)->validate(menuItem("pasteCoordinates")));
    menuItem("pasteCoordinates")->trigger();
    photoList()->setFocus(Qt::MouseFocusReason);
    settle();
    EXPECT_DOUBLE_EQ(photo->latitude().toDouble(), 20);
    EXPECT_DOUBLE_EQ(photo->longitude().toDouble(), 30);

    // Clear: no position, not the typed latitude written back.
    typeInto(QStringLiteral("latitude"), QStringLiteral("13"));
    menuItem("clearCoordinates")->trigger();
    photoList()->setFocus(Qt::MouseFocusReason);
    settle();
    EXPECT_FALSE(photo->latitude().isValid()) << photo->latitude().toDouble();
    EXPECT_FALSE(photo->longitude().isValid());
}

TEST_F(PendingEditTest, SavingAddsNoUndoStepAndKeepsRedo)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ZMMapViewController *map = windowController->mainViewController()->mapViewController();
    ASSERT_TRUE(map);
    ASSERT_TRUE(waitFor([&] { return map->isMapLoaded() && map->mapProvider(); }));
    UndoManager *undo = document->undoManager();
    undo->closeEventGroup();
    undo->removeAllActions();

    // A real change, undone: Redo is offered, Undo is not.
    Image *photo = photosOf(document).value(0);
    photo->setName(QStringLiteral("Renamed.jpg"));
    undo->closeEventGroup();
    undo->undo();
    ASSERT_FALSE(undo->canUndo());
    ASSERT_TRUE(undo->canRedo());

    // Move the map, save three times: the map's area is stored, and no step comes of it.
    for (int i = 0; i < 3; ++i) {
        const double south = 40 + i, west = 5 + i;
        map->mapProvider()->setMapSouthWestNorthEast({south, west, south + 2, west + 3});
        settle();
        photoList()->setFocus(Qt::MouseFocusReason);
        press(Qt::Key_S, Qt::ControlModifier);
        undo->closeEventGroup();
        EXPECT_FALSE(undo->canUndo()) << "save " << i;
        EXPECT_TRUE(undo->canRedo()) << "save " << i;
        EXPECT_FALSE(controller->isDocumentEdited(document));
        EXPECT_FALSE(ZMMainMenu::menuOf(window)->validate(menuItem("undo")));
    }
    ZMDocument reopened;
    Error error;
    ASSERT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error));
    EXPECT_FALSE(MetaAttribute::attributeDataForKey(ZMMapViewController::SouthWestNorthEastKey, reopened.managedObjectContext()).isEmpty());

    undo->redo();
    EXPECT_EQ(photo->name(), QStringLiteral("Renamed.jpg"));
}

TEST_F(PendingEditTest, AfterASheetTheFocusIsBackInThePhotoListAndCtrlZUndoes)
{
    ZMFeatureWiring::install();
    ZMNavigationSheetController::setAnimatesPushes(false);
    ASSERT_NO_FATAL_FAILURE(open(2));
    Image *photo = photosOf(document).value(0);
    UndoManager *undo = document->undoManager();
    undo->closeEventGroup();

    for (const char *command : {"gapFillGeocode", "greatCircleGeocode", "reverseGeocode"}) {
        photo->setName(QStringLiteral("Renamed %1.jpg").arg(QLatin1String(command)));
        undo->closeEventGroup();
        photoList()->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), photoList());

        QAction *item = menuItem(command);
        ASSERT_TRUE(ZMMainMenu::menuOf(window)->validate(item)) << command;
        item->trigger();
        QPointer<QDialog> sheet; // deleted once it is over
        ASSERT_TRUE(waitFor([&] { return !(sheet = shownDialog()).isNull(); })) << command;
        activate(sheet);
        QTest::keyClick(sheet, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !sheet || !sheet->isVisible(); })) << command;
        activate(window);
        settle();

        EXPECT_EQ(QApplication::focusWidget(), photoList())
            << command << ": focus in " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        press(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(photo->name(), QStringLiteral("P0.jpg")) << command;
    }
    ZMNavigationSheetController::setAnimatesPushes(true);
}

// The first-time path: nothing in the window had the focus when the sheet began (the user loaded
// photos and a track, then chose a Geotag command). Before, the window gave the focus to its first
// field once the sheet had gone, the map's Search, where Ctrl+Z undid nothing although Edit named
// the step. With no focus to give back, the photo list takes it.
TEST_F(PendingEditTest, AfterASheetBegunWithNothingFocusedThePhotoListHasTheFocusAndCtrlZUndoes)
{
    ZMFeatureWiring::install();
    ZMNavigationSheetController::setAnimatesPushes(false);
    ASSERT_NO_FATAL_FAILURE(open(2));
    // The map has loaded: its Search field takes input.
    auto *search = window->findChild<QLineEdit *>(QStringLiteral("mapSearchField"));
    ASSERT_TRUE(search);
    search->setEnabled(true);
    Image *photo = photosOf(document).value(0);
    UndoManager *undo = document->undoManager();
    undo->closeEventGroup();
    photo->setName(QStringLiteral("Renamed.jpg"));
    undo->closeEventGroup();
    if (QWidget *focus = window->focusWidget())
        focus->clearFocus();
    ASSERT_FALSE(window->focusWidget());

    QAction *item = menuItem("gapFillGeocode");
    ASSERT_TRUE(ZMMainMenu::menuOf(window)->validate(item));
    item->trigger();
    QPointer<QDialog> sheet; // deleted once it is over
    ASSERT_TRUE(waitFor([&] { return !(sheet = shownDialog()).isNull(); }));
    activate(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !sheet || !sheet->isVisible(); }));
    activate(window);
    settle();

    EXPECT_EQ(QApplication::focusWidget(), photoList())
        << "focus in " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(photo->name(), QStringLiteral("P0.jpg"));
    ZMNavigationSheetController::setAnimatesPushes(true);
}

TEST_F(PendingEditTest, TabLeavesThePhotoListAndKeepsItsSelection)
{
    ASSERT_NO_FATAL_FAILURE(open(3));
    ArrayController *photos = windowController->imagesArrayController();
    const ManagedObjectList selected = photos->selectedObjects();
    ASSERT_EQ(selected.size(), 1);

    photoList()->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), photoList());
    press(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), photoList());

    // However often it is pressed, in the list or wherever it leads.
    for (int i = 0; i < 12; ++i) {
        photoList()->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(photoList(), Qt::Key_Tab);
        press(Qt::Key_Tab);
    }
    EXPECT_EQ(photos->selectedObjects(), selected);
}

TEST_F(PendingEditTest, AValueTheFieldRefusesStopsSaveAndCloseAndKeepsTheField)
{
    ASSERT_NO_FATAL_FAILURE(open());
    Image *photo = photosOf(document).value(0);
    photo->setName(QStringLiteral("Edited.jpg"));
    document->managedObjectContext()->processPendingChanges();
    const QDateTime savedAt = QFileInfo(path).lastModified();

    // A field of the window that takes numbers 1 to 10 only, left empty (not acceptable yet).
    auto *field = new QLineEdit(inspector());
    field->setValidator(new QIntValidator(1, 10, field));
    field->show();
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), field);

    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(controller->isDocumentEdited(document));
    EXPECT_EQ(QFileInfo(path).lastModified(), savedAt);
    EXPECT_EQ(QApplication::focusWidget(), field);

    answer = Answer::Save;
    menuItem("close")->trigger();
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(window && window->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), field);

    // Corrected, the same commands go through.
    QTest::keyClicks(field, QStringLiteral("7"));
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(controller->isDocumentEdited(document));
}

TEST_F(PendingEditTest, TextTheInspectorCannotReadStopsTheCommandsAndIsKept)
{
    ASSERT_NO_FATAL_FAILURE(open());
    Image *photo = photosOf(document).value(0);
    ASSERT_TRUE(photo);
    photo->setLatitude(5);
    photo->setLongitude(6);
    document->managedObjectContext()->processPendingChanges();
    ASSERT_TRUE(controller->saveDocument(document));
    const QDateTime savedAt = QFileInfo(path).lastModified();

    // "north" is no latitude: Save, Close and Clear Coordinates stop at the field, which keeps
    // the text and the focus; the photo keeps its position.
    QLineEdit *field = typeInto(QStringLiteral("latitude"), QStringLiteral("north"));
    ASSERT_TRUE(field);
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(QFileInfo(path).lastModified(), savedAt);
    answer = Answer::Save;
    menuItem("close")->trigger();
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(window && window->isVisible());
    menuItem("clearCoordinates")->trigger();
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->text(), QStringLiteral("north"));
    EXPECT_DOUBLE_EQ(photo->latitude().toDouble(), 5);
    EXPECT_DOUBLE_EQ(photo->longitude().toDouble(), 6);

    // Corrected, Save writes the typed latitude.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("12.5"));
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(photo->latitude().toDouble(), 12.5);
    EXPECT_FALSE(controller->isDocumentEdited(document));
    EXPECT_GT(QFileInfo(path).lastModified(), savedAt);
}

TEST_F(PendingEditTest, CtrlSKeepsTheCursorAndTheSelectionOfTheFieldBeingTyped)
{
    // Before, Ctrl+S put the Description's cursor at the start (what was typed next landed in
    // front and was saved so), and the Title lost its selection and its cursor went to the end.
    ASSERT_NO_FATAL_FAILURE(open());
    Image *photo = photosOf(document).value(0);
    ASSERT_TRUE(photo);
    struct Key
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    const struct
    {
        const char *key;
        QList<Key> moves;      // after typing "Morning walk", before Ctrl+S
        const char *typedNext; // after Ctrl+S
        const char *expected;
    } cases[] = {
        {"longLabel", {}, " in the rain", "Morning walk in the rain"},
        {"longLabel", {{Qt::Key_Left}, {Qt::Key_Left}, {Qt::Key_Left}, {Qt::Key_Left}, {Qt::Key_Left}}, " long", "Morning long walk"},
        {"longLabel", {{Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier},
                       {Qt::Key_Left, Qt::ShiftModifier}}, "hike", "Morning hike"},
        {"label", {{Qt::Key_Left}, {Qt::Key_Left}, {Qt::Key_Left}, {Qt::Key_Left}, {Qt::Key_Left}}, " long", "Morning long walk"},
        {"label", {{Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier},
                   {Qt::Key_Left, Qt::ShiftModifier}}, "hike", "Morning hike"},
    };
    for (const auto &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        SCOPED_TRACE(c.key + std::string(" → ") + c.expected);
        QWidget *field = key == QLatin1String("label") ? static_cast<QWidget *>(inspector()->fieldForKey(key))
                                                       : inspector()->descriptionsTextView();
        ASSERT_TRUE(field);
        for (int i = 0; i < inspector()->tabView()->count(); ++i)
            if (inspector()->tabView()->widget(i)->isAncestorOf(field))
                inspector()->tabView()->setCurrentIndex(i);
        QTest::mouseClick(field, Qt::LeftButton);
        field->setFocus(Qt::MouseFocusReason);
        press(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("Morning walk"));
        for (const Key &move : c.moves)
            press(move.key, move.modifiers);
        press(Qt::Key_S, Qt::ControlModifier);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), field);
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.typedNext));
        press(Qt::Key_S, Qt::ControlModifier);
        settle();
        EXPECT_EQ(photo->value(key).toString(), QString::fromUtf8(c.expected));
        ZMDocument reopened;
        Error error;
        ASSERT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error));
        EXPECT_EQ(photosOf(&reopened).value(0)->value(key).toString(), QString::fromUtf8(c.expected));
    }
}

TEST_F(PendingEditTest, UndoAndRedoNameRenamePasteAndClearCoordinates)
{
    // Before, Edit showed a plain "Undo" and "Redo" after these three.
    ASSERT_NO_FATAL_FAILURE(open());
    Image *photo = photosOf(document).value(0);
    ASSERT_TRUE(photo);

    // Rename in the photo list's Name cell.
    ZMImagesViewController *list = windowController->mainViewController()->imagesViewController();
    QAbstractItemModel *cells = photoList()->model();
    ASSERT_TRUE(cells->setData(cells->index(0, list->columnForIdentifier(QStringLiteral("name"))), QStringLiteral("Harbour.jpg")));
    ASSERT_EQ(photo->name(), QStringLiteral("Harbour.jpg"));
    EXPECT_EQ(editMenuTexts(), (QStringList{QStringLiteral("&Undo Rename"), QStringLiteral("&Redo")}));

    QApplication::clipboard()->setText(QStringLiteral("20;30"));
    menuItem("pasteCoordinates")->trigger();
    ASSERT_DOUBLE_EQ(photo->latitude().toDouble(), 20);
    EXPECT_EQ(editMenuTexts().value(0), QStringLiteral("&Undo Paste Coordinates"));
    menuItem("clearCoordinates")->trigger();
    ASSERT_FALSE(photo->latitude().isValid());
    EXPECT_EQ(editMenuTexts().value(0), QStringLiteral("&Undo Clear Coordinates"));

    menuItem("undo")->trigger();
    EXPECT_DOUBLE_EQ(photo->latitude().toDouble(), 20);
    EXPECT_EQ(editMenuTexts(), (QStringList{QStringLiteral("&Undo Paste Coordinates"), QStringLiteral("&Redo Clear Coordinates")}));
    menuItem("undo")->trigger();
    EXPECT_FALSE(photo->latitude().isValid());
    EXPECT_EQ(editMenuTexts(), (QStringList{QStringLiteral("&Undo Rename"), QStringLiteral("&Redo Paste Coordinates")}));
    menuItem("undo")->trigger();
    EXPECT_EQ(photo->name(), QStringLiteral("P0.jpg"));
    EXPECT_EQ(editMenuTexts().value(1), QStringLiteral("&Redo Rename"));
}

TEST_F(PendingEditTest, TheLatitudeFieldRefusesANumberAfterAFractionalDegree)
{
    // Before, "N47.5 8.5" pasted into Latitude and Tab gave 47.64167° N: 8.5 read as minutes of a
    // degree that already had its fraction. Paste Coordinates refused the same text.
    ASSERT_NO_FATAL_FAILURE(open());
    Image *photo = photosOf(document).value(0);
    ASSERT_TRUE(photo);
    photo->setLatitude(5.0);
    photo->setLongitude(6.0);
    document->managedObjectContext()->processPendingChanges();
    settle();
    const struct
    {
        const char *pasted;
        double latitude; // 5: refused
    } cases[] = {
        {"N47.5 8.5", 5}, {"47.5 8.5", 5}, {"47.5° 30'", 5}, {"47 30.5 10", 5}, {"47 30", 47.5}, {"47.25", 47.25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pasted);
        photo->setLatitude(5.0);
        document->managedObjectContext()->processPendingChanges();
        settle();
        QLineEdit *field = typeInto(QStringLiteral("latitude"), QString());
        ASSERT_TRUE(field);
        const QString shown = field->text();
        QApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
        press(Qt::Key_A, Qt::ControlModifier);
        press(Qt::Key_V, Qt::ControlModifier);
        press(Qt::Key_Tab);
        settle();
        EXPECT_DOUBLE_EQ(photo->latitude().toDouble(), c.latitude);
        EXPECT_DOUBLE_EQ(photo->longitude().toDouble(), 6.0);
        if (c.latitude == 5) {
            // Kept to be corrected, or given up with Escape.
            EXPECT_EQ(field->text(), QString::fromUtf8(c.pasted));
            field->setFocus();
            press(Qt::Key_Escape);
            EXPECT_EQ(field->text(), shown);
            EXPECT_FALSE(zm_fieldRefusesInput(field));
        }
        QToolTip::hideText();
    }
    // Paste Coordinates and the field read such text by the one rule.
    for (const char *text : {"N47.5 8.5", "47.5° 30'"})
        EXPECT_FALSE(ZMCoordinatesPasteboard::coordinatesFromString(QString::fromUtf8(text)).has_value()) << text;
}

TEST_F(PendingEditTest, ANewProjectStartsWithoutTheCameraSetUpThatWasUndone)
{
    // Before, Camera Setup 125 s, OK and Undo (back to 120 s) left 125 s for the next new project.
    DefaultsScope defaults{{{"cameraClockError", 120}, {"cameraTimeZoneName", QVariant()}, {"cameraOverrideTimeZone", QVariant()}, {"photoTimeZoneName", QVariant()}}};
    ZMFeatureWiring::install();
    ZMNavigationSheetController::setAnimatesPushes(false);
    ASSERT_NO_FATAL_FAILURE(open());
    Camera *camera = Camera::cameraInContext(document->managedObjectContext());
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->clockErrorValue(), 120);
    document->undoManager()->closeEventGroup();

    photoList()->setFocus(Qt::MouseFocusReason);
    QAction *item = menuItem("cameraSetup");
    ASSERT_TRUE(ZMMainMenu::menuOf(window)->validate(item));
    item->trigger();
    QSpinBox *clockError = nullptr;
    ASSERT_TRUE(waitFor([&] {
        QDialog *shown = shownDialog();
        clockError = shown ? shown->findChild<QSpinBox *>(QStringLiteral("cameraClockErrorField")) : nullptr;
        return clockError && clockError->isVisible();
    }));
    // The sheet is deleted once it is over.
    QPointer<QWidget> sheet = clockError->window();
    activate(sheet);
    clockError->setFocus(Qt::TabFocusReason);
    press(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("125"));
    press(Qt::Key_Return);
    // OK may go on to the photos' times; those close by themselves.
    ASSERT_TRUE(waitFor([&] { return !sheet || !sheet->isVisible(); }, 20000));
    ASSERT_TRUE(waitFor([] { return shownDialog() == nullptr; }, 20000));
    ASSERT_EQ(camera->clockErrorValue(), 125);
    EXPECT_EQ(UserDefaults::standard()->integerForKey(QStringLiteral("cameraClockError")), 125);

    activate(window);
    settle();
    document->undoManager()->closeEventGroup();
    photoList()->setFocus(Qt::MouseFocusReason);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(camera->clockErrorValue(), 120);
    EXPECT_EQ(UserDefaults::standard()->integerForKey(QStringLiteral("cameraClockError")), 120);

    // File > New: the new project's camera.
    menuItem("new")->trigger();
    settle();
    QList<ZMDocument *> others;
    for (ZMDocument *open : controller->documents())
        if (open != document)
            others << open;
    ASSERT_EQ(others.size(), 1);
    Camera *fresh = Camera::cameraInContext(others.first()->managedObjectContext());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->clockErrorValue(), 120);

    // Redo gives the undone set-up back, to this project and to the next new one.
    activate(window);
    photoList()->setFocus(Qt::MouseFocusReason);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(camera->clockErrorValue(), 125);
    EXPECT_EQ(UserDefaults::standard()->integerForKey(QStringLiteral("cameraClockError")), 125);
    ZMNavigationSheetController::setAnimatesPushes(true);
}

// Ctrl+Z and Ctrl+Shift+Z in a committed field of the window, after a command, undo and redo the
// command as the Edit menu names it; what the field then shows is not written back. Before, in
// the inspector's time field the field's own undo put the text from before the typed time back,
// which Ctrl+S then wrote as a new "Set Date" while the command stayed done; in a list cell's
// editor the keys did nothing.
TEST_F(PendingEditTest, CtrlZInACommittedFieldOrListCellUndoesTheCommandAndWritesNothing)
{
    ZMFeatureWiring::install();
    ZMNavigationSheetController::setAnimatesPushes(false);
    ASSERT_NO_FATAL_FAILURE(open());
    Image *photo = photosOf(document).value(0);
    ASSERT_TRUE(photo);

    // The inspector: a time typed, Return (the focus stays), Photos > Ignore Time Zone, Keep.
    const QDateTime typed(QDate(2024, 6, 1), QTime(10, 5, 30), QTimeZone::utc());
    QLineEdit *time = typeInto(QStringLiteral("timestamp"), inspector()->dateFormatter()->stringFromDate(typed));
    ASSERT_TRUE(time);
    press(Qt::Key_Return);
    ASSERT_EQ(photo->timestamp(), typed);
    ASSERT_EQ(editMenuTexts().value(0), QStringLiteral("&Undo Set Date"));
    const QString typedText = time->text();
    // Photos > Ignore Time Zone; Keep, when it asks about the typed time.
    const auto question = [&]() -> QMessageBox * {
        for (QMessageBox *box : window->findChildren<QMessageBox *>(ZMTypedPhotoTimes::kQuestionName))
            if (box->isVisible())
                return box;
        return nullptr;
    };
    const auto ignoreTimeZone = [&] {
        menuItem("ignoreTimeZone")->trigger();
        ASSERT_TRUE(waitFor([&] { return question() || photo->overrideTimeZoneValue(); }));
        if (question())
            question()->findChild<QPushButton *>(QStringLiteral("keep"))->click();
        ASSERT_TRUE(waitFor([&] { return !question() && !shownDialog() && photo->overrideTimeZoneValue(); }));
        activate(window);
    };
    ASSERT_NO_FATAL_FAILURE(ignoreTimeZone());
    ASSERT_TRUE(photo->overrideTimeZoneValue());
    const QStringList afterCommand = editMenuTexts();
    ASSERT_NE(afterCommand.value(0), QStringLiteral("&Undo Set Date"));
    time->setFocus(Qt::OtherFocusReason);

    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(photo->overrideTimeZoneValue()) << "the command is undone";
    EXPECT_EQ(photo->timestamp(), typed);
    EXPECT_EQ(editMenuTexts().value(0), QStringLiteral("&Undo Set Date"));
    EXPECT_EQ(time->text(), typedText);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(photo->overrideTimeZoneValue()) << "and redone";
    EXPECT_EQ(editMenuTexts(), afterCommand);
    press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_FALSE(photo->overrideTimeZoneValue());
    // Ctrl+S and leaving the field write nothing: the command can still be redone.
    press(Qt::Key_S, Qt::ControlModifier);
    photoList()->setFocus(Qt::MouseFocusReason);
    settle();
    EXPECT_EQ(photo->timestamp(), typed);
    EXPECT_EQ(editMenuTexts().value(1), afterCommand.value(0).replace(QStringLiteral("&Undo"), QStringLiteral("&Redo")));

    // A cell of the photo list: renamed with Return, then the same command. Ctrl+Z and
    // Ctrl+Shift+Z in the cell's editor opened again take the command back and give it again.
    const int nameColumn = windowController->mainViewController()->imagesViewController()->columnForIdentifier(QStringLiteral("name"));
    const QModelIndex name = photoList()->model()->index(0, nameColumn);
    const auto openName = [&]() -> QLineEdit * {
        photoList()->setFocus(Qt::MouseFocusReason);
        photoList()->selectionModel()->setCurrentIndex(name, QItemSelectionModel::NoUpdate);
        press(Qt::Key_F2);
        return qobject_cast<QLineEdit *>(QApplication::focusWidget());
    };
    QLineEdit *cell = openName();
    ASSERT_TRUE(cell);
    QTest::keyClick(cell, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(cell, QStringLiteral("Harbour.jpg"));
    press(Qt::Key_Return);
    settle(); // the editor closes on the next turn
    ASSERT_EQ(photo->name(), QStringLiteral("Harbour.jpg"));
    ASSERT_NO_FATAL_FAILURE(ignoreTimeZone());
    ASSERT_EQ(editMenuTexts(), afterCommand);

    cell = openName();
    ASSERT_TRUE(cell);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(photo->overrideTimeZoneValue()) << "the command is undone";
    EXPECT_EQ(editMenuTexts().value(0), QStringLiteral("&Undo Rename"));
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(photo->overrideTimeZoneValue()) << "and redone";
    press(Qt::Key_Z, Qt::ControlModifier);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(photo->name(), QStringLiteral("P0.jpg")) << "the rename is undone too";
    ASSERT_EQ(QApplication::focusWidget(), cell);
    EXPECT_EQ(cell->text(), QStringLiteral("P0.jpg"));
    press(Qt::Key_Return);
    settle();
    EXPECT_EQ(photo->name(), QStringLiteral("P0.jpg"));
    EXPECT_EQ(editMenuTexts().value(1), QStringLiteral("&Redo Rename"));
    ZMNavigationSheetController::setAnimatesPushes(true);
}
