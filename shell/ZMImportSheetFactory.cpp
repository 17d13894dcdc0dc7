/*
 * Holds one maker for the image import page and one for the track import page, both shared by the
 * whole process, and makes pages from them on request. A setter replaces the stored maker, and
 * after an empty one the matching has method returns false. The typed casts give callers the
 * interface through which they configure a page.
 */
#include "shell/ZMImportSheetFactory.h"

#include "shell/ZMSheetViewController.h"

#include <QDebug>

namespace {

ZMImportSheetFactory::SheetMaker &imageMaker()
{
    static ZMImportSheetFactory::SheetMaker maker;
    return maker;
}

ZMImportSheetFactory::SheetMaker &trackMaker()
{
    static ZMImportSheetFactory::SheetMaker maker;
    return maker;
}

} // namespace

// Takes over the page: one without its interface is logged and deleted here, so callers may go on
// only with the returned pointer. Null passes through without a warning.
ZMSheetViewController *ZMImportSheetFactory::keepPageIf(ZMSheetViewController *page, bool hasInterface)
{
    if (page && !hasInterface) {
        // The class name has to be read before the page is deleted.
        qWarning().noquote() << "## ERROR: Sheet" << page->metaObject()->className()
                             << "lacks the interface its maker promised";
        delete page;
        return nullptr;
    }
    return page;
}

void ZMImportSheetFactory::setImageImportSheetMaker(SheetMaker maker) { imageMaker() = std::move(maker); }
void ZMImportSheetFactory::setTrackImportSheetMaker(SheetMaker maker) { trackMaker() = std::move(maker); }
bool ZMImportSheetFactory::hasImageImportSheetMaker() { return bool(imageMaker()); }
bool ZMImportSheetFactory::hasTrackImportSheetMaker() { return bool(trackMaker()); }

ZMSheetViewController *ZMImportSheetFactory::makeImageImportSheet()
{
    return makeCheckedPage<ZMImageImportSheet>(imageMaker());
}

ZMSheetViewController *ZMImportSheetFactory::makeTrackImportSheet()
{
    return makeCheckedPage<ZMTrackImportSheet>(trackMaker());
}

ZMImageImportSheet *ZMImportSheetFactory::imageImportSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMImageImportSheet *>(page);
}

ZMTrackImportSheet *ZMImportSheetFactory::trackImportSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMTrackImportSheet *>(page);
}
