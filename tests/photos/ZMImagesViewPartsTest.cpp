// The photo list's parts that stand on their own: the array controller's order flips, the table's
// keys and name cell, the sort choice and the stored view mode.

#include "photos/ZMImagesArrayController.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMImagesViewController.h"
#include "platform/store/ObjectSorting.h"
#include "tests/photos/ListActionReceiver.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// ---- Array controller -------------------------------------------------------------------------

TEST(ImagesArrayControllerTest, DirectionChangesAreRecognised)
{
    // Each Up and Down pair shares its key and differs only in the flag, so a case below can
    // change the direction, the key or both.
    const SortDescriptor timeUp{QStringLiteral("timestamp"), true};
    const SortDescriptor timeDown{QStringLiteral("timestamp"), false};
    const SortDescriptor nameUp{QStringLiteral("name"), true};
    const SortDescriptor nameDown{QStringLiteral("name"), false};
    struct Case
    {
        SortDescriptors previous, next;
        bool reverses;
    };
    // True needs lists of equal length with the same keys in the same order, and only the first
    // entry's flag may differ. So time/name going from up/up to down/up is a reversal, while
    // down/down is not, since the second flag turned as well. An unchanged list also counts as
    // true.
    const QList<Case> cases{
        {{timeUp}, {timeDown}, true},
        {{timeUp, nameUp}, {timeDown, nameUp}, true},
        {{timeUp}, {nameUp}, false},
        {{timeUp, nameUp}, {timeDown, nameDown}, false},
        {{timeUp}, {timeDown, nameUp}, false},
        {{}, {timeDown}, false},
        {{timeUp}, {timeUp}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMImagesArrayController::isDirectionChangeOnly(c.previous, c.next), c.reverses)
            << c.previous.size() << " -> " << c.next.size();
}

// ---- Table --------------------------------------------------------------------------------------

TEST(ImagesTableViewTest, SpaceAndDeleteKeysGoUpTheChain)
{
    ListActionReceiver receiver;
    auto *table = new ZMImagesTableView(&receiver);
    receiver.show();
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_EQ(receiver.quickLooks, 1);
    QTest::keyClick(table, Qt::Key_Delete);
    QTest::keyClick(table, Qt::Key_Backspace);
    EXPECT_EQ(receiver.removes, 2);
    // A plain letter triggers neither action, so the counts stay at the 1 and 2 reached above.
    QTest::keyClick(table, Qt::Key_A);
    EXPECT_EQ(receiver.quickLooks, 1);
    EXPECT_EQ(receiver.removes, 2);
    EXPECT_TRUE(table->draggedImages().isEmpty());
}

TEST(ImagesTableViewTest, NameCellGeometry)
{
    // The flag is a square with the cell's height as its side, 18, set in by 2 and down by 1. The
    // name starts at x = 18 and takes the rest of the width, 100 - 18 = 82.
    EXPECT_EQ(ZMImagesTableViewNameTextFieldCell::buttonRectForBounds(QRect(0, 0, 100, 18)), QRect(2, 1, 18, 18));
    EXPECT_EQ(ZMImagesTableViewNameTextFieldCell::titleRectForBounds(QRect(0, 0, 100, 18)), QRect(18, 0, 82, 18));
    // Narrower than tall: no flag, the whole cell for the name.
    EXPECT_TRUE(ZMImagesTableViewNameTextFieldCell::buttonRectForBounds(QRect(0, 0, 10, 18)).isEmpty());
    EXPECT_EQ(ZMImagesTableViewNameTextFieldCell::titleRectForBounds(QRect(0, 0, 10, 18)), QRect(0, 0, 10, 18));
}

// ---- Sorting ------------------------------------------------------------------------------------

TEST(ImagesSortChoiceTest, ChoosingTheFirstReversesAnotherGoesFirst)
{
    const SortDescriptor time{QStringLiteral("timestamp"), true};
    const SortDescriptor name{QStringLiteral("name"), true};
    auto d = [](const char *key) { return SortDescriptor{QString::fromLatin1(key), true}; };
    struct Case
    {
        SortDescriptor chosen;
        SortDescriptors current, expected;
    };
    // Choosing the key that is already first flips its direction in place. Another key moves to
    // the front with its own direction and loses its old place, and the result is cut to four
    // entries: a, b, name, c, e, f becomes name, a, b, c.
    const QList<Case> cases{
        {time, {time, name}, {{QStringLiteral("timestamp"), false}, name}},
        {name, {time}, {name, time}},
        {name, {d("a"), d("b"), name, d("c"), d("e"), d("f")}, {name, d("a"), d("b"), d("c")}},
        {name, {}, {name}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMImagesViewController::sortDescriptorsForChoice(c.chosen, c.current), c.expected);
}

// ---- Tabs ---------------------------------------------------------------------------------------

TEST(ImagesViewModeTest, StoredValuesPickATab)
{
    struct Case
    {
        QVariant value;
        int tab;
    };
    // The numbers -1 and 0 give the first tab. A number past the last tab, such as 7, a text and a
    // missing value all fall back to tab 1.
    const QList<Case> cases{{qint64(7), 1}, {qint64(-1), 0}, {qint64(0), 0}, {qint64(1), 1}, {QStringLiteral("abc"), 1}, {QVariant(), 1}};
    for (const Case &c : cases)
        EXPECT_EQ(ZMImagesViewController::tabIndexForDefault(c.value), c.tab) << c.value.toString().toStdString();
    // The setting written for a tab has to read back as that tab.
    EXPECT_EQ(ZMImagesViewController::tabIndexForProjectSetting(ZMImagesViewController::projectSettingForTabIndex(0)), 0);
    EXPECT_EQ(ZMImagesViewController::tabIndexForProjectSetting(QByteArray(3, '\0')), -1);
    // There is no tab 5, so what is produced for it must not read back as a real tab but as -1.
    EXPECT_EQ(ZMImagesViewController::tabIndexForProjectSetting(ZMImagesViewController::projectSettingForTabIndex(5)), -1);
}

