/*
 * Checks colour arithmetic, the detection of a dark appearance and the measuring of laid-out text.
 * The colour helpers are compared with values worked out from their factors. The appearance test
 * changes the palette of the whole application and therefore puts the original back at the end.
 * The text test measures against Qt's own metrics and the height of one line, so it holds no pixel
 * sizes tied to a font.
 */
#include "util/VKColorUtilities.h"
#include "util/VKEffectiveAppearance.h"
#include "util/VKGeometrics.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>

#include <gtest/gtest.h>

// The choice follows the plain mean of red, green and blue: 0.6 still gets black and 0.59 gets
// white. Red has a mean of 1/3 and gets white. An invalid colour gets black.
TEST(VKColorUtilitiesTest, ContrastingLabelColour)
{
    struct Case { QColor background; QColor expected; };
    const Case cases[] = {
        {Qt::white, Qt::black},
        {Qt::black, Qt::white},
        {QColor::fromRgbF(0.6f, 0.6f, 0.6f), Qt::black},
        {QColor::fromRgbF(0.59f, 0.59f, 0.59f), Qt::white},
        {QColor(Qt::yellow), Qt::black}, // (1 + 1 + 0) / 3
        {QColor(Qt::red), Qt::white},
        {QColor(), Qt::black},
        {QColor::fromHsvF(0, 0, 1), Qt::black},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vk_contrastingLabelColor(c.background), c.expected) << c.background.name().toStdString();
}

TEST(VKColorUtilitiesTest, BrightnessAndSaturationFactors)
{
    // Brightness is scaled by 1.25 or 0.75, so 0.8 becomes 1.0 or 0.6, and saturation likewise
    // goes from 0.5 to 0.625 or 0.375. For the last case 0.9 would give 1.125 and is held at 1.
    // Hue stays at 0.5 throughout.
    const QColor base = QColor::fromHsvF(0.5f, 0.5f, 0.8f, 0.7f);
    struct Case { QColor actual; float saturation; float brightness; };
    const Case cases[] = {
        {vk_lighterColor(base), 0.5f, 1.0f},
        {vk_darkerColor(base), 0.5f, 0.6f},
        {vk_saturatedColor(base), 0.625f, 0.8f},
        {vk_desaturatedColor(base), 0.375f, 0.8f},
        {vk_lighterColor(QColor::fromHsvF(0.5f, 0.5f, 0.9f)), 0.5f, 1.0f}, // kept within 0..1
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(c.actual.hsvSaturationF(), c.saturation, 1e-3);
        EXPECT_NEAR(c.actual.valueF(), c.brightness, 1e-3);
        EXPECT_NEAR(c.actual.hsvHueF(), 0.5, 1e-3);
    }
    EXPECT_NEAR(vk_lighterColor(base).alphaF(), 0.7, 1e-3);
    // Grey has no hue, so it is a case of its own: 0.4 times 1.25 gives 0.5 and it must stay grey.
    const QColor grey = vk_lighterColor(QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    EXPECT_NEAR(grey.redF(), 0.5, 1e-3);
    EXPECT_NEAR(grey.blueF(), 0.5, 1e-3);
}

TEST(VKColorUtilitiesTest, AppearanceFollowsTheApplicationPalette)
{
    const QPalette original = QGuiApplication::palette();
    VKEffectiveAppearance *shared = VKEffectiveAppearance::shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(VKEffectiveAppearance::shared(), shared);

    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::WindowText, Qt::white);
    EXPECT_FALSE(vk_isDarkAppearance(light));
    EXPECT_TRUE(vk_isDarkAppearance(dark));

    // Set before the spy is attached, so the spy counts only the change from light to dark.
    QGuiApplication::setPalette(light);
    EXPECT_FALSE(vk_isDarkAppearance());
    QSignalSpy spy(shared, &VKEffectiveAppearance::darkAppearanceChanged);
    QGuiApplication::setPalette(dark);
    EXPECT_TRUE(vk_isDarkAppearance());
    // One signal for the whole change, although two palette colours differ.
    EXPECT_EQ(spy.count(), 1);
    QGuiApplication::setPalette(original);
}

TEST(VKColorUtilitiesTest, TextMeasuring)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);
    // Empty text measures zero in both directions, whatever room is offered.
    EXPECT_EQ(vk_sizeForWidth(QString(), 100, 100, font), QSizeF(0, 0));
    EXPECT_EQ(vk_sizeForWidth(QString(), 0, 0, font), QSizeF(0, 0));

    const QString name = QStringLiteral("IMG_2024_holiday_at_the_sea with a long name.jpg");
    const qreal oneLine = vk_widthForHeight(name, 1000, font);
    EXPECT_NEAR(oneLine, metrics.horizontalAdvance(name), 1.0);
    // The height of a single line is the unit for the checks below.
    const qreal lineHeight = vk_heightForWidth(QStringLiteral("x"), 1000, font);
    EXPECT_GT(lineHeight, 0);

    // Narrow: wraps onto several lines, each within the width.
    const QSizeF wrapped = vk_sizeForWidth(name, 60, 1e6, font);
    EXPECT_LE(wrapped.width(), 60.0);
    // The name has to wrap onto at least three lines at this width; the half pixel allows for
    // rounding.
    EXPECT_GE(wrapped.height(), 3 * lineHeight - 0.5);
    // Height for two lines: no more than two are laid out.
    const QSizeF cut = vk_sizeForWidth(name, 60, 2 * lineHeight + 0.5, font);
    EXPECT_NEAR(cut.height(), 2 * lineHeight, 0.5);
    // At this width nothing needs to wrap, so the second line comes from the line break alone.
    EXPECT_NEAR(vk_heightForWidth(QStringLiteral("a\nb"), 1000, font), 2 * lineHeight, 0.5);
}
