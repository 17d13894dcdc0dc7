#include "photos/ZMImagesViewController.h"

#include "model/TrackLog.h"
#include "photos/ZMImageFiles.h"
#include "shell/ZMMasterViewController.h"
#include "util/Formatter.h"

#include <QFileInfo>

#include <algorithm>

ZMImagesViewController::ZMImagesViewController(QWidget *parent) : ZMMasterViewContentController(parent)
{
    setEmptyOverlayString(zm_localizedString("Drop photos and videos here"));
}

ZMImagesViewController::~ZMImagesViewController() = default;

QList<ArrayControllerModel::Column> ZMImagesViewController::columns()
{
    return {
        textColumn(zm_localizedString("Name"), QStringLiteral("name")),
        dateColumn(zm_localizedString("Date & Time"), QStringLiteral("timestamp")),
        latitudeColumn(zm_localizedString("Latitude"), QStringLiteral("latitude")),
        longitudeColumn(zm_localizedString("Longitude"), QStringLiteral("longitude")),
        altitudeColumn(zm_localizedString("Altitude"), QStringLiteral("altitude")),
    };
}

QString ZMImagesViewController::headerFormat() const
{
    return zm_localizedString("%1 photos");
}

QString ZMImagesViewController::selectedHeaderFormat() const
{
    return zm_localizedString("%1 photos selected");
}

bool ZMImagesViewController::validateFileDrop(const QStringList &paths)
{
    if (!ZMMasterViewController::canLoadImages())
        return false;
    if (std::any_of(paths.begin(), paths.end(), [](const QString &path) {
            return QFileInfo(path).isDir() || vk_isReadableFile(path);
        }))
        return true;
    if (std::any_of(paths.begin(), paths.end(), [](const QString &path) { return TrackLog::isReadableFile(path); })) {
        masterViewController()->selectTabAtIndex(1);
        return true;
    }
    return false;
}

bool ZMImagesViewController::acceptFileDrop(const QStringList &paths)
{
    masterViewController()->loadImagesFromPaths(paths);
    return true;
}
