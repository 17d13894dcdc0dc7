/*
 * Decides how a button is drawn from plain values, without touching a widget.
 */
#include "util/VKWorkaroundButtonCell.h"

int VKWorkaroundButtonCell::imagePositionFromButtonFlags(quint32 flags, int current)
{
    auto all = [flags](quint32 mask) { return (flags & mask) == mask; };
    if (flags & 0x400000u)
        return ImageOnly;
    // Must come before the two-bit masks: 0x380000 also satisfies 0x280000 and 0x180000. A value
    // such as 0x300000, which lacks 0x80000, falls through to `current`.
    if (all(0x380000u))
        return ImageLeft;
    if (all(0x280000u))
        return ImageRight;
    if (all(0x180000u))
        return ImageBelow;
    if (flags & 0x80000u)
        return ImageAbove;
    return current;
}

bool VKWorkaroundButtonCell::drawsTemplateDark(bool isTemplate, bool darkAppearance, bool inUnemphasizedTableRow,
                                               bool borderlessButton) const
{
    return m_forceDarkTemplateImages && isTemplate && !darkAppearance && (inUnemphasizedTableRow || borderlessButton);
}
