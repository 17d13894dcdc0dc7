// Every field of the inspector and of the saved-places editor that reads a number a person types:
// each form is read as the person means it, or refused with a note that leaves the value alone.
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/ZMDocument.h"
#include "photos/ZMInspectorViewController.h"
#include "places/ZMPlacesDetailViewController.h"
#include "places/ZMPlacesManager.h"
#include "places/ZMPlacesTreeController.h"
#include "places/ZMPlacesListViewController.h"
#include "places/ZMPlacesWindowController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/support/PlacesTestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMFieldNote.h"
#include "photos/ZMImagesViewController.h"
#include "ui/ZMTableView.h"
#include "util/Formatter.h"

#include "TypedNumberCases.h"

#include "ProjectWindowFixture.h"
#include "TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

using namespace zmsheettest;

namespace {

// A typed text and the value stored in metric units; none: refused with a note.
struct NumberCase
{
    // Names the model attribute and the field alike: the test passes it to value(), setValue() and
    // fieldForKey().
    const char *key;
    // Read with fromUtf8(), so that the degree sign and the minus sign U+2212 arrive intact.
    const char *typed;
    // Compared with a tolerance of 1e-6. For example, 47° 30' 36" is 47 + 30/60 + 36/3600 = 47.51,
    // and 100 ft is 100 × 0.3048 = 30.48.
    std::optional<double> stored;
};

// Fields of both windows; the places editor has no weather fields.
const NumberCase Cases[] = {
    {"latitude", "47.5", 47.5},
    {"latitude", " -33.8688 ", -33.8688},
    {"latitude", "47\u00b030'", 47.5},
    {"latitude", "47\u00b0 30' 36\"", 47.51},
    {"latitude", "47.5 S", -47.5},
    {"latitude", "S 47.5", -47.5},
    {"latitude", "\u221233.5", -33.5},
    {"latitude", "91", std::nullopt},
    {"latitude", "north", std::nullopt},
    {"latitude", "47.5.1", std::nullopt},
    {"longitude", "8.25 W", -8.25},
    {"longitude", "-180", -180.0},
    {"longitude", "180.5", std::nullopt},
    {"altitude", "1,234.5", 1234.5},
    {"altitude", "12.5 m", 12.5},
    {"altitude", "-5", -5.0},
    {"altitude", "100 ft", 30.48},
    {"altitude", "12..5", std::nullopt},
    {"altitude", "high", std::nullopt},
    {"waterDepth", "3.5", 3.5},
    {"heading", "270", 270.0},
    {"heading", "270\u00b0", 270.0},
    {"heading", "east", std::nullopt},
    {"viewingDirectionOffset", "-15", 345.0}, // the same direction, stored within 0 to 360
    {"speed", "x", std::nullopt},
    {"ambientTemperature", "21.5", 21.5},
    {"ambientTemperature", "warm", std::nullopt},
    {"ambientHumidity", "55", 55.0},
    {"ambientPressure", "1013.25", 1013.25},
    {"ambientPressure", "low", std::nullopt},
};

// Goes by the prefix alone. A new weather key has to start with "ambient" too, or the places tests
// would ask the editor for a field it does not have and stop there.
bool isPlaceField(const QString &key)
{
    return !key.startsWith(QLatin1String("ambient"));
}

// Checks one case after its text went in. An accepted number must be in the model with no note
// showing; a refused one must leave `before` in place and show a note. The ASSERT ends only this
// helper, so the caller's loop goes on to the next case.
void expectStored(const QVariant &value, const NumberCase &c, const QVariant &before, const QString &note, const char *where)
{
    // Identifies the case in each failure message, for example: inspector latitude "91".
    const std::string what = std::string(where) + " " + c.key + " \"" + c.typed + "\"";
    if (c.stored) {
        ASSERT_TRUE(value.isValid()) << what;
        EXPECT_NEAR(value.toDouble(), *c.stored, 1e-6) << what << ": " << note.toStdString();
        EXPECT_TRUE(note.isEmpty()) << what << ": " << note.toStdString();
    } else {
        // Compares with the earlier value itself, so both a cleared value and a partly read number
        // fail, such as 47.5 taken from "47.5.1".
        EXPECT_EQ(value, before) << what;
        EXPECT_FALSE(note.isEmpty()) << what << " was refused without a note";
    }
}

// Adds to the project window what these tests share: typing into a field, opening the places
// editor and fixed display units.
class TypedNumbersTest : public ProjectWindowFixture
{
protected:
    // Types `text` over the field's text and leaves it with Return.
    static void type(QLineEdit *field, const QString &text)
    {
        // The note of an earlier field goes first.
        for (ZMFieldNote *note : field->window()->findChildren<ZMFieldNote *>())
            note->hide();
        // The last argument is the paste flag that the table tests vary; here the text is always
        // typed.
        zmtest::enterText(field, text, false);
        QTest::keyClick(field, Qt::Key_Return);
        // Lets the events that follow Return run before the caller reads the value and the note.
        settle(5);
    }

