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

#include "ProjectWindowFixture.h"
#include "TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabWidget>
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
    const char *key;
    const char *typed;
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

bool isPlaceField(const QString &key)
{
    return !key.startsWith(QLatin1String("ambient"));
}

void expectStored(const QVariant &value, const NumberCase &c, const QVariant &before, const QString &note, const char *where)
{
    const std::string what = std::string(where) + " " + c.key + " \"" + c.typed + "\"";
    if (c.stored) {
        ASSERT_TRUE(value.isValid()) << what;
        EXPECT_NEAR(value.toDouble(), *c.stored, 1e-6) << what << ": " << note.toStdString();
        EXPECT_TRUE(note.isEmpty()) << what << ": " << note.toStdString();
    } else {
        EXPECT_EQ(value, before) << what;
        EXPECT_FALSE(note.isEmpty()) << what << " was refused without a note";
    }
}

class TypedNumbersTest : public ProjectWindowFixture
{
protected:
    // Types `text` over the field's text and leaves it with Return.
    static void type(QLineEdit *field, const QString &text)
    {
        // The note of an earlier field goes first.
        for (ZMFieldNote *note : field->window()->findChildren<ZMFieldNote *>())
            note->hide();
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        // Key by key; a character without a key of its own ("°", "−") comes as the text of a key
        // event, as a keyboard layout or an input method gives it.
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(field, c.toLatin1());
            } else {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(field, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(field, &release);
            }
        }
        QTest::keyClick(field, Qt::Key_Return);
        settle(5);
    }

    DefaultsScope units{{{"coordinateUnit", 0}, {"distanceUnit", 0}, {"speedUnit", 0}, {"temperatureUnit", 0}, {"pressureUnit", 0}}};
};

} // namespace

TEST_F(TypedNumbersTest, EachFormIsReadAsMeantOrRefusedWithANote)
{
    // The inspector.
    Image *photo = Image::insertInManagedObjectContext(document.managedObjectContext());
    photo->setName(QStringLiteral("IMG_1.jpg"));
    document.managedObjectContext()->processPendingChanges();
    controller->imagesArrayController()->setSelectedObjects(ManagedObjectList{photo});
    settle(20);
    QApplication::setActiveWindow(controller->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    for (const NumberCase &c : Cases) {
        const QString key = QLatin1String(c.key);
        photo->setValue(key, key == QLatin1String("longitude") ? 1.0 : 2.0);
        inspector->updateFields();
        const QVariant before = photo->value(key);
        QLineEdit *field = inspector->fieldForKey(key);
        ASSERT_TRUE(field) << c.key;
        inspector->tabView()->setCurrentWidget(field->parentWidget());
        type(field, QString::fromUtf8(c.typed));
        expectStored(photo->value(key), c, before, ZMFieldNote::shownNote(controller->window()), "inspector");
    }

    // The saved-places editor.
    UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString());
    ZMPlacesWindowController *places = ZMPlacesWindowController::sharedPlacesWindowController();
    ManagedObjectContext *placesContext = ZMPlacesManager::sharedPlacesManager()->managedObjectContext();
    places->showWindow();
    Place *place = placestest::addPlace(placesContext, QStringLiteral("Typed"), 0);
    for (const char *flag : {"coordinatesEnabled", "altitudeEnabled", "headingEnabled", "viewingDirectionOffsetEnabled", "speedEnabled",
                             "waterDepthEnabled"})
        place->setValue(QLatin1String(flag), true);
    ZMPlacesTreeController *tree = places->listViewController()->treeController();
    tree->reload();
    tree->vk_setSelectedObjects({place});
    placestest::spin();
    ZMPlacesDetailViewController *editor = places->detailViewController();
    QApplication::setActiveWindow(editor->window());
    for (const NumberCase &c : Cases) {
        const QString key = QLatin1String(c.key);
        if (!isPlaceField(key))
            continue;
        place->setValue(key, key == QLatin1String("longitude") ? 1.0 : 2.0);
        placestest::spin();
        const QVariant before = place->value(key);
        QLineEdit *field = editor->fieldForKey(key);
        ASSERT_TRUE(field) << c.key;
        type(field, QString::fromUtf8(c.typed));
        expectStored(place->value(key), c, before, ZMFieldNote::shownNote(editor->window()), "places");
    }
    placesContext->deleteObject(place);
    placesContext->processPendingChanges();
    places->window()->hide();
}
