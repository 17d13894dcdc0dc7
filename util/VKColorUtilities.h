#pragma once
// Colour helpers of the interface: the dark-appearance answer, lighter, darker, more and less
// saturated variants (factors applied in the hue/saturation/brightness model), and a label colour
// that contrasts with a background.

#include <QColor>

class QPalette;

// Whether the interface is dark (the shared VKEffectiveAppearance; false without an application).
bool vk_isDarkAppearance();
// Whether a palette is a dark appearance.
bool vk_isDarkAppearance(const QPalette &palette);

// The colour with its brightness and saturation multiplied by the factors (results kept in 0..1),
// hue and alpha unchanged.
QColor vk_hueColorWithBrightness(const QColor &color, qreal brightnessFactor, qreal saturationFactor);
QColor vk_lighterColor(const QColor &color);      // brightness x 1.25
QColor vk_darkerColor(const QColor &color);       // brightness x 0.75
QColor vk_saturatedColor(const QColor &color);    // saturation x 1.25
QColor vk_desaturatedColor(const QColor &color);  // saturation x 0.75

// Black on a light background (mean of red, green and blue >= 0.6), white on a dark one; black
// for a colour that cannot be converted.
QColor vk_contrastingLabelColor(const QColor &background);