    // The saved-places window with a new place selected whose number fields are all on; the
    // editor of its values, active.
    static ZMPlacesDetailViewController *openPlacesEditor(ZMPlacesWindowController **places, ManagedObjectContext **context,
                                                          Place **place)
    {
        UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString());
        *places = ZMPlacesWindowController::sharedPlacesWindowController();
        *context = ZMPlacesManager::sharedPlacesManager()->managedObjectContext();
        (*places)->showWindow();
        *place = placestest::addPlace(*context, QStringLiteral("Typed"), 0);
        // Latitude and longitude share one flag, so six flags switch on the seven number fields of
        // a place.
        for (const char *flag : {"coordinatesEnabled", "altitudeEnabled", "headingEnabled", "viewingDirectionOffsetEnabled",
                                 "speedEnabled", "waterDepthEnabled"})
            (*place)->setValue(QLatin1String(flag), true);
        ZMPlacesTreeController *tree = (*places)->listViewController()->treeController();
        // The place was added straight to the context, so the tree is reloaded before the
        // selection names it.
        tree->reload();
        tree->vk_setSelectedObjects({*place});
        placestest::spin();
        ZMPlacesDetailViewController *editor = (*places)->detailViewController();
        // In Qt a widget holds the keyboard focus only within the active window, and the tests
        // leave these fields with Return or Tab.
        QApplication::setActiveWindow(editor->window());
        return editor;
    }

    // A member, so that it covers the whole test. The expected values rest on these units: a
    // number without a unit word is stored as typed, which another unit here would change.
    DefaultsScope units{{{"coordinateUnit", 0}, {"distanceUnit", 0}, {"speedUnit", 0}, {"temperatureUnit", 0}, {"pressureUnit", 0}}};
};

} // namespace

// Runs the fixed cases through the inspector and then, without the weather keys, through the
// places editor. Each case starts from a known value, is left with Return, and is judged by the
// model and by the note in that window.
TEST_F(TypedNumbersTest, EachFormIsReadAsMeantOrRefusedWithANote)
{
    // The inspector.
    Image *photo = Image::insertInManagedObjectContext(document.managedObjectContext());
    photo->setName(QStringLiteral("IMG_1.jpg"));
    // The insertion is processed before the photo is selected, so that the list can hold it when
    // the selection names it.
    document.managedObjectContext()->processPendingChanges();
    controller->imagesArrayController()->setSelectedObjects(ManagedObjectList{photo});
    settle(20);
    QApplication::setActiveWindow(controller->window());
    // Activation may come later than the call that asks for it, so the test waits, and stops if
    // the window never becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    for (const NumberCase &c : Cases) {
        const QString key = QLatin1String(c.key);
        // Longitude starts at 1 and the other keys at 2. No case expects its own starting value,
        // so an accepted text has to change the model to pass.
        photo->setValue(key, key == QLatin1String("longitude") ? 1.0 : 2.0);
        // The value was set behind the inspector's back, so its fields are refreshed before
        // anything is typed.
        inspector->updateFields();
        const QVariant before = photo->value(key);
        QLineEdit *field = inspector->fieldForKey(key);
        ASSERT_TRUE(field) << c.key;
        // A field on a hidden tab cannot take the focus. setCurrentWidget() accepts only a page of
        // the tab view, so this relies on each field being a direct child of its page.
        inspector->tabView()->setCurrentWidget(field->parentWidget());
        type(field, QString::fromUtf8(c.typed));
        // Reads the model, not the field: text that merely looks right on screen does not pass.
        expectStored(photo->value(key), c, before, ZMFieldNote::shownNote(controller->window()), "inspector");
    }

    // The saved-places editor.
    ZMPlacesWindowController *places = nullptr;
    ManagedObjectContext *placesContext = nullptr;
    Place *place = nullptr;
    // Fills in all three pointers. The place lives in placesContext, through which it is deleted
    // at the end.
    ZMPlacesDetailViewController *editor = openPlacesEditor(&places, &placesContext, &place);
    for (const NumberCase &c : Cases) {
        const QString key = QLatin1String(c.key);
        if (!isPlaceField(key))
            continue;
        place->setValue(key, key == QLatin1String("longitude") ? 1.0 : 2.0);
        // Stands where the inspector's part calls updateFields(): the editor gets its chance to
        // follow the model before the typing starts.
        placestest::spin();
        const QVariant before = place->value(key);
        QLineEdit *field = editor->fieldForKey(key);
        ASSERT_TRUE(field) << c.key;
        type(field, QString::fromUtf8(c.typed));
        expectStored(place->value(key), c, before, ZMFieldNote::shownNote(editor->window()), "places");
    }
    // The places window and its context are shared across the process, so the place is deleted and
    // the window hidden; otherwise a later test would find them there.
    placesContext->deleteObject(place);
    placesContext->processPendingChanges();
    places->window()->hide();
}

