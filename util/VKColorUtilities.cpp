/*
 * Answers whether the interface or a palette is dark, and derives colours from a given one. The
 * four variants share vk_hueColorWithBrightness(), which scales saturation and brightness in HSV.
 * The label colour goes by the plain mean of red, green and blue instead, ignoring alpha.
 */
#include "util/VKColorUtilities.h"

#include "util/VKEffectiveAppearance.h"

bool vk_isDarkAppearance()
{
    const VKEffectiveAppearance *appearance = VKEffectiveAppearance::shared();
    return appearance && appearance->isDarkAppearance();
}

bool vk_isDarkAppearance(const QPalette &palette)
{
    return VKEffectiveAppearance::isDarkPalette(palette);
}

QColor vk_hueColorWithBrightness(const QColor &color, qreal brightnessFactor, qreal saturationFactor)
{
    if (!color.isValid())
        return color;
    const QColor hsv = color.toRgb().toHsv();
    // Hue 0 doesn't tint a grey: its saturation is 0 and stays 0 under a finite factor.
    const qreal hue = qMax<qreal>(0, hsv.hsvHueF()); // achromatic colours have no hue (-1)
    const qreal saturation = qBound<qreal>(0, hsv.hsvSaturationF() * saturationFactor, 1);
    const qreal brightness = qBound<qreal>(0, hsv.valueF() * brightnessFactor, 1);
    return QColor::fromHsvF(float(hue), float(saturation), float(brightness), hsv.alphaF());
}

QColor vk_lighterColor(const QColor &color)
{
    // Not always undone by vk_darkerColor(): brightness 0.9 is limited to 1 instead of 1.125, and
    // darkening that gives 0.75. Black stays black.
    return vk_hueColorWithBrightness(color, 1.25, 1.0);
}

QColor vk_darkerColor(const QColor &color)
{
    return vk_hueColorWithBrightness(color, 0.75, 1.0);
}

QColor vk_saturatedColor(const QColor &color)
{
    return vk_hueColorWithBrightness(color, 1.0, 1.25);
}

QColor vk_desaturatedColor(const QColor &color)
{
    return vk_hueColorWithBrightness(color, 1.0, 0.75);
}

QColor vk_contrastingLabelColor(const QColor &background)
{
    if (!background.isValid())
        return QColor(Qt::black);
    const QColor rgb = background.toRgb();
    // Pure yellow has a mean of 0.667 and gets a black label; pure blue, at 0.333, gets a white
    // one.
    const qreal mean = (rgb.redF() + rgb.greenF() + rgb.blueF()) / 3;
    // A small allowance so that a grey of exactly 0.6 counts as light despite float rounding.
    return mean >= 0.6 - 1e-6 ? QColor(Qt::black) : QColor(Qt::white);
}
