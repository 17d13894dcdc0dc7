#pragma once
// Button presentation rules kept from stored interface files: the image position encoded in
// the stored button flags, and whether template images are drawn dark.

#include <QtGlobal>

class VKWorkaroundButtonCell
{
public:
    enum ImagePosition { NoImage = 0, ImageOnly = 1, ImageLeft = 2, ImageRight = 3, ImageBelow = 4, ImageAbove = 5 };

    bool forceDarkTemplateImages() const { return m_forceDarkTemplateImages; }
    void setForceDarkTemplateImages(bool force) { m_forceDarkTemplateImages = force; }

    // The image position stored in `flags`; `current` when the flags name none.
    static int imagePositionFromButtonFlags(quint32 flags, int current);

    // Whether a template image is drawn in its dark state: forced, in a light appearance, and
    // in a table row that is not emphasised or on a borderless button.
    bool drawsTemplateDark(bool isTemplate, bool darkAppearance, bool inUnemphasizedTableRow, bool borderlessButton) const;

private:
    bool m_forceDarkTemplateImages = true;
};
