#pragma once
// Not used yet: the photo grid's items draw their flag themselves (ZMImagesCollectionViewItem).
// Presentation of the flag drawn over a thumbnail: template images keep their own colours (not
// forced dark), and the image sits half a pixel further left than a plain button's image.

#include "util/VKWorkaroundButtonCell.h"

#include <QRectF>

class ZMFlagOverlayButtonCell : public VKWorkaroundButtonCell
{
public:
    ZMFlagOverlayButtonCell() { setForceDarkTemplateImages(false); }

    // The image's rectangle given the standard one.
    static QRectF imageRectForBounds(const QRectF &standard) { return standard.translated(-0.5, 0); }
};
