// A text a field refused and left with Tab stays in its field, beside its note, to be corrected:
// Save, Close and Quit stop at it, focused or not, say why and put the focus there, and go on once
// the text reads or Escape gives it up. Before, only the focused field was asked: Save, Close and
// Quit went on after Tab with no word, and the typed text was lost. The photo list's refused cell
// let them go on too, focused as it was. Keys go through the windows as the user presses them;
// the commands are sent as the menus send them.
#include "TestSupport.h"

#include "app/ZMDocumentController.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorViewController.h"
#include "places/ZMPlacesDetailViewController.h"
#include "places/ZMPlacesListViewController.h"
#include "places/ZMPlacesManager.h"
#include "places/ZMPlacesTreeController.h"
#include "places/ZMPlacesWindowController.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/PlacesTestSupport.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMFieldInput.h"
#include "ui/ZMFieldNote.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
using Answer = ZMDocumentController::SaveChangesAnswer;
using zmtest::settle;
using zmtest::waitFor;

// Counts the application's quit requests and keeps them from ending the test run.
class QuitCatcher : public QObject
{
public:
    int quits = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
            ++quits;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

enum class Where { Inspector, ListCell, PlacesEditor };
enum class Command { Save, Close, Quit };

const char *nameOf(Where where)
{
    switch (where) {
    case Where::Inspector:
        return "inspector";
    case Where::ListCell:
        return "list cell";
    case Where::PlacesEditor:
        return "places editor";
    }
    return "";
}

const char *nameOf(Command command)
{
    switch (command) {
    case Command::Save:
        return "Save";
    case Command::Close:
        return "Close";
    case Command::Quit:
        return "Quit";
    }
    return "";
}

class RefusedTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        // The Quit command closes the projects of the shared controller.
        documents = ZMDocumentController::sharedDocumentController();
        previousPanels = documents->panels();
        ZMDocumentController::Panels panels;
        panels.savePath = [this](ZMDocument *, QWidget *) { return path; };
        panels.saveChanges = [this](ZMDocument *, QWidget *) {
            ++questions;
            return answer;
        };
        panels.confirmRevert = [](ZMDocument *, QWidget *) { return false; };
        panels.openPaths = [](QWidget *) { return QStringList(); };
        documents->setPanels(panels);
        ZMAppServices::setErrorPresenter([this](const Error &error, QWidget *) { errors << error; });
        QCoreApplication::instance()->installEventFilter(&quitCatcher);
    }
    void TearDown() override
    {
        QCoreApplication::instance()->removeEventFilter(&quitCatcher);
        if (placeField && zm_fieldRefusesInput(placeField)) {
            placeField->setFocus();
            QTest::keyClick(placeField, Qt::Key_Escape);
        }
        if (places)
            places->window()->hide();
        if (place) {
            ManagedObjectContext *context = ZMPlacesManager::sharedPlacesManager()->managedObjectContext();
            context->deleteObject(place);
            context->processPendingChanges();
        }
        answer = Answer::DontSave;
        documents->closeAllDocuments();
        documents->setPanels(previousPanels);
        settle();
        ZMAppServices::setErrorPresenter({});
    }

    static void activate(QWidget *w)
    {
        w->show();
        w->raise();
        QApplication::setActiveWindow(w);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }

    // A saved project of one photo in a shown, active window, the photo selected, with a change
    // not saved yet.
    void openProject(int number)
    {
        document = documents->openUntitledDocumentAndDisplay(true);
        ASSERT_TRUE(document);
        photo = Image::insertInManagedObjectContext(document->managedObjectContext());
        photo->setName(QStringLiteral("P.jpg"));
        photo->setTimestamp(QDateTime(QDate(2024, 6, 1), QTime(10, 0), QTimeZone::utc()));
        document->managedObjectContext()->processPendingChanges();
        path = dir.filePath(QStringLiteral("Trip%1.zmproj").arg(number));
        ASSERT_TRUE(documents->saveDocument(document)) << "first save";
        window = ZMDocumentController::windowOf(document);
        windowController = ZMDocumentController::windowControllerOf(document);
        ASSERT_TRUE(window && windowController);
        window->resize(1200, 800);
        ASSERT_NO_FATAL_FAILURE(activate(window));
        windowController->imagesArrayController()->setSelectionIndexes({0});
        settle();
        photo->setName(QStringLiteral("Edited.jpg"));
        document->managedObjectContext()->processPendingChanges();
        settle(5);
        savedAt = QFileInfo(path).lastModified();
        questions = 0;
        quitCatcher.quits = 0;
    }

    // The places window with one place selected.
    void openPlaces()
    {
        places = ZMPlacesWindowController::sharedPlacesWindowController();
        places->showWindow();
        ManagedObjectContext *context = ZMPlacesManager::sharedPlacesManager()->managedObjectContext();
        if (!place) {
            place = placestest::addPlace(context, QStringLiteral("Harbour"), 0);
            place->setValue(QStringLiteral("coordinatesEnabled"), true);
            place->setValue(QStringLiteral("latitude"), 5.0);
            place->setValue(QStringLiteral("longitude"), 6.0);
            ZMPlacesTreeController *tree = places->listViewController()->treeController();
            tree->reload();
            tree->vk_setSelectedObjects({place});
        }
        placestest::spin();
        placeField = places->detailViewController()->fieldForKey(QStringLiteral("latitude"));
        ASSERT_TRUE(placeField);
        ASSERT_NO_FATAL_FAILURE(activate(places->window()));
    }

    ZMImagesTableView *photoList() const { return windowController->mainViewController()->imagesViewController()->imagesTableView(); }
    QAction *menuItem(const char *name) const { return ZMMainMenu::menuOf(window)->action(QString::fromLatin1(name)); }
    static void hideNotes(QWidget *window)
    {
        for (ZMFieldNote *note : window->findChildren<ZMFieldNote *>())
            note->hide();
    }
    // Clicks into the field, types `text` over what it shows with the keys, and leaves with Tab.
    static void typeAndTab(QLineEdit *field, const QString &text)
    {
        QTest::mouseClick(field, Qt::LeftButton);
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Tab);
        settle(5);
    }

    // Leaves the refused text in `where`'s field with Tab and answers the field.
    QLineEdit *leaveRefusedText(Where where, const QString &text)
    {
        switch (where) {
        case Where::Inspector: {
            QLineEdit *field = windowController->mainViewController()->inspectorViewController()->fieldForKey(QStringLiteral("timestamp"));
            EXPECT_TRUE(field);
            if (field)
                typeAndTab(field, text);
            EXPECT_NE(QApplication::focusWidget(), field) << "Tab left the field";
            return field;
        }
        case Where::ListCell: {
            ZMImagesViewController *list = windowController->mainViewController()->imagesViewController();
            list->setColumnHidden(QStringLiteral("latitude"), false);
            ZMImagesTableView *table = photoList();
            table->setFocus(Qt::MouseFocusReason);
            table->setCurrentIndex(table->model()->index(0, list->columnForIdentifier(QStringLiteral("latitude"))));
            QTest::keyClick(table, Qt::Key_F2);
            auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            EXPECT_TRUE(editor) << "F2 opens the cell";
            if (!editor)
                return nullptr;
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, text);
            QTest::keyClick(editor, Qt::Key_Tab);
            settle(5);
            return editor;
        }
        case Where::PlacesEditor:
            typeAndTab(placeField, text);
            EXPECT_NE(QApplication::focusWidget(), placeField) << "Tab left the field";
            // Then back to the project window, whose menus send the commands.
            activate(window);
            return placeField;
        }
        return nullptr;
    }

    void run(Command command)
    {
        switch (command) {
        case Command::Save:
            menuItem("save")->trigger();
            break;
        case Command::Close:
            menuItem("close")->trigger();
            break;
        case Command::Quit:
            menuItem("quit")->trigger();
            break;
        }
        settle(5);
    }

    // Whether the command went through: saved, closed, or quit.
    bool wentOn(Command command) const
    {
        switch (command) {
        case Command::Save:
            return document && !documents->isDocumentEdited(document) && QFileInfo(path).lastModified() > savedAt;
        case Command::Close:
            return !window || !window->isVisible();
        case Command::Quit:
            return documents->documents().isEmpty();
        }
        return false;
    }

    QTemporaryDir dir;
    QString path;
    QDateTime savedAt;
    ZMDocumentController *documents = nullptr;
    ZMDocumentController::Panels previousPanels;
    QPointer<ZMDocument> document;
    Image *photo = nullptr;
    QPointer<QWidget> window;
    QPointer<ZMMainWindowController> windowController;
    ZMPlacesWindowController *places = nullptr;
    Place *place = nullptr;
    QPointer<QLineEdit> placeField;
    QuitCatcher quitCatcher;
    QList<Error> errors;
    Answer answer = Answer::DontSave;
    int questions = 0;
};

} // namespace

