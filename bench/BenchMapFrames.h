#pragma once
// What the map benchmarks check in a frame before they time it: whether the view still cuts its
// lines away from the main thread (its next paint then shows them), and the pixels of a track
// line (the map's red line, drawn at 80% over the base map and its colours).

#include "map/MapView.h"

#include <QFutureWatcher>
#include <QList>
#include <QRgb>

#include <algorithm>

namespace zmbench {

// Whether `view` still cuts lines away from the main thread: until the cut is applied (the
// watcher of that work, its child, reports a finished cut a turn of the event loop later).
inline bool cuttingLines(MapView *view)
{
    if (view->isPreparingLines())
        return true;
    const QList<QFutureWatcherBase *> watchers = view->findChildren<QFutureWatcherBase *>();
    return std::any_of(watchers.cbegin(), watchers.cend(), [](QFutureWatcherBase *w) { return !w->isFinished(); });
}

// Whether a pixel has a track line's colour.
inline bool lineColoured(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 130 && qBlue(pixel) < 130; }

} // namespace zmbench
