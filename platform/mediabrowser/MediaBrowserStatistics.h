#pragma once
// What the media browser's views have done, kept per library identifier for the run: the
// container listings a grid showed and the objects in them, and the thumbnails it made or could
// not make. The views report here; anyone may read it. One shared controller. Main thread.

#include <QHash>
#include <QObject>
#include <QStringList>

class MediaBrowserStatisticsController : public QObject
{
    Q_OBJECT
public:
    struct Counts
    {
        int containersListed = 0;
        qint64 objectsListed = 0;
        qint64 thumbnailsLoaded = 0;
        qint64 thumbnailsFailed = 0;
        bool operator==(const Counts &) const = default;
    };

    explicit MediaBrowserStatisticsController(QObject *parent = nullptr);
    // The controller the browser's views share (made on first use, lives for the run).
    static MediaBrowserStatisticsController *shared();

    // Zero counts for a library nothing was reported for.
    Counts counts(const QString &libraryIdentifier) const { return m_counts.value(libraryIdentifier); }
    // The libraries something was reported for, sorted.
    QStringList libraryIdentifiers() const;

    // A view showed a container's objects.
    void containerListed(const QString &libraryIdentifier, qsizetype objectCount);
    // A view's thumbnail was made (or its file gave no picture).
    void thumbnailFinished(const QString &libraryIdentifier, bool loaded);

signals:
    void statisticsChanged(const QString &libraryIdentifier);

private:
    QHash<QString, Counts> m_counts;
};
