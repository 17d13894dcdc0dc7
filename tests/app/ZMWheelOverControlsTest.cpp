// The mouse wheel over every pop-up, spin box, date field and slider of every window and sheet
// the project window opens (and the preferences, feedback and camera windows): turned with the
// pointer resting on a control, several notches down and up, it changes no value in the window
// and scrolls the page or list around the control when that can scroll, whether the control
// lacks the focus or has just been chosen or clicked into with the mouse. Before, the wheel
// turned to scroll Save to Files down to Title and Keywords changed its "Time Zone" pop-up from
// Europe/Zurich to GMT, and the next write stored 07:48:54Z where 09:48:54+02:00 stood; and once
// that was mended, a pop-up chosen with the mouse (which gives it the focus) still took the
// wheel: GMT chosen in "Time Zone" became Europe/Zurich, Export KML's "Altitude" went from
// "Clamp to ground" to "Absolute". Only the photo grid's thumbnail size, a slider that sets a
// view and no value, moves by the wheel.
#include "FakeCameraDevice.h"
#include "NeverAskingPanels.h"
#include "TestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "tests/model/ModelFixture.h"
#include "WheelTurning.h"

#include "app/VKFeedbackClient.h"
#include "app/ZMDocumentController.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMPreferencesTabViewController.h"
#include "app/ZMPreferencesWindow.h"
#include "app/ZMPreferencesWindowController.h"
#include "media/ZMImageCaptureWindowController.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesViewController.h"
#include "platform/DeviceAutolaunch.h"
#include "platform/DeviceBrowser.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetViewController.h"
#include "ui/ZMUserDefaults.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

#include <functional>
#include <memory>

namespace {

using zmtest::settle;
using zmtest::waitFor;

const QDateTime kNoon(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc());

class WheelOverControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMFeatureWiring::install();
        ZMNavigationSheetController::setAnimatesPushes(false);
        ZMMainWindowController::installAsDocumentWindowFactory();
        ZMAppServices::setErrorPresenter([](const Error &, QWidget *) {});
        documents = std::make_unique<ZMDocumentController>();
        documents->setPanels(zmtest::neverAskingPanels());
        openProject();
    }
    void TearDown() override
    {
        closeDialogs();
        documents->closeAllDocuments();
        documents.reset();
        settle();
        ZMAppServices::setErrorPresenter({});
        ZMNavigationSheetController::setAnimatesPushes(true);
    }

    // A project of three photos with times and positions on a sample file, and a track log under
    // them, in a shown, active window 1200 x 800.
    void openProject()
    {
        document = documents->openUntitledDocumentAndDisplay(true);
        ASSERT_TRUE(document);
        ManagedObjectContext *context = document->managedObjectContext();
        for (int i = 0; i < 3; ++i) {
            Image *image = Image::insertInManagedObjectContext(context);
            image->setName(QStringLiteral("P%1.jpg").arg(i));
            image->setMasterPath(zmtest::testDataPath(QStringLiteral("photos/Canon.jpg")));
            image->setTimestamp(kNoon.addSecs(60 * i));
            image->setLatitude(47.37 + i * 0.001);
            image->setLongitude(8.54);
        }
        QVariantList points;
        for (int m = -10; m <= 10; ++m)
            points.append(QVariantMap{{"timestamp", kNoon.addSecs(60 * m)}, {"latitude", 47.37 + m * 0.001}, {"longitude", 8.54}});
        const QVariantMap segment{{"beginDate", kNoon.addSecs(-600)}, {"endDate", kNoon.addSecs(600)}, {"points", points}};
        TrackLog::trackLogFromProperties({{"beginDate", kNoon.addSecs(-600)}, {"endDate", kNoon.addSecs(600)}, {"segments", QVariantList{segment}}},
                                         context);
        context->processPendingChanges();
        window = ZMDocumentController::windowOf(document);
        windowController = ZMDocumentController::windowControllerOf(document);
        ASSERT_TRUE(window && windowController);
        window->resize(1200, 800);
        activate(window);
        windowController->imagesArrayController()->setSelectionIndexes({0, 1, 2});
        settle(200);
        // A project with photos and a track log offers its geocoding set-up as its window opens;
        // left open, the rows would find two sheets and check the one the toolkit lists last.
        closeDialogs();
    }

    static void activate(QWidget *w)
    {
        w->show();
        QApplication::setActiveWindow(w);
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    }
    static QDialog *shownDialog() { return zmsheettest::shownDialog(); }
    static void closeDialogs()
    {
        // As a user presses Escape until the window is free: a page pushed over another (the
        // advanced track-geocoding settings) goes back to it first.
        for (int presses = 0; presses < 3 && shownDialog(); ++presses) {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                    dialog->reject();
            waitFor([] { return !shownDialog(); });
        }
        // A sheet whose Cancel is not offered now stays on Escape: it is ended as a test ends it.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                if (ZMSheetController *sheet = ZMSheetController::controllerForWindow(dialog))
                    sheet->dismissSheetWithReturnCode(ZMSheetController::Cancel);
        waitFor([] { return !shownDialog(); });
        settle();
    }

    // Chooses the project window's menu command `name` and returns the sheet it shows.
    QDialog *openSheet(const char *name)
    {
        QAction *item = ZMMainMenu::menuOf(window)->action(QString::fromLatin1(name));
        EXPECT_TRUE(item && ZMMainMenu::menuOf(window)->validate(item)) << name << " is not enabled";
        if (!item)
            return nullptr;
        item->trigger();
        QPointer<QDialog> sheet;
        EXPECT_TRUE(waitFor([&] { return !(sheet = shownDialog()).isNull(); })) << name << " showed no sheet";
        if (sheet) {
            activate(sheet);
            settle(100);
        }
        return sheet;
    }

    // Opens the sheet of `command`, clicks its button `pushButton` (a page it pushes) when one is
    // named, waits until it shows `controls` wheel-taking controls (a page may load first), checks
    // it and closes it.
    int sheet(const char *command, const std::function<int(QWidget *)> &check, int controls, const char *pushButton = nullptr)
    {
        QDialog *dialog = openSheet(command);
        if (!dialog)
            return 0;
        if (pushButton) {
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->isVisible() && button->text() == QString::fromUtf8(pushButton))
                    button->click();
            settle(200);
        }
        waitFor([&] { return zmtest::wheelControls(dialog).size() >= controls; });
        const int found = check(dialog);
        closeDialogs();
        return found;
    }

    // Save to Files lists the properties the program starts with: "Time Zone" under the date,
    // Title and Keywords further down.
    // The thumbnail size the grid's slider sets is kept in the defaults.
    DefaultsScope defaults{{{"eeProperties7", ZMUserDefaults::factoryDefaults().value(QStringLiteral("eeProperties7"))},
                            {"imagesCollectionZoomValue", QVariant()}}};
    std::unique_ptr<ZMDocumentController> documents;
    ZMDocument *document = nullptr;
    QWidget *window = nullptr;
    ZMMainWindowController *windowController = nullptr;
};

