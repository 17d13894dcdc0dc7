// The project window's display time zone on a real project and a real (offscreen) window: the
// zone a project opens in, the list of zones, the pop-up and the time-zone menu, and the two
// settings rows that carry the zone across saving and reopening.
#include "app/ZMMainWindowController.h"
#include "app/ZMMainWindowTimeZoneMenuDelegate.h"
#include "model/Camera.h"
#include "model/MetaAttribute.h"
#include "model/ZMDocument.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMMainWindowViewController.h"
#include "ui/ZMParentWindow.h"
#include "util/ZMDateFormatter.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCoreApplication>
#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "MenuKeys.h"

#include <memory>

// Readable failure messages.
void PrintTo(const VKTimeZone &zone, std::ostream *out)
{
    *out << (zone.isValid() ? zone.zemlografDisplayName().toStdString() : std::string("(no zone)"));
}

namespace {

// The zone and the name it was picked under are stored in separate rows, so one can change while
// the other stays. Several tests below depend on that difference.
const QString DisplayTimeZoneKey = QStringLiteral("displayTimeZone");
const QString PreferredNameKey = QStringLiteral("displayTimeZonePreferredName");

// Zones compare equal even when their preferred names differ, as "JST" and "Asia/Tokyo" do below.
// Tests that care about the label therefore compare these names and not the zones.
QStringList displayNames(const QList<VKTimeZone> &zones)
{
    QStringList names;
    for (const VKTimeZone &zone : zones)
        names << zone.zemlografDisplayName();
    return names;
}

QStringList popUpTitles(const QComboBox *popUp)
{
    QStringList titles;
    for (int index = 0; index < popUp->count(); ++index)
        titles << popUp->itemText(index);
    return titles;
}

// Titles of a menu's items from the top down to the first separator.
QStringList topSectionTitles(const QMenu &menu)
{
    // A menu without a separator gives all its titles. A submenu's title would be included too if
    // it stood above the separator.
    QStringList titles;
    for (const QAction *item : menu.actions()) {
        if (item->isSeparator())
            break;
        titles << item->text();
    }
    return titles;
}

// The item titled `title` anywhere below a menu (in its regions and pages).
QAction *itemBelow(QMenu *menu, const QString &title)
{
    // The search goes depth first and returns the first match. An entry that opens a submenu is
    // searched but never returned itself, so looking for "Named Time Zones" finds nothing even
    // where such a submenu exists.
    for (QAction *item : menu->actions()) {
        if (item->menu()) {
            if (QAction *inner = itemBelow(item->menu(), title))
                return inner;
        } else if (item->text() == title) {
            return item;
        }
    }
    return nullptr;
}

// The index counts only entries that open a submenu, so registered zones and separators above them
// do not shift it. With UTC, a separator, Abbreviations, GMT Offsets and Named Time Zones, index 1
// means GMT Offsets. The result is null when there are too few submenus or the title is not below
// the chosen one.
QAction *subMenuItem(QMenu *menu, int subMenuIndex, const QString &title)
{
    int found = 0;
    for (QAction *item : menu->actions()) {
        if (!item->menu())
            continue;
        // The count is compared before it is raised, so the first submenu has index 0.
        if (found++ == subMenuIndex)
            return itemBelow(item->menu(), title);
    }
    return nullptr;
}

// A pane that counts how often its formatter was configured.
class RecordingPane : public ZMMainWindowViewController
{
public:
    // Tests compare this with an earlier reading and not with a fixed number, since connecting a
    // pane may configure it more than once.
    int applied = 0;

protected:
    void applyDateFormatter() override { ++applied; }
};

// Holds one project and its window controller at a time, in a temporary directory of its own.
// Tests start with openNewProject(), change the zone through pick() or the controller, and use
// save() and reopen() to see what survives on disk. The document and the controller point at each
// other, so replacing a project drops the controller first, and makeWindow() joins the new pair.
class ZMDisplayTimeZoneTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a directory
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString projectPath(const QString &name = QStringLiteral("Project.zmproj")) const { return m_dir.filePath(name); }

    // A new project with its window.
    void openNewProject()
    {
        // The old controller was built on the old document, which the next line destroys, so the
        // controller has to go first.
        m_controller.reset();
        m_document = std::make_unique<ZMDocument>();
        ASSERT_TRUE(m_document->initWithType(ZMDocument::TypeIdentifier));
        makeWindow();
    }

