/*
 * Counts listings and thumbnails per library identifier and emits statisticsChanged after each
 * report, once the counts are updated.
 */
#include "platform/mediabrowser/MediaBrowserStatistics.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

MediaBrowserStatisticsController::MediaBrowserStatisticsController(QObject *parent) : QObject(parent) {}

MediaBrowserStatisticsController *MediaBrowserStatisticsController::shared()
{
    static QPointer<MediaBrowserStatisticsController> controller;
    // The controller is a child of qApp and goes with it; the QPointer then turns null, so a later
    // call makes a new one instead of returning a dangling pointer.
    if (!controller)
        controller = new MediaBrowserStatisticsController(qApp);
    return controller;
}

QStringList MediaBrowserStatisticsController::libraryIdentifiers() const
{
    QStringList identifiers = m_counts.keys();
    std::sort(identifiers.begin(), identifiers.end());
    return identifiers;
}

void MediaBrowserStatisticsController::containerListed(const QString &libraryIdentifier, qsizetype objectCount)
{
    // operator[] adds zero counts for a library on its first report.
    Counts &counts = m_counts[libraryIdentifier];
    ++counts.containersListed;
    // A negative count adds nothing, so the total never goes down.
    counts.objectsListed += std::max<qsizetype>(objectCount, 0);
    emit statisticsChanged(libraryIdentifier);
}

void MediaBrowserStatisticsController::thumbnailFinished(const QString &libraryIdentifier, bool loaded)
{
    Counts &counts = m_counts[libraryIdentifier];
    ++(loaded ? counts.thumbnailsLoaded : counts.thumbnailsFailed);
    emit statisticsChanged(libraryIdentifier);
}
