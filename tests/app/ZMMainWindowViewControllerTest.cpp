// The pane base on a real project window: linking configures the pane's date formatter at once,
// style and zone changes reach every linked pane, linking the same window twice observes once,
// and unlinking stops the observation and forgets the project.

#include "app/ZMMainWindowController.h"
#include "model/ZMDocument.h"
#include "ui/ZMMainWindowViewController.h"
#include "util/ZMDateFormatter.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A pane that counts its hooks.
class CountingPane : public ZMMainWindowViewController
{
public:
    int zoneCalls = 0;
    int formatterCalls = 0;

protected:
    void applyDisplayTimeZone() override
    {
        ++zoneCalls;
        // The base version still runs after the count, so the pane treats the zone as an ordinary
        // pane would.
        ZMMainWindowViewController::applyDisplayTimeZone();
    }
    // This one only counts and does not call the base. The styles the tests read from
    // dateFormatter() therefore have to be set before or outside this hook.
    void applyDateFormatter() override { ++formatterCalls; }
};

// The document is a member and the window is deleted in TearDown(), so the window is gone before
// the document it was built on is destroyed.
struct ZMMainWindowViewControllerTest : ::testing::Test
{
    ZMDocument document;
    QPointer<ZMMainWindowController> window;

    void SetUp() override
    {
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        window = new ZMMainWindowController(&document);
    }
    // The last test deletes the window itself; the QPointer is then null and this delete does
    // nothing.
    void TearDown() override { delete window.data(); }
};

TEST_F(ZMMainWindowViewControllerTest, LinkingConfiguresTheFormatterAtOnce)
{
    // Zone and style are set before the pane is linked, so the values checked below can only have
    // come from linking, not from a later change notice.
    window->setDisplayTimeZone(vk_timeZoneWithName(QStringLiteral("UTC")));
    window->setDateFormatterTimeStyle(ZMDateFormatterStyle::Short);
    CountingPane pane;
    EXPECT_FALSE(pane.isObservingMainWindowController());
    pane.setMainWindowController(window);
    EXPECT_TRUE(pane.isObservingMainWindowController());
    EXPECT_EQ(pane.document(), &document);
    EXPECT_EQ(pane.imagesArrayController(), window->imagesArrayController());
    EXPECT_EQ(pane.wayPointsArrayController(), window->wayPointsArrayController());
    EXPECT_EQ(pane.zoneCalls, 1);
    // Linking may apply the formatter more than once, so only a lower bound is checked, while the
    // zone hook must run exactly once.
    EXPECT_GE(pane.formatterCalls, 1);
    EXPECT_EQ(pane.dateFormatter()->timeZone().name(), QStringLiteral("UTC"));
    EXPECT_EQ(pane.dateFormatter()->timeStyle(), ZMDateFormatterStyle::Short);
    EXPECT_TRUE(pane.dateFormatter()->isLenient());
}

TEST_F(ZMMainWindowViewControllerTest, ChangesReachEveryLinkedPaneOnce)
{
    CountingPane a, b;
    a.setMainWindowController(window);
    b.setMainWindowController(window);
    // The same window again: nothing happens, in particular no second observation.
    const int before = a.formatterCalls;
    a.setMainWindowController(window);
    EXPECT_EQ(a.formatterCalls, before);

    // Linking has already run the hooks, so the counters restart at zero. A pane observing the
    // window twice would then show 2 instead of 1 after a single change.
    a.formatterCalls = b.formatterCalls = 0;
    window->setDateFormatterTimeStyle(ZMDateFormatterStyle::Full);
    EXPECT_EQ(a.formatterCalls, 1);
    EXPECT_EQ(b.formatterCalls, 1);
    EXPECT_EQ(b.dateFormatter()->timeStyle(), ZMDateFormatterStyle::Full);

    a.zoneCalls = 0;
    window->setDisplayTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/Berlin")));
    EXPECT_EQ(a.zoneCalls, 1);
    EXPECT_EQ(a.dateFormatter()->timeZone().name(), QStringLiteral("Europe/Berlin"));

    window->setDateFormatterDateStyle(ZMDateFormatterStyle::Long);
    EXPECT_EQ(a.dateFormatter()->dateStyle(), ZMDateFormatterStyle::Long);
}

TEST_F(ZMMainWindowViewControllerTest, UnlinkingStopsObservingAndForgetsTheProject)
{
    CountingPane pane;
    pane.setMainWindowController(window);
    pane.setMainWindowController(nullptr);
    EXPECT_FALSE(pane.isObservingMainWindowController());
    EXPECT_EQ(pane.document(), nullptr);
    EXPECT_EQ(pane.imagesArrayController(), nullptr);
    // Linking, and possibly unlinking, has moved the counters, so they are cleared before the
    // window changes; anything other than zero afterwards means the pane is still being told.
    pane.formatterCalls = pane.zoneCalls = 0;
    window->setDateFormatterTimeStyle(ZMDateFormatterStyle::Long);
    window->setDisplayTimeZone(vk_timeZoneWithName(QStringLiteral("Asia/Tokyo")));
    EXPECT_EQ(pane.formatterCalls, 0);
    EXPECT_EQ(pane.zoneCalls, 0);
}

TEST_F(ZMMainWindowViewControllerTest, PaneReleasedWhileLinkedAndWindowReleasedFirst)
{
    {
        // The inner scope destroys the pane while it is still linked. Its destruction has to end
        // the observation, or the style change after the block would call into a dead object.
        CountingPane pane;
        pane.setMainWindowController(window);
    }
    // The released pane is no longer told anything.
    window->setDateFormatterTimeStyle(ZMDateFormatterStyle::Short);

    CountingPane survivor;
    survivor.setMainWindowController(window);
    // Now the order is reversed and the window goes first. The pane must notice, answer null for
    // the controller and its arrays, and then survive its own destruction at the end of the test.
    delete window.data();
    EXPECT_EQ(survivor.mainWindowController(), nullptr);
    EXPECT_EQ(survivor.imagesArrayController(), nullptr);
}

} // namespace