    // The project at `path` with a new window.
    void reopen(const QString &path)
    {
        // Dropping both objects before reading means that whatever the tests find afterwards came
        // from the file and not from memory.
        m_controller.reset();
        m_document = std::make_unique<ZMDocument>();
        Error error;
        ASSERT_TRUE(m_document->readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        makeWindow();
    }

    void makeWindow()
    {
        // The link is needed in both directions: the controller is built on the document, and the
        // document is told which controller is its main one.
        m_controller = std::make_unique<ZMMainWindowController>(m_document.get());
        m_document->setMainWindowController(m_controller.get());
    }

    // The default suits the first write to a path. Tests that write the same project again pass
    // Save.
    void save(const QString &path, ZMDocument::SaveOperation operation = ZMDocument::SaveOperation::SaveAs)
    {
        Error error;
        ASSERT_TRUE(m_document->saveToURL(path, ZMDocument::TypeIdentifier, operation, &error))
            << error.description().toStdString();
    }

    ManagedObjectContext *context() const { return m_document->managedObjectContext(); }

    QByteArray storedBytes(const QString &key) const
    {
        // The last argument asks for a lookup that does not create the row. A missing row and a
        // row with an empty value both come back as empty bytes, so tests that must tell them
        // apart look for the row itself.
        const MetaAttribute *row = MetaAttribute::metaAttributeWithKey(key, context(), false);
        return row ? row->attributeValue() : QByteArray();
    }

    // Picks a zone the way the time-zone submenus do: by the text the item carries.
    void pick(const QString &lookupText)
    {
        // The action lives on the stack and is gone when this returns, so it serves only for the
        // length of the call.
        QAction item;
        item.setData(lookupText);
        m_controller->switchDisplayTimeZoneAction(&item);
    }

    // Members are destroyed in reverse order: first the controller, then the document it points
    // at, then the directory with the project file.
    QTemporaryDir m_dir;
    std::unique_ptr<ZMDocument> m_document;
    std::unique_ptr<ZMMainWindowController> m_controller;
};

TEST_F(ZMDisplayTimeZoneTest, NewProjectOpensInSystemZoneAndListsSystemZoneAndGMT)
{
    openNewProject();

    EXPECT_EQ(m_controller->displayTimeZone(), VKTimeZone::systemTimeZone());
    const QList<VKTimeZone> zones = m_controller->timeZones();
    // The first list is checked for its size and contents only. The exact order is checked on the
    // sorted list, where GMT comes before UTC. The literal "UTC" presumes that the tests run with
    // UTC as the system zone.
    EXPECT_EQ(zones.size(), 2);
    EXPECT_TRUE(zones.contains(VKTimeZone::systemTimeZone()));
    EXPECT_TRUE(zones.contains(vk_timeZoneWithName(QStringLiteral("GMT"))));
    EXPECT_EQ(displayNames(m_controller->sortedTimeZones()), QStringList({QStringLiteral("GMT"), QStringLiteral("UTC")}));

    QComboBox *popUp = m_controller->timeZonePopUpButton();
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(popUpTitles(popUp), QStringList({QStringLiteral("GMT"), QStringLiteral("UTC")}));
    EXPECT_EQ(popUp->currentText(), QStringLiteral("UTC"));

    // Opening reads the rows without creating them.
    EXPECT_EQ(MetaAttribute::metaAttributeWithKey(DisplayTimeZoneKey, context(), false), nullptr);
    EXPECT_EQ(MetaAttribute::metaAttributeWithKey(PreferredNameKey, context(), false), nullptr);
}

TEST_F(ZMDisplayTimeZoneTest, ChosenZoneIsStoredAsUtf8NameAndReopened)
{
    openNewProject();
    pick(QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(m_controller->displayTimeZone().name(), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(m_controller->timeZonePopUpButton()->currentText(), QStringLiteral("Europe/Berlin"));

    save(projectPath());
    // These bytes come from the document that is still open. Only the reopening below shows that
    // they reached the file.
    EXPECT_EQ(storedBytes(DisplayTimeZoneKey), QByteArray("Europe/Berlin"));
    EXPECT_EQ(storedBytes(PreferredNameKey), QByteArray("Europe/Berlin"));

    reopen(projectPath());
    EXPECT_EQ(m_controller->displayTimeZone().name(), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(m_controller->displayTimeZone().zemlografDisplayName(), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(m_controller->timeZonePopUpButton()->currentText(), QStringLiteral("Europe/Berlin"));
    // The system zone stays on offer even when the project opens in another one.
    EXPECT_TRUE(m_controller->timeZones().contains(VKTimeZone::systemTimeZone()));
    // Taking over the stored zone must not count as an edit, or a project would ask to be saved
    // merely for having been opened.
    EXPECT_FALSE(m_document->isDocumentEdited());

    // Times of the reopened window are shown in that zone.
    ZMDateFormatter formatter;
    m_controller->configureDateFormatter(&formatter);
    const QDateTime noon(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(formatter.timeZone().name(), QStringLiteral("Europe/Berlin"));
    // On 1 July Berlin keeps summer time, two hours ahead of GMT: 2 * 3600 = 7200. A winter date
    // would give 3600, so the check also shows that the offset depends on the date.
    EXPECT_EQ(formatter.timeZone().secondsFromGMT(noon), 7200);
    EXPECT_TRUE(formatter.isLenient());
}

TEST_F(ZMDisplayTimeZoneTest, SavingTwiceWithoutChangeWritesNothingTheSecondTime)
{
    openNewProject();
    pick(QStringLiteral("Asia/Tokyo"));
    save(projectPath());
    ASSERT_EQ(storedBytes(DisplayTimeZoneKey), QByteArray("Asia/Tokyo"));
    ASSERT_FALSE(context()->hasChanges());
    // The undo state is recorded and not presumed, because the pick above may have left a step of
    // its own. What matters is that preparing a save does not alter it.
    const bool couldUndo = m_document->undoManager()->canUndo();

    // The preparation is called on its own so that any change it made would still show in the
    // context. After a full save the context would be unchanged either way.
    m_controller->prepareForSave();
    EXPECT_FALSE(context()->hasChanges());
    EXPECT_FALSE(m_document->isDocumentEdited());
    EXPECT_EQ(m_document->undoManager()->canUndo(), couldUndo);

    save(projectPath(), ZMDocument::SaveOperation::Save);
    EXPECT_FALSE(context()->hasChanges());
    EXPECT_EQ(storedBytes(DisplayTimeZoneKey), QByteArray("Asia/Tokyo"));
}

TEST_F(ZMDisplayTimeZoneTest, PreferredNameIsRewrittenOnlyWithAChangeOfZone)
{
    openNewProject();
    pick(QStringLiteral("CEST")); // the abbreviation stands for Europe/Paris
    ASSERT_EQ(m_controller->displayTimeZone().name(), QStringLiteral("Europe/Paris"));
    save(projectPath());
    EXPECT_EQ(storedBytes(DisplayTimeZoneKey), QByteArray("Europe/Paris"));
    // The zone row holds the name the abbreviation resolves to, and the other row keeps the text
    // it was picked by.
    EXPECT_EQ(storedBytes(PreferredNameKey), QByteArray("CEST"));

    // The same zone under another name: the zone row is unchanged, so is the preferred name.
    pick(QStringLiteral("Europe/Paris"));
    // In memory the new name holds at once, but the stored one is left alone. The reopened project
    // therefore shows CEST again, not the name picked last.
    EXPECT_EQ(m_controller->displayTimeZone().zemlografPreferredName(), QStringLiteral("Europe/Paris"));
    save(projectPath(), ZMDocument::SaveOperation::Save);
    EXPECT_EQ(storedBytes(PreferredNameKey), QByteArray("CEST"));

    reopen(projectPath());
    EXPECT_EQ(m_controller->displayTimeZone().zemlografDisplayName(), QStringLiteral("CEST"));
}

// A zone without a preferred name used to keep the preferred name of the zone stored before it,
// so a project switched from CEST to the system zone reopened in UTC labelled "CEST".
TEST_F(ZMDisplayTimeZoneTest, ZoneWithoutPreferredNameDoesNotInheritThePreviousOne)
{
    openNewProject();
    pick(QStringLiteral("CEST"));
    save(projectPath());
    ASSERT_EQ(storedBytes(PreferredNameKey), QByteArray("CEST"));

    // The zone is set directly because pick() would look it up by a name, while this zone must
    // arrive without a preferred one.
    m_controller->setDisplayTimeZone(VKTimeZone::systemTimeZone());
    save(projectPath(), ZMDocument::SaveOperation::Save);
    EXPECT_EQ(storedBytes(DisplayTimeZoneKey), QByteArray("UTC"));
    // This holds whether the row was removed or merely emptied, since storedBytes() gives empty
    // bytes for both.
    EXPECT_TRUE(storedBytes(PreferredNameKey).isEmpty());

    reopen(projectPath());
    EXPECT_EQ(m_controller->displayTimeZone(), VKTimeZone::systemTimeZone());
    EXPECT_EQ(m_controller->displayTimeZone().zemlografDisplayName(), QStringLiteral("UTC"));
}

TEST_F(ZMDisplayTimeZoneTest, StoredNameThatDoesNotResolveOpensInSystemZone)
{
    const struct
    {
        const char *what;
        QByteArray stored;
    } cases[] = {
        {"unknown name", QByteArray("Mars/Olympus_Mons")},
        {"empty value", QByteArray("")},
        {"path-like text", QByteArray("../../../etc/localtime")},
        {"bytes that are not UTF-8", QByteArray("\xff\xfe\xfa", 3)},
        {"overlong text", QByteArray(5000, 'A')},
    };
    for (const auto &c : cases) {
        // The trace adds the case's name to each failure message, including those raised inside
        // the helpers.
        SCOPED_TRACE(c.what);
        openNewProject();
        MetaAttribute::setAttributeData(c.stored, DisplayTimeZoneKey, context());
        // If this name were applied, the system zone would be labelled CEST. The check for "UTC"
        // after reopening rules that out.
        MetaAttribute::setAttributeData(QByteArray("CEST"), PreferredNameKey, context());
        save(projectPath());

        reopen(projectPath());
        EXPECT_EQ(m_controller->displayTimeZone(), VKTimeZone::systemTimeZone());
        EXPECT_EQ(m_controller->displayTimeZone().zemlografDisplayName(), QStringLiteral("UTC"));
        // The two are the system zone and GMT, the same as in a new project, so nothing was
        // registered for the stored text.
        EXPECT_EQ(m_controller->timeZones().size(), 2);
    }
}

TEST_F(ZMDisplayTimeZoneTest, RegisteredZonesStayUniqueInRegistrationOrder)
{
    openNewProject();
    // The names present at opening are recorded so that the checks below cover only what is added,
    // without fixing the order of the first two.
    const QStringList opened = displayNames(m_controller->timeZones());
    QSignalSpy changes(m_controller.get(), &ZMMainWindowController::timeZonesChanged);

    const VKTimeZone tokyo = vk_timeZoneWithName(QStringLiteral("Asia/Tokyo"));
    m_controller->registerTimeZone(tokyo);
    m_controller->registerTimeZone(tokyo);
    m_controller->registerTimeZone(VKTimeZone());
    m_controller->registerTimeZone(vk_timeZoneWithName(QStringLiteral("America/Anchorage")));
    // Four calls give two signals: the repeated Tokyo and the invalid zone change nothing and so
    // announce nothing.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(displayNames(m_controller->timeZones()), opened + QStringList({"Asia/Tokyo", "America/Anchorage"}));
    EXPECT_EQ(displayNames(m_controller->sortedTimeZones()),
              QStringList({"America/Anchorage", "Asia/Tokyo", "GMT", "UTC"}));
    EXPECT_EQ(popUpTitles(m_controller->timeZonePopUpButton()),
              QStringList({"America/Anchorage", "Asia/Tokyo", "GMT", "UTC"}));
    // Registering a zone only puts it on the list. The display zone stays as it was.
    EXPECT_EQ(m_controller->timeZonePopUpButton()->currentText(), QStringLiteral("UTC"));

    // Picked again under another name, the zone is listed once, under the name picked last.
    pick(QStringLiteral("JST"));
    EXPECT_EQ(m_controller->displayTimeZone(), tokyo);
    // JST takes the place Tokyo had, ahead of Anchorage. The entry is renamed where it stands and
    // not moved to the end.
    EXPECT_EQ(displayNames(m_controller->timeZones()), opened + QStringList({"JST", "America/Anchorage"}));
    EXPECT_EQ(m_controller->timeZonePopUpButton()->currentText(), QStringLiteral("JST"));
}

TEST_F(ZMDisplayTimeZoneTest, PopUpChoosesTheDisplayZone)
{
    openNewProject();
    QComboBox *popUp = m_controller->timeZonePopUpButton();
    ASSERT_NE(popUp, nullptr);
    QSignalSpy changes(m_controller.get(), &ZMMainWindowController::displayTimeZoneChanged);

    const int gmt = popUp->findText(QStringLiteral("GMT"));
    ASSERT_GE(gmt, 0);
    popUp->setCurrentIndex(gmt);
    // A combo box emits activated only when the user chooses, not when the index is set from code,
    // so the signal is sent by hand after the index is in place.
    emit popUp->activated(gmt);
    EXPECT_EQ(m_controller->displayTimeZone().zemlografDisplayName(), QStringLiteral("GMT"));
    EXPECT_EQ(changes.count(), 1);

    // The button beside it opens the three time-zone submenus.
    auto *otherZones = m_controller->window()->findChild<QToolButton *>(QStringLiteral("otherTimeZonesButton"));
    ASSERT_NE(otherZones, nullptr);
    ASSERT_NE(otherZones->menu(), nullptr);
    // Two emissions stand for two openings of the menu. The count of three below shows that the
    // second does not add the submenus again.
    emit otherZones->menu()->aboutToShow();
    emit otherZones->menu()->aboutToShow();
    ASSERT_EQ(otherZones->menu()->actions().size(), 3);
    // Index 1 is the submenu of GMT offsets.
    QAction *offset = subMenuItem(otherZones->menu(), 1, QStringLiteral("GMT+2"));
    ASSERT_NE(offset, nullptr);
    offset->trigger();
    EXPECT_EQ(m_controller->displayTimeZone().zemlografDisplayName(), QStringLiteral("GMT+2"));
    // Two hours are 2 * 3600 = 7200 seconds. No date is passed, which suits a zone with a fixed
    // offset.
    EXPECT_EQ(m_controller->displayTimeZone().secondsFromGMT(), 7200);
    EXPECT_EQ(popUp->currentText(), QStringLiteral("GMT+2"));
}

// "Other" > "Named Time Zones" laid its zones out in columns past the screen's right edge, so
// most could be neither seen nor clicked. Clicked open from the window, the menus lead to every
// region's zones and the keyboard chooses one, each item on the screen.
TEST_F(ZMDisplayTimeZoneTest, TheOtherButtonsMenusChooseAnyNamedZoneByKeyboard)
{
    openNewProject();
    m_controller->showWindow();
    QWidget *window = m_controller->window();
    // Clicks and global positions mean something only once the window is really shown, so the test
    // stops here if it is not.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *otherZones = window->findChild<QToolButton *>(QStringLiteral("otherTimeZonesButton"));
    ASSERT_NE(otherZones, nullptr);
    ASSERT_TRUE(otherZones->isVisible());
    QMenu *menu = otherZones->menu();
    const QRect screen = otherZones->screen()->availableGeometry();
    for (const char *zone : {"Europe/Berlin", "Indian/Maldives", "Pacific/Auckland", "America/New_York", "Antarctica/Troll"}) {
        SCOPED_TRACE(zone);
        // The click opens the menu in a loop of its own; the keys are typed inside it.
        bool reached = false, onScreen = false;
        // The timer has to be set before the click, because the click does not return until the
        // menu closes. For the same reason the lambda may capture the loop's locals by reference:
        // it runs while they are still alive.
        QTimer::singleShot(0, menu, [&] {
            if (QAction *item = zmtest::keyDownToMenuItem(menu, QString::fromLatin1(zone))) {
                // The parent of the item is the menu that shows it, which may be a page several
                // levels below the button's own menu. The Return key has to go to that menu.
                auto *shown = qobject_cast<QMenu *>(item->parent());
                const QRect local = shown->actionGeometry(item);
                // The item's rectangle is in its menu's coordinates. Moving the corner to global
                // ones and keeping the size makes it comparable with the screen.
                onScreen = screen.contains(QRect(shown->mapToGlobal(local.topLeft()), local.size()));
                reached = true;
                QTest::keyClick(shown, Qt::Key_Return);
            }
            menu->close(); // ends the loop when the keys went astray
        });
        QTest::mouseClick(otherZones, Qt::LeftButton);
        // The two flags separate the failures: keys that never found the zone, and a zone that was
        // found but lay outside the screen.
        EXPECT_TRUE(reached);
        EXPECT_TRUE(onScreen);
        EXPECT_EQ(m_controller->displayTimeZone().name(), QString::fromLatin1(zone));
        EXPECT_EQ(m_controller->timeZonePopUpButton()->currentText(), QString::fromLatin1(zone));
    }
}

TEST_F(ZMDisplayTimeZoneTest, PopUpSitsAtTheRightEndOfTheMenuBarOnce)
{
    openNewProject();
    ZMParentWindow *window = m_controller->window();
    // The pop-up and the button beside it share this parent, and it is the parent that sits in the
    // corner. The checks on position therefore look at it and not at the pop-up.
    QWidget *controls = m_controller->timeZonePopUpButton()->parentWidget();
    EXPECT_EQ(window->menuBar()->cornerWidget(Qt::TopRightCorner), controls);

    // Laying out again must leave the same widget in the corner and create no second pop-up, which
    // the search by object name below would find.
    m_controller->layoutTimezoneMenu();
    m_controller->layoutTimezoneMenu();
    EXPECT_EQ(window->menuBar()->cornerWidget(Qt::TopRightCorner), controls);
    EXPECT_EQ(window->findChildren<QComboBox *>(QStringLiteral("timeZonePopUpButton")).size(), 1);

    // Dropping the pop-up (as the closing window does) takes the button beside it along.
    delete m_controller->timeZonePopUpButton();
    // An object released with deleteLater goes only when its event is delivered. No event loop is
    // running here, so the pending deletions are carried out explicitly before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QToolButton *>(QStringLiteral("otherTimeZonesButton")), nullptr);
    EXPECT_EQ(window->menuBar()->cornerWidget(Qt::TopRightCorner), nullptr);
    // Nothing is checked after this call. It only has to return although the pop-up no longer
    // exists.
    m_controller->layoutTimezoneMenu();
}

// Before: the menu bar sized its corner once, for the zones of a new project ("UTC", "GMT"); a zone
// added later ("America/Argentina/Buenos_Aires") showed cut to "Amer".
TEST_F(ZMDisplayTimeZoneTest, PopUpGrowsWithTheZonesItLists)
{
    openNewProject();
    ZMParentWindow *window = m_controller->window();
    // The width is fixed so that the menu bar has room for the pop-up to grow with the long name.
    window->resize(1000, 600);
    window->show();
    QCoreApplication::processEvents();
    QComboBox *popUp = m_controller->timeZonePopUpButton();
    const VKTimeZone zone = vk_timeZoneWithName(QStringLiteral("America/Argentina/Buenos_Aires"));
    m_controller->registerTimeZone(zone);
    m_controller->setDisplayTimeZone(zone);
    // One layout pass can post another, so a single round of events might measure the pop-up
    // before it has its final width.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(popUp->currentText(), QStringLiteral("America/Argentina/Buenos_Aires"));
    EXPECT_GE(popUp->width(), popUp->sizeHint().width());
    // The controls are a child of the menu bar, so their geometry and the bar's rect are in the
    // same coordinates. This catches a pop-up that grew past the edge.
    EXPECT_TRUE(window->menuBar()->rect().contains(popUp->parentWidget()->geometry()));
    const int wide = popUp->width();

    // Back to "GMT" with the keyboard on the open list: the pop-up is as narrow as "GMT" again
    // (it stayed as wide as the longest name), its list still shows the long name whole.
    popUp->showPopup();
    QAbstractItemView *list = popUp->view();
    EXPECT_GE(list->width(), popUp->fontMetrics().horizontalAdvance(QStringLiteral("America/Argentina/Buenos_Aires")));
    // This only moves the highlight, as the arrow keys would. The choice is made by the Return key
    // sent to the list.
    list->setCurrentIndex(list->model()->index(popUp->findText(QStringLiteral("GMT")), 0));
    QTest::keyClick(list, Qt::Key_Return);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(popUp->currentText(), QStringLiteral("GMT"));
    EXPECT_EQ(m_controller->displayTimeZone().zemlografDisplayName(), QStringLiteral("GMT"));
    // A small shrink must not pass, so the pop-up has to lose more than the width of a good part
    // of the long name. If it was 220 pixels wide and that text takes 100, it must now be under
    // 120.
    EXPECT_LT(popUp->width(), wide - popUp->fontMetrics().horizontalAdvance(QStringLiteral("Argentina/Buenos")));
    EXPECT_TRUE(window->menuBar()->rect().contains(popUp->parentWidget()->geometry()));
    window->hide();
}

TEST_F(ZMDisplayTimeZoneTest, PopUpMovesToAToolBarOfItsOwnWhenTheMenuBarCornerIsTaken)
{
    m_document = std::make_unique<ZMDocument>();
    ASSERT_TRUE(m_document->initWithType(ZMDocument::TypeIdentifier));
    makeWindow();
    ZMParentWindow *window = m_controller->window();
    QWidget *controls = m_controller->timeZonePopUpButton()->parentWidget();
    auto *other = new QWidget;
    // The pop-up's controls already sit in the corner from the making of the window, and this
    // widget takes the corner from them. The next layout has to find them another place.
    window->menuBar()->setCornerWidget(other, Qt::TopRightCorner);

    m_controller->layoutTimezoneMenu();
    m_controller->layoutTimezoneMenu();
    const QList<QToolBar *> bars = window->findChildren<QToolBar *>(QStringLiteral("displayTimeZoneToolBar"));
    // Two layouts still give one tool bar: the second finds the controls already housed.
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(controls->parentWidget(), bars.first());
    EXPECT_EQ(window->menuBar()->cornerWidget(Qt::TopRightCorner), other);

    // Freeing the corner later does not move it again.
    window->menuBar()->setCornerWidget(nullptr, Qt::TopRightCorner);
    m_controller->layoutTimezoneMenu();
    EXPECT_EQ(controls->parentWidget(), bars.first());
}

TEST_F(ZMDisplayTimeZoneTest, MenuListsRegisteredZonesOnTopAndIsNotDuplicatedWhenOpenedAgain)
{
    openNewProject();
    const QStringList opened = displayNames(m_controller->timeZones());
    // The menu lists zones in registration order, so this position in the list also serves as the
    // item's position in the menu below.
    const int systemItem = int(opened.indexOf(QStringLiteral("UTC")));
    ASSERT_GE(systemItem, 0);
    m_controller->registerTimeZone(vk_timeZoneWithName(QStringLiteral("Asia/Tokyo")));
    ZMMainWindowTimeZoneMenuDelegate *delegate = m_controller->timeZoneMenuDelegate();
    ASSERT_EQ(m_controller->timeZoneMenuDelegate(), delegate);
    EXPECT_EQ(delegate->controller(), m_controller.get());

    QMenu menu;
    delegate->attachToMenu(&menu);
    // Attaching the same menu twice must not fill it twice at each opening, which the item counts
    // below would show.
    delegate->attachToMenu(&menu);
    emit menu.aboutToShow();
    const int itemCount = menu.actions().size();
    emit menu.aboutToShow();
    EXPECT_EQ(menu.actions().size(), itemCount);

    const QStringList expectedTop = opened + QStringList({"Asia/Tokyo"});
    EXPECT_EQ(topSectionTitles(menu), expectedTop);
    // Two zones from the opening plus Tokyo make three, then one separator and three submenus: 3 +
    // 1 + 3 = 7 items.
    ASSERT_EQ(itemCount, expectedTop.size() + 1 + 3);
    QStringList subMenus;
    for (const QAction *item : menu.actions().mid(expectedTop.size() + 1)) {
        ASSERT_NE(item->menu(), nullptr);
        subMenus << item->text();
    }
    EXPECT_EQ(subMenus, QStringList({"Abbreviations", "GMT Offsets", "Named Time Zones"}));

    // The display zone's item is marked; choosing a top item makes its zone the display zone.
    EXPECT_TRUE(menu.actions().at(systemItem)->isChecked());
    // Index 2 is Asia/Tokyo, the first zone registered after the two present at opening.
    EXPECT_FALSE(menu.actions().at(2)->isChecked());
    menu.actions().at(2)->trigger();
    EXPECT_EQ(m_controller->displayTimeZone().name(), QStringLiteral("Asia/Tokyo"));

    // A zone registered later shows at the next opening, in registration order.
    QAction *named = subMenuItem(&menu, 2, QStringLiteral("America/Anchorage"));
    ASSERT_NE(named, nullptr);
    // Choosing a zone from a submenu both registers it and makes it the display zone. The checks
    // after the next opening see the two effects: a new top item, and the mark moved to it.
    named->trigger();
    emit menu.aboutToShow();
    EXPECT_EQ(topSectionTitles(menu), opened + QStringList({"Asia/Tokyo", "America/Anchorage"}));
    // The top section has one zone more and the submenus are unchanged, so the count goes from 7
    // to 8.
    EXPECT_EQ(menu.actions().size(), itemCount + 1);
    EXPECT_TRUE(menu.actions().at(3)->isChecked());
    EXPECT_FALSE(menu.actions().at(2)->isChecked());
}

TEST_F(ZMDisplayTimeZoneTest, SwitchActionIgnoresWhatItCannotResolve)
{
    openNewProject();
    pick(QStringLiteral("Asia/Tokyo"));
    // The spy starts after the valid pick, so its count covers only the calls that must be
    // ignored.
    QSignalSpy changes(m_controller.get(), &ZMMainWindowController::displayTimeZoneChanged);

    pick(QStringLiteral("Nowhere/Atlantis"));
    pick(QString());
    QAction invalidZone;
    // Here the data has the right type but holds no zone, which is a different case from a name
    // that cannot be found.
    invalidZone.setData(QVariant::fromValue(VKTimeZone()));
    m_controller->switchDisplayTimeZoneAction(&invalidZone);
    QAction number;
    number.setData(42);
    m_controller->switchDisplayTimeZoneAction(&number);
    // The slot accepts any QObject as its sender, so one that is not an action, and none at all,
    // must be passed over as well.
    QObject notAnItem;
    m_controller->switchDisplayTimeZoneAction(&notAnItem);
    m_controller->switchDisplayTimeZoneAction(nullptr);
    m_controller->dummyDisplayTimeZoneAction(nullptr);

    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(m_controller->displayTimeZone().name(), QStringLiteral("Asia/Tokyo"));
}

TEST_F(ZMDisplayTimeZoneTest, PaneDateFormatterFollowsTheDisplayZoneAndStyles)
{
    openNewProject();
    RecordingPane pane;
    pane.setMainWindowController(m_controller.get());
    EXPECT_EQ(pane.dateFormatter()->timeZone(), VKTimeZone::systemTimeZone());
    // A baseline is taken because the number of calls made while connecting is not fixed. The
    // check after the pick only asks for more than this.
    const int appliedAtConnect = pane.applied;
    EXPECT_GE(appliedAtConnect, 1);

    pick(QStringLiteral("America/New_York"));
    EXPECT_EQ(pane.dateFormatter()->timeZone().name(), QStringLiteral("America/New_York"));
    EXPECT_GT(pane.applied, appliedAtConnect);
    const QDateTime winter(QDate(2024, 1, 15), QTime(12, 0), Qt::UTC);
    // Noon GMT on 15 January is 07:00 in New York. Writing and reading have to use the same zone
    // for the original moment to come back, and whole minutes keep the result independent of
    // whether seconds are shown.
    EXPECT_EQ(pane.dateFormatter()->dateFromString(pane.dateFormatter()->stringFromDate(winter)), winter);

    m_controller->setDateFormatterTimeStyle(ZMDateFormatterStyle::Short);
    EXPECT_EQ(pane.dateFormatter()->timeStyle(), ZMDateFormatterStyle::Short);
    // The change of style must leave the formatter lenient, not only give it the new style.
    EXPECT_TRUE(pane.dateFormatter()->isLenient());
    // The pane is a local and is destroyed before the fixture's controller, so it is disconnected
    // while both still exist.
    pane.setMainWindowController(nullptr);
}

TEST_F(ZMDisplayTimeZoneTest, CameraZoneIsRegisteredWhenItsNameChanges)
{
    openNewProject();
    Camera *camera = m_document->camera();
    ASSERT_NE(camera, nullptr);

    camera->setTimeZoneName(QStringLiteral("Pacific/Auckland"));
    EXPECT_TRUE(m_controller->timeZones().contains(vk_timeZoneWithName(QStringLiteral("Pacific/Auckland"))));
    // A camera's zone joins the list but does not become the display zone.
    EXPECT_EQ(m_controller->displayTimeZone(), VKTimeZone::systemTimeZone());

    camera->setTimeZoneName(QStringLiteral("Pacific/Auckland"));
    camera->setTimeZoneName(QStringLiteral("CEST"));
    const QList<VKTimeZone> zones = m_controller->timeZones();
    // Auckland was set twice and then replaced on the camera. It is still listed, and listed once,
    // so leaving a camera's zone does not remove it from the project's list.
    EXPECT_EQ(zones.count(vk_timeZoneWithName(QStringLiteral("Pacific/Auckland"))), 1);
    // The camera holds an abbreviation, but the list contains the zone it resolves to.
    EXPECT_TRUE(zones.contains(vk_timeZoneWithName(QStringLiteral("Europe/Paris"))));
}

} // namespace