TEST_F(RefusedTextTest, SaveCloseAndQuitStopAtARefusedTextLeftWithTabAndGoOnOnceItReadsOrIsGivenUp)
{
    const struct
    {
        Where where;
        Command command;
        bool stops;         // the places editor keeps the saved places: the project's Save and Close go on
        bool correctsText;  // the text is corrected (else given up with Escape) before the command again
    } cases[] = {
        {Where::Inspector, Command::Save, true, true},      {Where::Inspector, Command::Close, true, false},
        {Where::Inspector, Command::Quit, true, false},     {Where::ListCell, Command::Save, true, true},
        {Where::ListCell, Command::Close, true, false},     {Where::ListCell, Command::Quit, true, false},
        {Where::PlacesEditor, Command::Save, false, false}, {Where::PlacesEditor, Command::Close, false, false},
        {Where::PlacesEditor, Command::Quit, true, false},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.where)) + ", " + nameOf(c.command));
        answer = Answer::DontSave;
        documents->closeAllDocuments();
        settle(5);
        ASSERT_NO_FATAL_FAILURE(openProject(++number));
        if (c.where == Where::PlacesEditor)
            ASSERT_NO_FATAL_FAILURE(openPlaces());
        // June has 30 days; a latitude is a number.
        const QString typed = c.where == Where::Inspector ? QStringLiteral("Jun 31, 2024 2:05:09 PM") : QStringLiteral("north");
        QPointer<QLineEdit> field = leaveRefusedText(c.where, typed);
        ASSERT_TRUE(field);
        // Another value of the same photo or place changes (a title typed next, say): the refused
        // text stays all the same. It used to go without a word.
        if (c.where == Where::Inspector)
            photo->setValue(QStringLiteral("label"), QStringLiteral("Harbour"));
        else if (c.where == Where::PlacesEditor)
            place->setValue(QStringLiteral("city"), QStringLiteral("Oslo"));
        document->managedObjectContext()->processPendingChanges();
        ZMPlacesManager::sharedPlacesManager()->managedObjectContext()->processPendingChanges();
        settle(5);
        ASSERT_EQ(field->text(), typed) << "the refused text stays in its field";
        ASSERT_TRUE(zm_fieldRefusesInput(field));
        QSignalSpy cellNotes(photoList(), &ZMTableView::errorPresented);
        hideNotes(field->window());

        answer = Answer::Save;
        run(c.command);
        if (!c.stops) {
            // The project went on; the places editor still holds the text, to be corrected.
            EXPECT_TRUE(wentOn(c.command));
            EXPECT_EQ(placeField->text(), typed);
            EXPECT_TRUE(zm_fieldRefusesInput(placeField));
            continue;
        }
        EXPECT_FALSE(wentOn(c.command));
        EXPECT_EQ(QFileInfo(path).lastModified(), savedAt) << "the file was written";
        EXPECT_TRUE(window && window->isVisible()) << "the window closed";
        EXPECT_EQ(documents->documents().size(), 1);
        EXPECT_EQ(questions, 0) << "asked about saving past the refused text";
        EXPECT_EQ(quitCatcher.quits, 0);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text(), typed);
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }))
            << "focus in " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        if (c.where == Where::ListCell)
            EXPECT_EQ(cellNotes.size(), 1) << "the cell said why";
        else
            EXPECT_FALSE(ZMFieldNote::shownNote(field).isEmpty()) << "no note";

        // Corrected, or given up with Escape: the same command goes on.
        if (c.correctsText) {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, c.where == Where::Inspector ? QStringLiteral("Jun 30, 2024 2:05:09 PM") : QStringLiteral("12.5"));
        } else {
            QTest::keyClick(field, Qt::Key_Escape);
            settle(5);
            if (field && c.where != Where::ListCell) {
                EXPECT_NE(field->text(), typed) << "Escape gave the text up";
                // Before, the note about the text given up stayed over the next command's dialog.
                EXPECT_TRUE(ZMFieldNote::shownNote(field).isEmpty()) << "the note outlived the text";
            }
        }
        if (c.where == Where::PlacesEditor)
            activate(window);
        answer = Answer::DontSave;
        run(c.command);
        EXPECT_TRUE(wentOn(c.command)) << "quits " << quitCatcher.quits << ", projects " << documents->documents().size() << ", questions "
                                       << questions;
        if (c.correctsText && c.where == Where::Inspector)
            EXPECT_EQ(photo->timestamp().date(), QDate(2024, 6, 30)) << "the corrected date was not written";
        if (c.correctsText && c.where == Where::ListCell)
            EXPECT_DOUBLE_EQ(photo->latitude().toDouble(), 12.5) << "the corrected latitude was not written";
        EXPECT_TRUE(errors.isEmpty());
    }
}

// Closing the places window stops at its refused text as quitting does; Escape lets it close.
TEST_F(RefusedTextTest, ThePlacesWindowStaysOpenWhileItsFieldHoldsARefusedText)
{
    ASSERT_NO_FATAL_FAILURE(openPlaces());
    typeAndTab(placeField, QStringLiteral("north"));
    hideNotes(places->window());
    EXPECT_FALSE(places->window()->close());
    EXPECT_TRUE(places->window()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), placeField.data());
    EXPECT_EQ(placeField->text(), QStringLiteral("north"));
    EXPECT_FALSE(ZMFieldNote::shownNote(placeField).isEmpty());

    QTest::keyClick(placeField, Qt::Key_Escape);
    EXPECT_FALSE(zm_fieldRefusesInput(placeField));
    EXPECT_TRUE(places->window()->close());
    EXPECT_DOUBLE_EQ(place->value(QStringLiteral("latitude")).toDouble(), 5.0);
}