// The values of all wheel-taking controls of `window`, one line each.
std::string valuesIn(QWidget *window)
{
    QStringList values;
    for (QWidget *control : zmtest::wheelControls(window))
        values << zmtest::controlName(control) + QStringLiteral(": ") + zmtest::controlValue(control);
    return values.join(QLatin1Char('\n')).toStdString();
}

// The sliders that set only a view, by object name: the wheel moves them.
const QStringList kViewSliders = {QStringLiteral("gridZoomSlider")};

// Turns the wheel over `control` of `window`, three notches down and three up: no value of the
// window changes, the areas around the control scroll where they can, and the focus stays where
// it was.
void turnWheelOver(QWidget *window, QWidget *control)
{
    const std::string values = valuesIn(window);
    const bool focused = zmtest::hasFocusIn(control);
    const QPoint point = zmtest::middleInWindow(control);
    const QList<QAbstractScrollArea *> areas = zmtest::enclosingScrollAreas(control);
    for (int notches : {-3, 3}) {
        const QList<int> before = zmtest::scrollPositions(areas);
        bool canScroll = false;
        for (const QAbstractScrollArea *area : areas) {
            const QScrollBar *bar = area->verticalScrollBar();
            canScroll = canScroll || (notches < 0 ? bar->value() < bar->maximum() : bar->value() > bar->minimum());
        }
        zmtest::turnWheel(window, point, notches);
        EXPECT_EQ(valuesIn(window), values) << (notches < 0 ? "down" : "up");
        EXPECT_EQ(zmtest::hasFocusIn(control), focused) << (focused ? "the wheel took the focus away" : "the wheel gave it the focus");
        const QList<int> after = zmtest::scrollPositions(areas);
        bool scrolled = false;
        for (int i = 0; i < after.size(); ++i)
            scrolled = scrolled || (notches < 0 ? after[i] > before[i] : after[i] < before[i]);
        EXPECT_EQ(scrolled, canScroll) << (notches < 0 ? "down" : "up") << ": the page around did not scroll as it could";
    }
}

