/*
 * Maps each geotagging sheet to an installed maker and makes pages from it on request. makeSheet
 * looks the maker up, runs it and lets hasInterface decide whether the new page is handed out or
 * deleted. Callers then use the typed casts to configure the page, and sheetForAction turns an
 * action name into the sheet to ask for. The maker table is shared by the whole process and is not
 * locked.
 */
#include "shell/ZMGeotagSheetFactory.h"

#include "shell/ZMSheetViewController.h"

#include <QDebug>

#include <map>

namespace {

using Sheet = ZMGeotagSheetFactory::Sheet;

std::map<Sheet, ZMGeotagSheetFactory::SheetMaker> &makers()
{
    // Built on the first call, so a maker can be installed at any point of the start-up.
    static std::map<Sheet, ZMGeotagSheetFactory::SheetMaker> table;
    return table;
}

// Whether `page` has the interface its callers configure it through.
bool hasInterface(Sheet sheet, ZMSheetViewController *page)
{
    switch (sheet) {
    case Sheet::CameraSetup:
        return dynamic_cast<ZMCameraSetupSheet *>(page) != nullptr;
    case Sheet::TrackGeocode:
        return dynamic_cast<ZMTrackGeocodeSheet *>(page) != nullptr;
    case Sheet::ImageGeocoding:
        // The track import begins the run as it is, without configuring it.
        return true;
    case Sheet::TimestampLoading:
        return dynamic_cast<ZMTimestampLoadingSheet *>(page) != nullptr;
    // These pages are accepted as they are, with no interface to check.
    case Sheet::GapFill:
    case Sheet::GreatCircle:
    case Sheet::AltitudeLookup:
        return true;
    }
    // The switch has no default label, which lets a compiler warn about a sheet without a case. A
    // value that gets here counts as lacking its interface, so makeSheet deletes its page.
    return false;
}

} // namespace

void ZMGeotagSheetFactory::setSheetMaker(Sheet sheet, SheetMaker maker)
{
    // An empty maker erases the entry instead of being stored. An entry in the table therefore
    // holds a callable maker: hasSheetMaker only has to count it, and makeSheet calls it without a
    // test.
    if (maker)
        makers()[sheet] = std::move(maker);
    else
        makers().erase(sheet);
}

bool ZMGeotagSheetFactory::hasSheetMaker(Sheet sheet)
{
    return makers().count(sheet) > 0;
}

ZMSheetViewController *ZMGeotagSheetFactory::makeSheet(Sheet sheet)
{
    const auto it = makers().find(sheet);
    if (it == makers().end())
        return nullptr;
    ZMSheetViewController *page = it->second();
    if (page && !hasInterface(sheet, page)) {
        qWarning().noquote() << "## ERROR: Geotagging sheet" << page->metaObject()->className()
                             << "lacks its interface";
        delete page;
        return nullptr;
    }
    return page;
}

// An unknown action returns false and leaves *sheet untouched; a null `sheet` just asks whether
// the action is known. "gapFillGeocodeAction", for example, gives GapFill and true.
bool ZMGeotagSheetFactory::sheetForAction(const QByteArray &action, Sheet *sheet)
{
    static const QHash<QByteArray, Sheet> table = {
        {"cameraSetupAction", Sheet::CameraSetup},
        {"trackLogGeocodeAction", Sheet::TrackGeocode},
        {"gapFillGeocodeAction", Sheet::GapFill},
        {"greatCircleGeocodeAction", Sheet::GreatCircle},
        {"altitudeLookupAction", Sheet::AltitudeLookup},
    };
    const auto it = table.constFind(action);
    if (it == table.constEnd())
        return false;
    if (sheet)
        *sheet = *it;
    return true;
}

ZMCameraSetupSheet *ZMGeotagSheetFactory::cameraSetupSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMCameraSetupSheet *>(page);
}

ZMTrackGeocodeSheet *ZMGeotagSheetFactory::trackGeocodeSheet(ZMSheetViewController *page)
{
    // A null page gives null, so the result of makeSheet can be passed in unchecked.
    return dynamic_cast<ZMTrackGeocodeSheet *>(page);
}

ZMImageGeocodingSheet *ZMGeotagSheetFactory::imageGeocodingSheet(ZMSheetViewController *page)
{
    // Can be null even for a page from makeImageGeocodingSheet, because hasInterface accepts that
    // sheet without looking at its class.
    return dynamic_cast<ZMImageGeocodingSheet *>(page);
}

ZMTimestampLoadingSheet *ZMGeotagSheetFactory::timestampLoadingSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMTimestampLoadingSheet *>(page);
}

ZMSheetViewController *ZMGeotagSheetFactory::makeImageGeocodingSheet()
{
    return makeSheet(Sheet::ImageGeocoding);
}
