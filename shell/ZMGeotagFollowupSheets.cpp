/*
 * Keeps one replaceable maker per follow-up page and hands out new pages checked against the
 * interface their caller needs. A setter stores its maker in the slot of its kind; the matching
 * make method runs that slot through makePage, which yields a page or null. The slots are shared
 * by the whole process and have no lock.
 */
#include "shell/ZMGeotagFollowupSheets.h"

#include "shell/ZMSheetViewController.h"

#include <QDebug>

namespace {

// The kinds index the maker array from 0, so KindCount has to stay last to give its size.
enum Kind { CameraSetup, ImageGeocoding, TrackGeocode, KindCount };

ZMGeotagFollowupSheets::SheetMaker &maker(Kind kind)
{
    static ZMGeotagFollowupSheets::SheetMaker makers[KindCount];
    return makers[kind];
}

template <class Interface> ZMSheetViewController *makePage(Kind kind)
{
    const ZMGeotagFollowupSheets::SheetMaker &make = maker(kind);
    if (!make)
        return nullptr;
    ZMSheetViewController *page = make();
    // The cast goes sideways from the page to an interface, so it succeeds only if the page's
    // class derives from both.
    if (page && !dynamic_cast<Interface *>(page)) {
        qWarning().noquote() << "## ERROR: Sheet" << page->metaObject()->className() << "lacks its follow-up interface";
        delete page;
        return nullptr;
    }
    return page;
}

} // namespace

void ZMGeotagFollowupSheets::setCameraSetupSheetMaker(SheetMaker make) { maker(CameraSetup) = std::move(make); }
void ZMGeotagFollowupSheets::setImageGeocodingSheetMaker(SheetMaker make) { maker(ImageGeocoding) = std::move(make); }
void ZMGeotagFollowupSheets::setTrackGeocodeSheetMaker(SheetMaker make) { maker(TrackGeocode) = std::move(make); }

ZMSheetViewController *ZMGeotagFollowupSheets::makeCameraSetupSheet() { return makePage<ZMCameraSetupSheet>(CameraSetup); }
ZMSheetViewController *ZMGeotagFollowupSheets::makeImageGeocodingSheet() { return makePage<ZMImageGeocodingSheet>(ImageGeocoding); }
ZMSheetViewController *ZMGeotagFollowupSheets::makeTrackGeocodeSheet() { return makePage<ZMTrackGeocodeSheet>(TrackGeocode); }