// A slider that sets only a view takes the wheel, without the focus and after a click on its
// knob: a notch moves it, a notch the other way puts it back.
void checkViewSlider(QWidget *window, QAbstractSlider *slider)
{
    for (bool clicked : {false, true}) {
        SCOPED_TRACE(clicked ? "clicked" : "without the focus");
        zmtest::scrollIntoView(slider);
        if (clicked)
            ASSERT_TRUE(zmtest::clickToFocus(slider)) << "a click gave it no focus";
        const int value = slider->value();
        const int notch = value > slider->minimum() ? -1 : 1;
        zmtest::turnWheel(window, zmtest::middleInWindow(slider), notch);
        EXPECT_NE(slider->value(), value) << "it did not take the wheel";
        zmtest::turnWheel(window, zmtest::middleInWindow(slider), -notch);
        EXPECT_EQ(slider->value(), value);
    }
    slider->clearFocus();
}

// Turns the wheel over `control` of `window`, first without the focus, then right after a click
// into it (a pop-up's own item chosen again from its list, a field clicked in its text), which
// gives it the focus as it does a person: neither time does a value of the window change, and the
// areas around the control scroll where they can. A slider that sets only a view takes it.
void checkControl(QWidget *window, QWidget *control, const std::string &where)
{
    const std::string name = where + ": " + zmtest::controlName(control).toStdString();
    SCOPED_TRACE(name);
    if (kViewSliders.contains(control->objectName())) {
        checkViewSlider(window, qobject_cast<QAbstractSlider *>(control));
        return;
    }
    zmtest::scrollIntoView(control);
    if (zmtest::hasFocusIn(control))
        control->clearFocus();
    {
        SCOPED_TRACE("without the focus");
        turnWheelOver(window, control);
    }

    if (!control->isEnabled() || control->focusPolicy() == Qt::NoFocus)
        return;
    SCOPED_TRACE("after a click into it");
    QPointer<QWidget> alive(control);
    zmtest::scrollIntoView(control);
    // The click chooses the control's own value again: the sheet may answer the choice (a
    // clock shown to the second is read anew), but the control keeps its value.
    const std::string value = zmtest::controlValue(control).toStdString();
    ASSERT_TRUE(zmtest::clickToFocus(control)) << "a click gave it no focus";
    ASSERT_TRUE(alive) << "choosing its own item again replaced it";
    EXPECT_EQ(zmtest::controlValue(control).toStdString(), value) << "the click itself changed its value";
    turnWheelOver(window, control);
    control->clearFocus();
}

// Checks every wheel-taking control shown in `root`'s window; how many there were.
int checkControls(QWidget *root, const std::string &where)
{
    QWidget *window = root->window();
    QList<QPointer<QWidget>> controls;
    for (QWidget *control : zmtest::wheelControls(root))
        controls.append(control);
    for (const QPointer<QWidget> &control : controls)
        if (control && control->isVisible())
            checkControl(window, control, where);
    return int(controls.size());
}

struct WindowRow
{
    const char *name;
    // Opens the window or sheet and checks each root it shows (check returns the controls found).
    std::function<int(const std::function<int(QWidget *)> &check, int controls)> open;
    int controls; // the fewest wheel-taking controls it shows
};

} // namespace

