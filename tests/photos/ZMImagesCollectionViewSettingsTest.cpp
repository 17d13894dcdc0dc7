// The photo grid's stored settings: zoom and cell mode as stored by any version, read safely.

#include "photos/ZMImagesCollectionViewController.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>

// ---- Settings -----------------------------------------------------------------------------------

TEST(ImagesCollectionViewControllerTest, StoredSettingsAreReadSafely)
{
    using C = ZMImagesCollectionViewController;
    // A stored zoom outside 0..1 would make items thousands of points high: clamped on restore.
    const struct
    {
        QVariant stored;
        double zoom;
    } zooms[] = {{QVariant(), 0}, {0.37, 0.37}, {50.0, 1}, {-0.2, 0}, {std::nan(""), 0}, {QStringLiteral("x"), 0}};
    for (const auto &c : zooms)
        EXPECT_EQ(C::zoomValueForDefault(c.stored), c.zoom) << c.stored.toString().toStdString();
    const struct
    {
        QVariant stored;
        qint64 mode;
    } modes[] = {{2, 2}, {7, 1}, {-1, 1}, {QVariant(), 0}, {0, 0}, {1, 1}};
    for (const auto &c : modes)
        EXPECT_EQ(C::cellModeForDefault(c.stored), c.mode) << c.stored.toString().toStdString();
    EXPECT_EQ(C::sizeDeltaForCellMode(0), 23);
    EXPECT_EQ(C::sizeDeltaForCellMode(1), 55);
    EXPECT_EQ(C::sizeDeltaForCellMode(2), 69);
}