namespace {

// What a field of the inspector, the list or the places editor stores from a row of the table of
// typed numbers (display units metric: stored as typed), or none when it refuses the text.
std::optional<double> expectedNumber(const QString &key, const zmtest::TypedNumber &c)
{
    // A row without a meaning is a refusal in every field whatever its kind, so this comes first.
    // It also makes reading *c.meant below valid.
    if (!c.meant)
        return std::nullopt;
    // A text with a unit word has a meaning only in the field its row names; for any other key the
    // answer is a refusal.
    if (c.kind == zmtest::TypedNumber::Unit)
        return key == QLatin1String(c.key) ? c.meant : std::nullopt;
    // appliesTo() leaves out these remaining kinds as well, so they are not run against the
    // fields.
    if (c.kind != zmtest::TypedNumber::Number)
        return std::nullopt;
    const double v = *c.meant;
    // fmod() keeps the sign, so 360 is added and the remainder taken again: -15 gives -15, then
    // 345, and stays 345; 370 gives 10, then 370, then 10. A full 360 becomes 0.
    if (key == QLatin1String("heading") || key == QLatin1String("viewingDirectionOffset"))
        return std::fmod(std::fmod(v, 360) + 360, 360); // the same direction within 0 to 360
    // The bounds themselves are accepted: a latitude of 90 or -90 and a humidity of 0 or 100 are
    // stored.
    if ((key == QLatin1String("latitude") && std::abs(v) > 90) || (key == QLatin1String("ambientHumidity") && (v < 0 || v > 100)))
        return std::nullopt;
    return v;
}

// Each key is at once a model attribute, an inspector field and a column of the photo list, so a
// new entry has to exist as all three.
const char *const kNumberKeys[] = {"latitude", "longitude", "altitude", "waterDepth", "heading", "viewingDirectionOffset",
                                   "speed", "ambientTemperature", "ambientHumidity", "ambientPressure"};

// Whether the row is run against the field: unit words only against their own field.
bool appliesTo(const zmtest::TypedNumber &c, const QString &key)
{
    // The same condition as in expectedNumber(), and the two have to change together. A unit row
    // runs against one key, a plain number against all ten.
    if (c.kind == zmtest::TypedNumber::Unit)
        return key == QLatin1String(c.key);
    return c.kind == zmtest::TypedNumber::Number;
}

// `field`, when given, is the field typed into: a refused text stays in it, to be corrected.
void expectRead(const QVariant &value, const std::optional<double> &expected, const QVariant &before, const QString &note,
                const std::string &what, const QLineEdit *field = nullptr, const QString &typed = {})
{
    if (expected) {
        // Leaves only this helper when it fails; the loops of the caller carry on with the next
        // row.
        ASSERT_TRUE(value.isValid()) << what << ": " << note.toStdString();
        EXPECT_NEAR(value.toDouble(), *expected, 1e-6) << what;
        EXPECT_TRUE(note.isEmpty()) << what << ": " << note.toStdString();
    } else {
        // The value stays: a word used to clear it.
        EXPECT_EQ(value, before) << what;
        EXPECT_FALSE(note.isEmpty()) << what << " was refused without a note";
        // The list test passes no field, so this comparison serves the inspector and the places
        // editor.
        if (field)
            EXPECT_EQ(field->text(), typed) << what << ": the text typed was replaced";
    }
}

} // namespace

