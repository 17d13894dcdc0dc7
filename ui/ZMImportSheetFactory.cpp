#include "ui/ZMImportSheetFactory.h"

#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMSheetViewController.h"

namespace {

// The master pane's commands that begin the two sheets: their keys in the window's table.
const QByteArray kImageImportAction = "imageImportAction";
const QByteArray kTrackImportAction = "trackImportAction";

void setMaker(const QByteArray &action, ZMImportSheetFactory::SheetMaker maker)
{
    ZMFeatureSheetFactory::SheetMaker windowMaker;
    if (maker)
        windowMaker = [maker = std::move(maker)](ZMProjectWindow *) { return maker(); };
    ZMFeatureSheetFactory::setSheetMaker(action, std::move(windowMaker));
}

ZMImportSheetFactory::SheetMaker maker(const QByteArray &action)
{
    if (!ZMFeatureSheetFactory::hasSheetMaker(action))
        return {};
    return [action] { return ZMFeatureSheetFactory::makeSheet(action, nullptr); };
}

} // namespace

ZMSheetViewController *ZMImportSheetFactory::keepPageIf(ZMSheetViewController *page, bool hasInterface)
{
    return ZMFeatureSheetFactory::keepPageIf(page, hasInterface);
}

void ZMImportSheetFactory::setImageImportSheetMaker(SheetMaker maker) { setMaker(kImageImportAction, std::move(maker)); }
void ZMImportSheetFactory::setTrackImportSheetMaker(SheetMaker maker) { setMaker(kTrackImportAction, std::move(maker)); }
bool ZMImportSheetFactory::hasImageImportSheetMaker() { return ZMFeatureSheetFactory::hasSheetMaker(kImageImportAction); }
bool ZMImportSheetFactory::hasTrackImportSheetMaker() { return ZMFeatureSheetFactory::hasSheetMaker(kTrackImportAction); }

ZMSheetViewController *ZMImportSheetFactory::makeImageImportSheet()
{
    return makeCheckedPage<ZMImageImportSheet>(maker(kImageImportAction));
}

ZMSheetViewController *ZMImportSheetFactory::makeTrackImportSheet()
{
    return makeCheckedPage<ZMTrackImportSheet>(maker(kTrackImportAction));
}

ZMImageImportSheet *ZMImportSheetFactory::imageImportSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMImageImportSheet *>(page);
}

ZMTrackImportSheet *ZMImportSheetFactory::trackImportSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMTrackImportSheet *>(page);
}
