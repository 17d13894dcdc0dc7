#pragma once
// A time typed for photos: the inspector's date field and the photo list's time cell.
//
// The time is written as one undo step. When the project geocodes automatically
// (Configuration::geocodesPhotoTimesAutomatically), the photos whose position may be replaced by
// matching (`automatic`) and whose time changes are matched again at the new time by the
// geocoding worker, in a sheet on the project window. The times are written inside that sheet's
// undo group, so one Undo brings back the times and the positions together (and the sheet's
// Cancel drops both). A position placed by hand, pasted, dragged or read from the file is never
// touched; without automatic geocoding only the times change. The positions the matching moved or
// took away are listed when the sheet ends.
//
// Main thread only.

#include <QList>
#include <QString>
#include <QVariant>

class Image;
class ZMProjectWindow;

class ZMTypedTimestamps
{
public:
    // Sets `timestamp` (a date, or nothing to clear it) on `photos`; `actionName` names the undo
    // step ("Set Date"; empty leaves it unnamed). `window` shows the matching sheet; without
    // one the times are only written.
    static void setTimestamp(const QList<Image *> &photos, const QVariant &timestamp, const QString &actionName,
                             ZMProjectWindow *window);

    // The photos among `photos` that `timestamp` gives another time and whose position may be
    // replaced by matching.
    static QList<Image *> photosToMatchAgain(const QList<Image *> &photos, const QVariant &timestamp);
};
