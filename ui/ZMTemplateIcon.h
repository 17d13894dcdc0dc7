#pragma once
// Template images: line drawings (SVG resources drawn in black, "#000000") shown in the palette's
// text colour, so that they follow light and dark palettes.

#include <QIcon>
#include <QString>

// The drawing at `svgPath` as an icon of `size` × `size` device-independent pixels (at scales 1
// and 2) in the active palette's window text colour; a null icon when it can't be read.
QIcon zm_templateIcon(const QString &svgPath, int size);
