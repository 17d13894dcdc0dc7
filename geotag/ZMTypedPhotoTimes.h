#pragma once
// Photo times set by hand, and the camera applied to photos again.
//
// A photo's time follows the camera settings unless the user set it otherwise (typed it into the
// inspector, say): such a time is not the one the camera, as it stood before the change, gives
// the photo. When the camera is applied again (the camera set-up's OK; a switch between a photo's
// own zone information and the camera's, from its badge, the Photos menu or the photo list's action
// menu), a photo that follows the camera gets the new time, and a photo whose typed time the change
// would replace is asked about once, keep or replace. A typed time the change does not touch stays,
// with no question. (A photo import leaves the photos it finds in the project as they are, and a
// reload of the files' metadata takes the files as the reference: neither goes through here.)
//
// Main thread only.

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class Image;
class QObject;
class QWidget;
class ZMProjectWindow;

class ZMTypedPhotoTimes
{
public:
    // The time a photo gets from the camera before and after the change.
    using PhotoTime = std::function<QDateTime(Image *photo)>;

    struct Split
    {
        // Photos that follow the camera: their time becomes the camera's new one.
        QList<Image *> following;
        // Photos with a typed time the change would replace: asked about.
        QList<Image *> typed;
        // Photos with a typed time the change gives no other time: left as they are.
        QList<Image *> untouched;
    };

    // A photo whose stored time is valid and is not `before(photo)` has a typed time.
    static Split split(const QList<Image *> &photos, const PhotoTime &before, const PhotoTime &after);
    // The same in turns of the event loop of at most `sliceMilliseconds` each, so that a project
    // of tens of thousands of photos never holds the main thread; `done` gets the split (at once
    // when one turn did it all, else in a turn of its own), unless `context` went away first.
    static void splitInSlices(QObject *context, const QList<Image *> &photos, PhotoTime before, PhotoTime after,
                              std::function<void(const Split &split)> done, int sliceMilliseconds = 10);

    // The question about `typed` photos (at least one): how many, with the first names.
    static QString questionText(const QList<Image *> &typed);
    static QString questionInformativeText(const QList<Image *> &typed);
    // How many names the question shows before "and N more".
    static constexpr int kNamesShown = 3;

    // Asks on `window` (window-modal, without blocking the caller) whether to keep the typed times
    // of `typed`; `answered` gets true (keep), false (replace), or nothing (Cancel: nothing done).
    // With no typed photo, `answered` gets true at once.
    static void ask(QWidget *window, const QList<Image *> &typed, std::function<void(std::optional<bool> keep)> answered);
    // The question's object name (tests answer it).
    static inline const QString kQuestionName = QStringLiteral("typedPhotoTimesQuestion");
    // The photos whose time the change recomputes after the answer `keep`.
    static QList<Image *> toRecompute(const Split &split, bool keep);

    // Switches `photos` (each once) to their own zone information (`overrideTimeZone` false) or to
    // the camera's (true) on `window`, asking first about the typed times the switch would replace.
    // Every photo the switch recomputes gets the flag and its new time through the timestamp sheet
    // (at once without one); a typed time kept, or one the switch leaves alone, stays with the flag
    // switched; Cancel changes nothing. The one road of the badge's switch and the zone commands.
    static void switchTimeZoneOverride(ZMProjectWindow *window, const QList<Image *> &photos, bool overrideTimeZone);
};
