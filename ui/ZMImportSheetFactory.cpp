#include "ui/ZMImportSheetFactory.h"

#include "imaging/ZMImageFiles.h"
#include "model/TrackLog.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMSheetController.h"
#include "ui/ZMSheetViewController.h"
#include "util/Formatter.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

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

QStringList ZMImportSheetFactory::filesNotTaken(const QStringList &givenPaths)
{
    QStringList files;
    for (const QString &path : givenPaths) {
        const QFileInfo info(path);
        if (!info.isFile() || TrackLog::isTrackLogFile(path) || vk_isPhotoFile(path))
            continue;
        if (info.suffix().compare(QLatin1String("xmp"), Qt::CaseInsensitive) == 0) {
            const QStringList partners = info.dir().entryList({info.completeBaseName() + QStringLiteral(".*")}, QDir::Files);
            if (partners.size() > 1)
                continue; // a sidecar, read with its photo
        }
        files << path;
    }
    return files;
}

void ZMImportSheetFactory::registerFilesNotTaken(ZMSheetController *sheet, const QStringList &files)
{
    if (!sheet || files.isEmpty())
        return;
    constexpr qsizetype NamesShown = 20;
    QStringList names;
    for (qsizetype i = 0; i < std::min(files.size(), NamesShown); ++i)
        names << QStringLiteral("\u201c%1\u201d").arg(QFileInfo(files.at(i)).fileName());
    QString list = names.join(QStringLiteral(", "));
    if (files.size() > NamesShown)
        list += zm_localizedString(" and %1 more").arg(files.size() - NamesShown);
    QStringList extensions(TrackLog::readableExtensions().cbegin(), TrackLog::readableExtensions().cend());
    extensions.sort();
    for (QString &extension : extensions)
        extension.prepend(QLatin1Char('.'));
    const QString why = files.size() == 1
        ? zm_localizedString("%1 is neither a photo or video nor a track log that Zemlograf reads (%2).")
        : zm_localizedString("%1 are neither photos or videos nor track logs that Zemlograf reads (%2).");
    sheet->registerErrorWithMessage(
        zm_localizedCountString(files.size(), "%1 file was not loaded", "%1 files were not loaded"),
        why.arg(list, extensions.join(QStringLiteral(", "))));
}
