#pragma once
// The pictures of a photo's time-zone badge (Image::timeZoneBadge names them): a globe,
// "ZMTimezoneWorldTemplate", and a struck-through globe, "ZMTimezoneWorldOffTemplate", for a
// photo whose (or whose camera's) time zone is overridden. Drawn in the text colour.

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <functional>

class Image;
class QWidget;
class ZMDocument;

// The badge of that name at `side` pixels (device-independent); null for an empty or unknown name.
QPixmap zm_timeZoneBadgePixmap(const QString &name, int side = 14, const QColor &color = QColor(90, 90, 90));

// The popover of a photo's time-zone badge belongs to the geotagging code, which installs the
// function that shows it (document, the photo, all photos the choice applies to, the view and the
// badge's rectangle in it). While none is installed a click on a badge does nothing.
using ZMTimeZoneBadgePopoverPresenter = std::function<void(ZMDocument *document, Image *image, const QList<Image *> &images,
                                                            QWidget *anchorView, const QRect &anchorRect)>;
ZMTimeZoneBadgePopoverPresenter &zm_timeZoneBadgePopoverPresenter();
