#include "tracks/ZMTracksViewController.h"

#include "model/TrackLog.h"
#include "photos/ZMImageFiles.h"
#include "shell/ZMMasterViewController.h"
#include "util/Formatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMSecondsFormatter.h"

#include <QFileInfo>

#include <algorithm>

ZMTracksViewController::ZMTracksViewController(QWidget *parent) : ZMMasterViewContentController(parent)
{
    setEmptyOverlayString(zm_localizedString("Drop track log and waypoint files here"));
}

ZMTracksViewController::~ZMTracksViewController() = default;

QList<ArrayControllerModel::Column> ZMTracksViewController::columns()
{
    ArrayControllerModel::Column duration;
    duration.title = zm_localizedString("Duration");
    duration.data = [](ManagedObject *object, int role) -> QVariant {
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        if (role != Qt::DisplayRole)
            return {};
        const QDateTime begin = object->value(QStringLiteral("beginDate")).toDateTime();
        const QDateTime end = object->value(QStringLiteral("endDate")).toDateTime();
        if (!begin.isValid() || !end.isValid())
            return {};
        return zm_secondsFormatter()->stringForObjectValue(double(begin.msecsTo(end)) / 1000.0);
    };
    return {
        textColumn(zm_localizedString("Name"), QStringLiteral("name")),
        dateColumn(zm_localizedString("Begin"), QStringLiteral("beginDate")),
        dateColumn(zm_localizedString("End"), QStringLiteral("endDate")),
        duration,
    };
}

QString ZMTracksViewController::headerFormat() const
{
    return zm_localizedString("%1 track logs");
}

QString ZMTracksViewController::selectedHeaderFormat() const
{
    return zm_localizedString("%1 track logs selected");
}

bool ZMTracksViewController::validateTrackLogFileDrop(ZMMasterViewController *master, const QStringList &paths)
{
    if (!master || !ZMMasterViewController::canLoadTrackLogs())
        return false;
    if (std::any_of(paths.begin(), paths.end(), [](const QString &path) {
            return QFileInfo(path).isDir() || TrackLog::isReadableFile(path);
        }))
        return true;
    if (std::any_of(paths.begin(), paths.end(), [](const QString &path) { return vk_isReadableFile(path); })) {
        master->selectTabAtIndex(0);
        return true;
    }
    return false;
}

bool ZMTracksViewController::validateFileDrop(const QStringList &paths)
{
    return validateTrackLogFileDrop(masterViewController(), paths);
}

bool ZMTracksViewController::acceptFileDrop(const QStringList &paths)
{
    masterViewController()->loadTrackLogsFromPaths(paths);
    return true;
}