// The one table of typed and pasted numbers, in US and British English and German, through real
// key events against every number field of the inspector, the photo list's cells and the saved
// places editor. Before, "123,5" was 123° in Direction, "25,5 °C" 25 °C, "432.123" in German
// 432,123 m, and "ft", "max", "Müll" or "mehr" cleared the altitude without a word.
TEST_F(TypedNumbersTest, TheTableOfTypedNumbersIsReadAsMeantInEveryField)
{
    Image *photo = Image::insertInManagedObjectContext(document.managedObjectContext());
    photo->setName(QStringLiteral("IMG_1.jpg"));
    document.managedObjectContext()->processPendingChanges();
    controller->imagesArrayController()->setSelectedObjects(ManagedObjectList{photo});
    settle(20);
    QApplication::setActiveWindow(controller->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    ZMImagesViewController *list = controller->mainViewController()->imagesViewController();
    ASSERT_TRUE(list);
    // The cells are opened with F2 further down, so every number column has to be on screen.
    for (const char *key : kNumberKeys)
        list->setColumnHidden(QLatin1String(key), false);
    ZMTableView *table = list->tableView();
    ASSERT_TRUE(table);
    // The list reports a refusal through this signal instead of a ZMFieldNote, so the spy is in
    // place before the first cell is edited.
    QSignalSpy listNotes(table, &ZMTableView::errorPresented);

    // A default-constructed QLocale is the current default. It is kept because setDefault() below
    // changes it for the whole process.
    const QLocale previous;
    for (const char *localeName : {"en_US", "en_GB", "de_DE"}) {
        QLocale::setDefault(QLocale(QLatin1String(localeName)));
        // The fields take the locale's formatters with the next unit change.
        UserDefaults::standard()->setValue(QStringLiteral("distanceUnit"), 1);
        // Back to the value that `units` set. Writing 0 alone would change nothing, so the fields
        // would keep the formatters of the locale before.
        UserDefaults::standard()->setValue(QStringLiteral("distanceUnit"), 0);
        for (const zmtest::TypedNumber &c : zmtest::kTypedNumbers) {
            // Each row runs under its own locale only, since the same text can mean another number
            // elsewhere: the comma is the decimal sign in German but groups thousands in English.
            if (QLatin1String(c.locale) != QLatin1String(localeName))
                continue;
            for (const char *k : kNumberKeys) {
                const QString key = QLatin1String(k);
                if (!appliesTo(c, key))
                    continue;
                const std::optional<double> expected = expectedNumber(key, c);
                // Typing and pasting must lead to the same result, so the expectation is worked
                // out once for both.
                for (const bool paste : {false, true}) {
                    const std::string what = std::string(c.locale) + " " + k + " \"" + c.typed + (paste ? "\" pasted" : "\" typed");
                    // The inspector: left with Return.
                    photo->setValue(key, 7.0);
                    inspector->updateFields();
                    QLineEdit *field = inspector->fieldForKey(key);
                    ASSERT_TRUE(field) << k;
                    inspector->tabView()->setCurrentWidget(field->parentWidget());
                    // Without this, shownNote() could find the note of the previous row, and a
                    // refusal that shows none would pass.
                    for (ZMFieldNote *note : controller->window()->findChildren<ZMFieldNote *>())
                        note->hide();
                    zmtest::enterText(field, c.text(), paste);
                    QTest::keyClick(field, Qt::Key_Return);
                    settle(5);
                    // The 7.0 is the value stored above. It is within the range of every one of
                    // these fields, and after a refusal the model must still hold it.
                    expectRead(photo->value(key), expected, 7.0, ZMFieldNote::shownNote(controller->window()), "inspector " + what,
                               field, c.text());

                    // The photo list's cell: F2, the text, Return.
                    photo->setValue(key, 7.0);
                    // Takes the list back to 7.0 before the cell opens, so that it does not start
                    // from what the inspector's run stored.
                    document.managedObjectContext()->processPendingChanges();
                    const int column = list->columnForIdentifier(key);
                    // Row 0 has to be the photo, the only one this test inserts.
                    const QModelIndex index = table->model()->index(0, column);
                    ASSERT_TRUE(index.isValid()) << k;
                    table->setFocus();
                    table->setCurrentIndex(index);
                    QTest::keyClick(table, Qt::Key_F2);
                    // The view creates the cell's editor on F2, and the test reaches it only
                    // through the focus. If editing did not start, the cast gives null and the
                    // test stops here.
                    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
                    ASSERT_TRUE(editor) << what;
                    // The spy keeps the notes of all earlier rows, so only a larger count means
                    // that this row brought one of its own. Otherwise the text stays empty, which
                    // expectRead() takes as no note.
                    const qsizetype notesBefore = listNotes.size();
                    zmtest::enterText(editor, c.text(), paste);
                    QTest::keyClick(editor, Qt::Key_Return);
                    settle(5);
                    const QString listNote = listNotes.size() > notesBefore ? listNotes.last().at(0).value<Error>().message() : QString();
                    expectRead(photo->value(key), expected, 7.0, listNote, "list " + what);
                    // After an accepted text the view may already have deleted the editor, so the
                    // pointer is only compared until the focus proves that the editor is still
                    // there.
                    if (QApplication::focusWidget() == editor)
                        QTest::keyClick(editor, Qt::Key_Escape); // the refused cell stays open until given up
                    settle(2);
                }
            }
        }
    }
    // The locale goes back first and the unit is switched afterwards, so that the fields take up
    // the formatters of the restored locale.
    QLocale::setDefault(previous);
    UserDefaults::standard()->setValue(QStringLiteral("distanceUnit"), 1);
    UserDefaults::standard()->setValue(QStringLiteral("distanceUnit"), 0);
}

// Runs the same table, typed and pasted, against the editor in the shared places window. Its
// fields are left with Tab, where the fixed cases above use Return.
TEST_F(TypedNumbersTest, TheTableOfTypedNumbersIsReadAsMeantInThePlacesEditor)
{
    ZMPlacesWindowController *places = nullptr;
    ManagedObjectContext *placesContext = nullptr;
    Place *place = nullptr;
    ZMPlacesDetailViewController *editor = openPlacesEditor(&places, &placesContext, &place);
    const QLocale previous;
    for (const char *localeName : {"en_US", "en_GB", "de_DE"}) {
        QLocale::setDefault(QLocale(QLatin1String(localeName)));
        UserDefaults::standard()->setValue(QStringLiteral("distanceUnit"), 1);
        UserDefaults::standard()->setValue(QStringLiteral("distanceUnit"), 0);
        for (const zmtest::TypedNumber &c : zmtest::kTypedNumbers) {
            if (QLatin1String(c.locale) != QLatin1String(localeName))
                continue;
            for (const char *k : kNumberKeys) {
                const QString key = QLatin1String(k);
                // Skipping the weather keys leaves seven of the ten.
                if (!isPlaceField(key) || !appliesTo(c, key))
                    continue;
                for (const bool paste : {false, true}) {
                    const std::string what = std::string(c.locale) + " " + k + " \"" + c.typed + (paste ? "\" pasted" : "\" typed");
                    place->setValue(key, 7.0);
                    placestest::spin();
                    QLineEdit *field = editor->fieldForKey(key);
                    ASSERT_TRUE(field) << k;
                    for (ZMFieldNote *note : editor->window()->findChildren<ZMFieldNote *>())
                        note->hide();
                    zmtest::enterText(field, c.text(), paste);
                    // Tab moves the focus on, so a refused text has to stay in the field even
                    // after the field was left.
                    QTest::keyClick(field, Qt::Key_Tab);
                    placestest::spin();
                    expectRead(place->value(key), expectedNumber(key, c), 7.0, ZMFieldNote::shownNote(editor->window()), "places " + what,
                               field, c.text());
                }
            }
        }
    }
    QLocale::setDefault(previous);
    // The place goes before the window is hidden, since the next caller of openPlacesEditor() gets
    // the same window and context.
    placesContext->deleteObject(place);
    placesContext->processPendingChanges();
    places->window()->hide();
}
