/*
 * Sorts photos by comparing each stored time with the times the camera gives before and after a
 * change, then applies the change as the user answers. A zone switch takes the whole path: it
 * drops duplicates, sorts in slices, asks about typed times, and hands the photos to recompute to
 * the timestamp sheet. A Split carries the result from step to step. Sorting and question can both
 * outlast the call that started them, so the last step looks up the window and its document again.
 */
#include "geotag/ZMTypedPhotoTimes.h"

#include "model/Camera.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMSheetViewController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <memory>

namespace {

// Puts the strings of these free functions under the class's translation context. With the default
// n of -1, %n is not filled in; a plural text needs a count of zero or more.
QString tr(const char *text, int n = -1)
{
    return QCoreApplication::translate("ZMTypedPhotoTimes", text, nullptr, n);
}

QString nameOf(Image *photo)
{
    const QString name = photo->name().isEmpty() ? photo->displayFilename() : photo->name();
    return QStringLiteral("\u201c%1\u201d").arg(name);
}

} // namespace

namespace {

// Puts the photo in one list, or in none when it has left its context. Say the stored time is
// 12:00 and the camera gave 10:00 before: a new camera time of 11:00 makes it typed, 10:00 again
// makes it untouched, and 12:00 makes it following.
void classify(Image *photo, const ZMTypedPhotoTimes::PhotoTime &before, const ZMTypedPhotoTimes::PhotoTime &after,
              ZMTypedPhotoTimes::Split &split)
{
    // A photo deleted meanwhile, or whose import was undone, is left alone.
    if (!photo || !photo->isInContext())
        return;
    const QDateTime stored = photo->timestamp();
    // A photo without a time, or with the camera's own, follows the camera.
    const QDateTime camera = stored.isValid() ? before(photo) : QDateTime();
    if (!stored.isValid() || stored == camera) {
        split.following.append(photo);
        return;
    }
    // So does one whose typed time is the one the changed camera gives it (nothing is replaced).
    const QDateTime changed = after(photo);
    if (stored == changed)
        split.following.append(photo);
    else if (changed == camera)
        split.untouched.append(photo);
    else
        split.typed.append(photo);
}

} // namespace

// Sorts in one go; each list keeps the order of `photos`, and a photo passed twice is sorted
// twice.
ZMTypedPhotoTimes::Split ZMTypedPhotoTimes::split(const QList<Image *> &photos, const PhotoTime &before,
                                                  const PhotoTime &after)
{
    Split result;
    for (Image *photo : photos)
        classify(photo, before, after, result);
    return result;
}

// The first turn runs inside the call itself, so `done` may be called before this returns; an
// empty list ends that way too, with an empty split.
void ZMTypedPhotoTimes::splitInSlices(QObject *context, const QList<Image *> &photos, PhotoTime before,
                                      PhotoTime after, std::function<void(const Split &split)> done,
                                      int sliceMilliseconds)
{
    struct State
    {
        QList<Image *> photos;
        qsizetype next = 0;
        // Set once a turn has ended without `done`, which from then on gets a turn of its own
        // instead of following a slice of sorting.
        bool sliced = false;
        Split split;
    };
    auto state = std::make_shared<State>();
    state->photos = photos;
    QPointer<QObject> guard(context);
    // Each turn is queued holding the step; the step holds itself only weakly.
    auto step = std::make_shared<std::function<void()>>();
    // A strong pointer would make the step own itself and never be freed. The local `step` keeps
    // it alive for the first turn, the timer's `next` for the later ones.
    std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [state, guard, before, after, done, sliceMilliseconds, weakStep] {
        if (!guard)
            return;
        QElapsedTimer slice;
        slice.start();
        // At least one photo a turn, whatever the slice.
        do {
            // The test is for an empty list, where the first pass has no photo to take.
            if (state->next < state->photos.size())
                classify(state->photos.at(state->next++), before, after, state->split);
        } while (state->next < state->photos.size() && slice.elapsed() < sliceMilliseconds);
        // With 25 photos and 10 sorted per slice, the third turn sorts the last 5, finds `sliced`
        // set and leaves `done` to a fourth.
        const bool finished = state->next >= state->photos.size();
        if (finished && !state->sliced) {
            done(state->split);
            return;
        }
        // A timer, not a posted call: the event loop takes its input, timers and paints between
        // two turns, which posted calls would not leave it.
        state->sliced = true;
        // `guard` is also the timer's receiver, so a context destroyed while the timer is pending
        // drops the turn.
        if (const std::shared_ptr<std::function<void()>> next = weakStep.lock())
            QTimer::singleShot(1, Qt::PreciseTimer, guard, [next, finished, state, done] {
                if (finished)
                    done(state->split);
                else
                    (*next)();
            });
    };
    (*step)();
}

QString ZMTypedPhotoTimes::questionText(const QList<Image *> &typed)
{
    if (typed.size() == 1)
        return tr("Keep the time typed for %1?").arg(nameOf(typed.first()));
    return tr("Keep the times typed for %n photos?", int(typed.size()));
}

