// The inspector's parts that stand on their own: the preview size, the stored tab and the recent
// keywords.

#include "photos/ZMInspectorKeywords.h"
#include "photos/ZMInspectorViewController.h"

#include <QSize>
#include <QVariant>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

TEST(InspectorPreviewSizeTest, TwiceTheViewWithinBounds)
{
    EXPECT_EQ(ZMInspectorViewController::previewMaxPixelSize(QSize(200, 150)), 620);
    EXPECT_EQ(ZMInspectorViewController::previewMaxPixelSize(QSize(500, 300)), 1000);
    EXPECT_EQ(ZMInspectorViewController::previewMaxPixelSize(QSize(1200, 800)), 2048);
    EXPECT_EQ(ZMInspectorViewController::previewMaxPixelSize(QSize()), 620);
}

TEST(InspectorTabDefaultTest, WrongTypesShowTheSecondTab)
{
    for (const auto &[value, tab] : std::initializer_list<std::pair<QVariant, int>>{
             {QVariant(QStringLiteral("2")), 1}, {QVariant(qint64(2)), 2}, {QVariant(qint64(9)), 1}, {QVariant(), 1}, {QVariant(qint64(0)), 0}})
        EXPECT_EQ(ZMInspectorViewController::tabIndexForDefault(value), tab);
}

TEST(InspectorKeywordsTest, RecentListKeepsTheLastTwenty)
{
    QStringList recent;
    for (int i = 0; i < 25; ++i)
        recent = ZMInspectorKeywords::updatedRecentKeywords(recent, {QStringLiteral("k%1").arg(i)});
    ASSERT_EQ(recent.size(), 20);
    EXPECT_EQ(recent.first(), QStringLiteral("k5"));
    EXPECT_EQ(recent.last(), QStringLiteral("k24"));
    // A keyword already present is not moved to the end: the oldest may go although just used.
    recent = ZMInspectorKeywords::updatedRecentKeywords(recent, {QStringLiteral("k5"), QStringLiteral("new")});
    EXPECT_FALSE(recent.contains(QStringLiteral("k5")));
    EXPECT_EQ(recent.last(), QStringLiteral("new"));
}
