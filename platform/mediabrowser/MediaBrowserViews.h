#pragma once
// The media browser's views: the library view (a tree of sections, sources and containers), the
// object grid of one container (thumbnails made off the main thread for the items a view shows,
// never while the browser's tasks are suspended; drags carry the objects) and the view factory
// that programs customise. Main thread.

#include "platform/mediabrowser/MediaBrowserLibrary.h"
#include "platform/mediabrowser/MediaBrowserStatistics.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QTreeView>

class QMenu;
class QStandardItemModel;
class QThreadPool;

class MediaBrowserViewFactory
{
public:
    enum class CellType { Image, Audio };
    virtual ~MediaBrowserViewFactory() = default;
    // A header for the container (its name and number of items); nullptr for none.
    virtual QWidget *containerView(MediaBrowserContainer *container, QWidget *parent);
    // A footer below the grid; nullptr for none.
    virtual QWidget *footerView(MediaBrowserContainer *container, QWidget *parent);
    virtual CellType objectCellType(MediaBrowserContainer *container);
    // The container's context menu (the default offers "Remove" for removable folders).
    virtual QMenu *containerContextMenu(MediaBrowserContainer *container, QWidget *parent);
};

// The objects of one container, with thumbnails.
class MediaBrowserGridModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit MediaBrowserGridModel(QObject *parent = nullptr);
    ~MediaBrowserGridModel() override;

    MediaBrowserContainer *container() const { return m_container; }
    void setContainer(MediaBrowserContainer *container);
    void setObjects(const QList<MediaBrowserObject *> &objects);
    QList<MediaBrowserObject *> objects() const { return m_objects; }
    // Where the model reports its listings and thumbnails, under the identifier of the library
    // whose containers it shows; none: no reports.
    void setStatistics(MediaBrowserStatisticsController *controller, const QString &libraryIdentifier);
    MediaBrowserObject *objectAt(int row) const { return m_objects.value(row); }
    int thumbnailSize() const { return m_thumbnailSize; }
    void setThumbnailSize(int size);
    // Thumbnails asked for and not yet made.
    int pendingThumbnailCount() const { return int(m_requested.size()); }
    // Jobs that started (tests: none while suspended).
    int startedThumbnailJobs() const { return m_started; }
    // Retries the thumbnails that waited while the tasks were suspended.
    void resumeThumbnails();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

private:
    void requestThumbnail(MediaBrowserObject *object) const;
    void reportListing();

    QPointer<MediaBrowserContainer> m_container;
    QPointer<MediaBrowserStatisticsController> m_statistics;
    QString m_libraryIdentifier;
    QList<MediaBrowserObject *> m_objects;
    int m_thumbnailSize = 150;
    mutable QHash<QString, QImage> m_thumbnails;
    mutable QSet<QString> m_requested;
    mutable QList<QPointer<MediaBrowserObject>> m_waiting;
    mutable int m_started = 0;
    quint64 m_generation = 0;
    QThreadPool *m_pool = nullptr;
};

class MediaBrowserObjectGrid : public QListView
{
    Q_OBJECT
public:
    explicit MediaBrowserObjectGrid(QWidget *parent = nullptr);
    MediaBrowserGridModel *gridModel() const { return m_model; }
    void setContainer(MediaBrowserContainer *container);
    void setStatistics(MediaBrowserStatisticsController *controller, const QString &libraryIdentifier)
    {
        m_model->setStatistics(controller, libraryIdentifier);
    }
    void setThumbnailSize(int size);
    void setCellType(MediaBrowserViewFactory::CellType type);
    QList<MediaBrowserObject *> selectedObjects() const;

private:
    MediaBrowserGridModel *m_model = nullptr;
};

class MediaBrowserLibraryView : public QTreeView
{
    Q_OBJECT
public:
    MediaBrowserLibraryView(MediaBrowserLibrary *library, MediaBrowserViewFactory *factory, QWidget *parent = nullptr);
    MediaBrowserLibrary *library() const { return m_library; }
    // Rebuilds the tree from the library (it follows the library's changes).
    void reload();
    // The tree's row of a container (invalid when not shown).
    QModelIndex indexOfContainer(MediaBrowserContainer *container) const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    MediaBrowserContainer *containerAt(const QModelIndex &index) const;

    QPointer<MediaBrowserLibrary> m_library;
    MediaBrowserViewFactory *m_factory = nullptr;
    QStandardItemModel *m_model = nullptr;
    bool m_reloading = false;
};