TEST_F(WheelOverControlsTest, TheWheelOverAControlScrollsAndChangesNoValueWithOrWithoutTheFocus)
{
    using Check = const std::function<int(QWidget *)> &;
    auto sheetRow = [this](const char *command, const char *pushButton = nullptr) {
        return [this, command, pushButton](Check check, int controls) { return sheet(command, check, controls, pushButton); };
    };
    const WindowRow places[] = {
        {"project window, photo list",
         [this](Check check, int) { return check(window); }, 1},
        {"project window, photo grid",
         [this](Check check, int) {
             windowController->mainViewController()->imagesViewController()->selectTabAtIndex(ZMImagesViewController::GridTab);
             settle(200);
             return check(window);
         },
         2},
        {"Camera Setup", sheetRow("cameraSetup"), 5},
        {"Track Log Geocoding", sheetRow("trackLogGeocode"), 0},
        {"Track Log Geocoding, Advanced", sheetRow("trackLogGeocode", "Advanced…"), 5},
        {"Gap Fill", sheetRow("gapFillGeocode"), 1},
        {"Great Circle", sheetRow("greatCircleGeocode"), 0},
        {"Reverse Geocoding", sheetRow("reverseGeocode"), 2},
        {"Altitude Lookup", sheetRow("altitudeLookup"), 1},
        {"Save to Files", sheetRow("exifExport"), 6},
        {"Google Earth export", sheetRow("googleEarthExport"), 4},
        {"CSV export", sheetRow("csvExport"), 1},
        {"GPX export", sheetRow("gpxExport"), 3},
        {"preferences",
         [](Check check, int) {
             ZMPreferencesWindowController preferences;
             preferences.showWindow();
             int found = 0;
             for (const auto &item : preferences.contentViewController()->tabItems()) {
                 if (QWidget *pane = preferences.showPanelWithPath(item.identifier)) {
                     settle(100);
                     activate(pane->window());
                     found += check(pane->window());
                 }
             }
             preferences.window()->hide();
             return found;
         },
         0},
        {"feedback",
         [](Check check, int) {
             VKFeedbackClient client;
             client.window()->show();
             activate(client.window());
             const int found = check(client.window());
             client.window()->hide();
             return found;
         },
         1},
        {"camera import",
         [](Check check, int) {
             DeviceAutolaunch::setBackendForTesting([] { return QString(); }, [](const QString &) { return true; }, [] { return false; });
             DeviceBrowser::setSourceFactoryForTesting([](QObject *parent) { return QList<DeviceSource *>{new FakeDeviceSource(parent)}; });
             int found = 0;
             {
                 ZMImageCaptureWindowController camera;
                 camera.showWindow();
                 activate(camera.window());
                 settle(100);
                 found = check(camera.window());
             }
             DeviceBrowser::setSourceFactoryForTesting({});
             DeviceAutolaunch::setBackendForTesting({}, {}, {});
             return found;
         },
         1},
    };
    for (const WindowRow &place : places) {
        SCOPED_TRACE(place.name);
        const int found = place.open([&place](QWidget *root) { return checkControls(root, place.name); }, place.controls);
        EXPECT_GE(found, place.controls) << place.name << ": fewer wheel-taking controls than it has";
        activate(window);
    }
}

// Before, choosing in a pop-up with the mouse gave it the focus, and a focused pop-up took the
// wheel: GMT chosen in Save to Files' "Time Zone", then three notches to scroll down to Title,
// and the pop-up showed Europe/Zurich, the list did not scroll, and the photos were written at
// 15:55:54 +02:00 where GMT gives 13:55:54 +00:00; Export KML's "Altitude" went from "Clamp to
// ground" to "Absolute" the same way. Now the choice stays and the sheet scrolls where it can.
TEST_F(WheelOverControlsTest, AnItemChosenWithTheMouseStaysAsTheWheelScrollsTheSheetOn)
{
    struct ChoiceRow
    {
        const char *name;
        const char *command;
        const char *popUp; // its object name, or null: the pop-up that lists `item`
        const char *item;
        bool listScrolls; // the list or page around it can scroll down from the pop-up
    };
    const ChoiceRow rows[] = {
        {"Save to Files, Time Zone", "exifExport", "timeZonePopUpButton", "GMT", true},
        {"Export KML, Altitude", "googleEarthExport", nullptr, "Clamp to ground", false},
    };
    for (const ChoiceRow &row : rows) {
        SCOPED_TRACE(row.name);
        QDialog *dialog = openSheet(row.command);
        ASSERT_TRUE(dialog);
        QComboBox *popUp = nullptr;
        waitFor([&] {
            for (QComboBox *box : dialog->findChildren<QComboBox *>())
                if (box->isVisible() && (row.popUp ? box->objectName() == QLatin1String(row.popUp) : box->findText(QString::fromUtf8(row.item)) >= 0))
                    popUp = box;
            return popUp != nullptr;
        });
        ASSERT_TRUE(popUp) << "no pop-up lists " << row.item;
        ASSERT_TRUE(popUp->isEnabled());
        zmtest::scrollIntoView(popUp);
        const int item = popUp->findText(QString::fromUtf8(row.item));
        ASSERT_GE(item, 0) << row.item << " is not listed";

        ASSERT_TRUE(zmtest::chooseWithMouse(popUp, item));
        ASSERT_TRUE(zmtest::hasFocusIn(popUp)) << "the choice left it without the focus a click gives";
        if (row.listScrolls) {
            bool canScroll = false;
            for (const QAbstractScrollArea *area : zmtest::enclosingScrollAreas(popUp))
                canScroll = canScroll || area->verticalScrollBar()->value() < area->verticalScrollBar()->maximum();
            ASSERT_TRUE(canScroll) << "nothing below the pop-up to scroll to";
        }
        turnWheelOver(dialog, popUp);
        EXPECT_EQ(popUp->currentText().toStdString(), row.item);
        closeDialogs();
    }
}
