/*
 * Writes a typed time into photos, either as a plain undo step or inside the undo group of a
 * geocoding sheet. The sheet needs a window, a context, at least one photo to match again and
 * automatic geocoding switched on; otherwise the times alone are written.
 */
#include "photos/ZMTypedTimestamps.h"

#include "model/Configuration.h"
#include "model/Image.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMSheetViewController.h"

QList<Image *> ZMTypedTimestamps::photosToMatchAgain(const QList<Image *> &photos, const QVariant &timestamp)
{
    // A cleared time is invalid here and differs from a valid one, so clearing a photo's time
    // counts as a change.
    const QDateTime time = timestamp.toDateTime();
    QList<Image *> again;
    for (Image *photo : photos)
        if (photo->matchingMayChangePosition(Image::PositionChange::Replace) && photo->timestamp() != time)
            again.append(photo);
    return again;
}

void ZMTypedTimestamps::setTimestamp(const QList<Image *> &photos, const QVariant &timestamp, const QString &actionName,
                                     ZMProjectWindow *window)
{
    if (photos.isEmpty())
        return;
    ManagedObjectContext *context = photos.first()->managedObjectContext();
    UndoManager *undo = context ? context->undoManager() : nullptr;
    const auto write = [&photos, &timestamp] {
        for (Image *photo : photos)
            photo->setValue(QStringLiteral("timestamp"), timestamp);
    };

    // Must run before the write: it compares the photos' old times with the new one, and
    // afterwards they would no longer differ.
    const QList<Image *> again = photosToMatchAgain(photos, timestamp);
    Configuration *configuration =
        context && !again.isEmpty() ? Configuration::configurationInContext(context) : nullptr;
    ZMSheetViewController *page = window && configuration && configuration->geocodesPhotoTimesAutomatically()
                                      ? ZMGeotagSheetFactory::makeImageGeocodingSheet()
                                      : nullptr;
    ZMImageGeocodingSheet *geocoding = ZMGeotagSheetFactory::imageGeocodingSheet(page);
    if (!geocoding) {
        // Covers both a null page, where delete does nothing, and a page that holds no geocoding
        // sheet.
        delete page;
        UndoManager::performAsOneStep(undo, actionName, write);
        return;
    }
    geocoding->setImages(again);
    geocoding->setReportsPositionChanges(true);
    // The sheet's undo group is open from here until it ends: the times go into it, and the
    // positions the worker matches at them follow.
    window->beginSheet(page);
    if (undo && !actionName.isEmpty())
        undo->setActionName(actionName);
    write();
}
