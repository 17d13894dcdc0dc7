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

// The maker's page when it has the interface `Interface`; otherwise the page is dropped.
template <class Interface> ZMSheetViewController *makePage(const ZMImportSheetFactory::SheetMaker &maker)
{
    if (!maker)
        return nullptr;
    ZMSheetViewController *page = maker();
    if (page && !dynamic_cast<Interface *>(page)) {
        qWarning().noquote() << "## ERROR: Import sheet" << page->metaObject()->className()
                             << "lacks the import interface";
        delete page;
        return nullptr;
    }
    return page;
}

} // namespace

void ZMImportSheetFactory::setImageImportSheetMaker(SheetMaker maker) { imageMaker() = std::move(maker); }
void ZMImportSheetFactory::setTrackImportSheetMaker(SheetMaker maker) { trackMaker() = std::move(maker); }
bool ZMImportSheetFactory::hasImageImportSheetMaker() { return bool(imageMaker()); }
bool ZMImportSheetFactory::hasTrackImportSheetMaker() { return bool(trackMaker()); }

ZMSheetViewController *ZMImportSheetFactory::makeImageImportSheet()
{
    return makePage<ZMImageImportSheet>(imageMaker());
}

ZMSheetViewController *ZMImportSheetFactory::makeTrackImportSheet()
{
    return makePage<ZMTrackImportSheet>(trackMaker());
}

ZMImageImportSheet *ZMImportSheetFactory::imageImportSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMImageImportSheet *>(page);
}

ZMTrackImportSheet *ZMImportSheetFactory::trackImportSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMTrackImportSheet *>(page);
}