QString ZMTypedPhotoTimes::questionInformativeText(const QList<Image *> &typed)
{
    QStringList names;
    for (Image *photo : typed.mid(0, kNamesShown))
        names << nameOf(photo);
    // Five typed photos give three names and a `more` of 2; three or fewer give the names alone.
    const int more = int(typed.size()) - int(names.size());
    // tr fills in %n before arg inserts the names, so a photo name containing %n is shown as it
    // is.
    const QString listed = more > 0 ? tr("%1 and %n more", more).arg(names.join(QStringLiteral(", ")))
                                    : names.join(QStringLiteral(", "));
    if (typed.size() == 1)
        return tr("The time of %1 was set by hand, not by the camera settings. The camera settings would replace it.")
            .arg(listed);
    return tr("The times of %1 were set by hand, not by the camera settings. The camera settings would replace them.")
        .arg(listed);
}

void ZMTypedPhotoTimes::ask(QWidget *window, const QList<Image *> &typed,
                            std::function<void(std::optional<bool> keep)> answered)
{
    if (typed.isEmpty()) {
        answered(true);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, questionText(typed), questionText(typed), QMessageBox::NoButton,
                                window);
    box->setObjectName(kQuestionName);
    // open() returns at once, so the box lives on the heap and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(questionInformativeText(typed));
    QPushButton *keep = box->addButton(typed.size() == 1 ? tr("Keep Time") : tr("Keep Times"), QMessageBox::AcceptRole);
    QPushButton *replace =
        box->addButton(typed.size() == 1 ? tr("Replace Time") : tr("Replace Times"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    keep->setObjectName(QStringLiteral("keep"));
    replace->setObjectName(QStringLiteral("replace"));
    box->setDefaultButton(keep);
    // Escape then counts as Cancel, which reaches the caller as no value.
    box->setEscapeButton(cancel);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QPointer<QPushButton> keepButton(keep);
    QPointer<QPushButton> replaceButton(replace);
    QObject::connect(box, &QMessageBox::finished, box, [box, keepButton, replaceButton, answered] {
        // `clicked` is tested for null first, because a null button would equal a cleared QPointer
        // and pass for Keep.
        QAbstractButton *clicked = box->clickedButton();
        if (clicked && clicked == keepButton)
            answered(true);
        else if (clicked && clicked == replaceButton)
            answered(false);
        else
            answered(std::nullopt);
    });
    box->open();
}

// Untouched photos are left out whatever the answer.
QList<Image *> ZMTypedPhotoTimes::toRecompute(const Split &split, bool keep)
{
    QList<Image *> photos = split.following;
    if (!keep)
        photos += split.typed;
    return photos;
}

void ZMTypedPhotoTimes::switchTimeZoneOverride(ZMProjectWindow *window, const QList<Image *> &photos,
                                               bool overrideTimeZone)
{
    ZMDocument *document = window ? window->document() : nullptr;
    if (!document)
        return;
    // Drops nulls and repeats but keeps the order, so a photo listed twice is not counted twice in
    // the question.
    QList<Image *> unique;
    QSet<Image *> seen;
    for (Image *photo : photos)
        if (photo && !seen.contains(photo)) {
            seen.insert(photo);
            unique.append(photo);
        }
    if (unique.isEmpty())
        return;
    // A time set by hand that the switch would replace is replaced only when the user says so;
    // one it leaves alone keeps its time. Each photo's flag switches either way.
    Camera *camera = document->camera();
    // Without a camera in the document, the first photo's camera is the measure for all of them.
    if (!camera)
        camera = unique.first()->camera();
    QPointer<ZMProjectWindow> target(window);
    const auto apply = [target, overrideTimeZone](const Split &split, bool keep) {
        ZMDocument *document = target ? target->document() : nullptr;
        if (!document)
            return;
        // These get the flag but no new time. A photo may have been deleted while the question
        // stood open, hence the check.
        for (Image *image : split.untouched + (keep ? split.typed : QList<Image *>()))
            if (image->isInContext())
                image->setOverrideTimeZoneValue(overrideTimeZone);
        const QList<Image *> recompute = toRecompute(split, keep);
        // With no following photo and every typed time kept, no sheet opens.
        if (recompute.isEmpty())
            return;
        ZMSheetViewController *page = ZMGeotagSheetFactory::makeSheet(ZMGeotagSheetFactory::Sheet::TimestampLoading);
        ZMTimestampLoadingSheet *timestamps = ZMGeotagSheetFactory::timestampLoadingSheet(page);
        if (!timestamps) {
            // Without the timestamp sheet the photos follow the switch here.
            delete page;
            for (Image *image : recompute)
                image->followCamera(document->camera(), overrideTimeZone);
            return;
        }
        timestamps->setImages(recompute);
        timestamps->setOverrideTimeZone(overrideTimeZone);
        target->beginSheet(page);
    };
    QWidget *windowWidget = window->window();
    // Both callbacks use the same camera and differ only in the override argument. `window` is the
    // context, so nothing is asked once it is gone.
    splitInSlices(
        window, unique, [camera](Image *image) { return image->timestampWithCamera(camera); },
        [camera, overrideTimeZone](Image *image) { return image->timestampWithCamera(camera, overrideTimeZone); },
        [windowWidget, apply](const Split &split) {
            // With no typed photo the answer is true at once and the switch proceeds; Cancel
            // leaves even the following photos as they were.
            ask(windowWidget, split.typed, [split, apply](std::optional<bool> keep) {
                if (keep)
                    apply(split, *keep);
            });
        });
}
