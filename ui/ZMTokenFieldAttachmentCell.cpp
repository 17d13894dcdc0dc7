/*
 * Works out the fill and text colours of a token, with selection taking precedence over fading and
 * an invalid QColor meaning no token colour.
 */
#include "ui/ZMTokenFieldAttachmentCell.h"

#include "util/VKColorUtilities.h"

QColor ZMTokenFieldAttachmentCell::tokenForegroundColor(bool selected) const
{
    if (m_tokenColor.isValid()) {
        if (selected)
            return vk_saturatedColor(m_tokenColor);
        if (m_faded) {
            QColor color = m_tokenColor;
            color.setAlphaF(0.4f);
            return color;
        }
        return m_tokenColor;
    }
    return QColor::fromRgbF(selected ? 0.8f : 0.95f, selected ? 0.8f : 0.95f, selected ? 0.8f : 0.95f, 1.0f);
}

QColor ZMTokenFieldAttachmentCell::labelColor(bool selected) const
{
    // Contrast is measured against the fill of the same state.
    if (m_tokenColor.isValid())
        return vk_contrastingLabelColor(tokenForegroundColor(selected));
    return Qt::black;
}
