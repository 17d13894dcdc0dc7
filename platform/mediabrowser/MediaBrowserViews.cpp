/*
 * Shows a library as a tree and one container as a grid, with default header and menu widgets
 * around them. The grid model takes its objects from the container and follows objectsChanged;
 * when the view asks for a picture, data() answers from a cache or starts a job on the model's own
 * thread pool, and the job's result comes back as a queued call. A generation number ties each job
 * to the object list and size it was started for, so late results are dropped. The tree writes the
 * user's choice to the library and is rebuilt whenever the library's structure changes.
 */
#include "platform/mediabrowser/MediaBrowserViews.h"

#include "platform/mediabrowser/MediaBrowserPasteboard.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QMimeData>
#include <QStandardItemModel>
#include <QThreadPool>

namespace {

// ContainerRole is set on container rows and AddActionRole, holding a section identifier, on the
// "Add Folder…" rows; a row without the role gives an empty value, which is how the rows are told
// apart.
enum Role { ContainerRole = Qt::UserRole + 1, AddActionRole };

// Runs on a pool thread, so it works from a path and a size alone and returns a QImage, not a
// QPixmap. A file that cannot be read gives a null image.
QImage makeThumbnail(const QString &path, int size)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Scaling while decoding avoids holding the full picture where the format supports it: 4000 x
    // 3000 at size 150 is read as 150 x 112. If the size is not known beforehand, the picture is
    // read unscaled.
    if (full.isValid())
        reader.setScaledSize(full.scaled(size, size, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

// ---- View factory ----------------------------------------------------------------------------

QWidget *MediaBrowserViewFactory::containerView(MediaBrowserContainer *container, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("containerView"));
    label->setContentsMargins(10, 6, 10, 6);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    if (!container)
        return label;
    // While a listing runs elsewhere the header says so, and then tells its count or why it failed.
    QPointer<MediaBrowserContainer> shown(container);
    // The label is the context of both connections, so they end with it; the QPointer covers the
    // container going first, in which case the last text stays.
    const auto update = [label, shown] {
        if (!shown)
            return;
        // Asked first: the first request starts a listing.
        const qsizetype count = shown->objects().size();
        const QString failure = shown->loadingFailure();
        if (shown->isLoading())
            label->setText(QCoreApplication::translate("MediaBrowser", "%1 (reading…)").arg(shown->name()));
        else if (!failure.isEmpty())
            label->setText(QCoreApplication::translate("MediaBrowser", "%1: %2").arg(shown->name(), failure));
        else
            label->setText(QCoreApplication::translate("MediaBrowser", "%1 (%n items)", nullptr, int(count)).arg(shown->name()));
        label->setToolTip(failure);
    };
    label->setWordWrap(true);
    QObject::connect(container, &MediaBrowserContainer::objectsChanged, label, update);
    QObject::connect(container, &MediaBrowserContainer::loadingChanged, label, update);
    // Fills the label at once, since the signals only tell of later changes.
    update();
    return label;
}

QWidget *MediaBrowserViewFactory::footerView(MediaBrowserContainer *, QWidget *) { return nullptr; }

MediaBrowserViewFactory::CellType MediaBrowserViewFactory::objectCellType(MediaBrowserContainer *) { return CellType::Image; }

QMenu *MediaBrowserViewFactory::containerContextMenu(MediaBrowserContainer *container, QWidget *parent)
{
    // Containers without a removeAction get no menu at all.
    if (!container || !container->removeAction)
        return nullptr;
    auto *menu = new QMenu(parent);
    QPointer<MediaBrowserContainer> target(container);
    // Container and action are tested again when the entry is chosen, because either may have gone
    // while the menu was open.
    menu->addAction(QCoreApplication::translate("MediaBrowser", "Remove"), [target] {
        if (target && target->removeAction)
            target->removeAction(target);
    });
    return menu;
}

// ---- Grid model ------------------------------------------------------------------------------

MediaBrowserGridModel::MediaBrowserGridModel(QObject *parent) : QAbstractListModel(parent)
{
    m_pool = new QThreadPool(this);
    m_pool->setMaxThreadCount(4);
}

MediaBrowserGridModel::~MediaBrowserGridModel()
{
    // Queued jobs are dropped and running ones waited for, so no job is still at work when the
    // members it reports to are destroyed.
    ++m_generation;
    m_pool->clear();
    m_pool->waitForDone();
}

void MediaBrowserGridModel::setContainer(MediaBrowserContainer *container)
{
    // Without this the model would go on taking changes from the container it showed before.
    if (m_container)
        m_container->disconnect(this);
    m_container = container;
    // Listed before the model follows the container, so a first listing is taken (and counted) once.
    const QList<MediaBrowserObject *> objects = container ? container->objects() : QList<MediaBrowserObject *>();
    if (container)
        connect(container, &MediaBrowserContainer::objectsChanged, this, [this] {
            // The container is asked anew on each change, so the model's raw object pointers are
            // replaced as soon as the container announces a new list.
            setObjects(m_container ? m_container->objects() : QList<MediaBrowserObject *>());
            reportListing();
        });
    setObjects(objects);
    reportListing();
}

// Call this before setContainer, which reports the first listing itself; a controller set
// afterwards misses that listing.
void MediaBrowserGridModel::setStatistics(MediaBrowserStatisticsController *controller, const QString &libraryIdentifier)
{
    m_statistics = controller;
    m_libraryIdentifier = libraryIdentifier;
}

void MediaBrowserGridModel::reportListing()
{
    // A listing still under way is not counted here; it is reported when objectsChanged arrives
    // with the container loaded.
    if (m_statistics && m_container && m_container->isLoaded())
        m_statistics->containerListed(m_libraryIdentifier, m_objects.size());
}

void MediaBrowserGridModel::setObjects(const QList<MediaBrowserObject *> &objects)
{
    beginResetModel();
    // Jobs already running cannot be stopped, so the new generation makes their results be
    // ignored; clearing the pool drops those still queued. The finished pictures in m_thumbnails
    // are kept, as they are found by identifier and not by row.
    ++m_generation;
    m_pool->clear();
    m_objects = objects;
    m_requested.clear();
    m_waiting.clear();
    endResetModel();
}

void MediaBrowserGridModel::setThumbnailSize(int size)
{
    if (size == m_thumbnailSize)
        return;
    beginResetModel();
    // Pictures of the old size are useless now. Forgetting the requests lets the view ask again at
    // the new size, and the new generation keeps old-size results from landing in the emptied
    // cache.
    m_thumbnailSize = size;
    m_thumbnails.clear();
    m_requested.clear();
    ++m_generation;
    endResetModel();
}

int MediaBrowserGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_objects.size()); }

Qt::ItemFlags MediaBrowserGridModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

QVariant MediaBrowserGridModel::data(const QModelIndex &index, int role) const
{
    // objectAt gives null for a row outside the list, so an invalid index (row -1) ends here as
    // well.
    MediaBrowserObject *object = objectAt(index.row());
    if (!object)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return object->zemlografName();
    case Qt::DecorationRole: {
        // A null image from an unreadable file is a hit too, so such a file is not decoded again
        // at each repaint.
        const auto it = m_thumbnails.constFind(object->zemlografIdentifer());
        if (it != m_thumbnails.constEnd())
            return *it;
        // Asked for by the view for the items it draws: the visible ones. Until the picture is
        // there the cell keeps its size with an empty one.
        requestThumbnail(object);
        QImage placeholder(m_thumbnailSize, m_thumbnailSize, QImage::Format_ARGB32_Premultiplied);
        placeholder.fill(Qt::transparent);
        return placeholder;
    }
    default:
        return {};
    }
}

// Starts at most one job per identifier. It is const because data() calls it, which is why the
// request bookkeeping is mutable.
void MediaBrowserGridModel::requestThumbnail(MediaBrowserObject *object) const
{
    const QString identifier = object->zemlografIdentifer();
    const QString path = object->thumbnailPath();
    if (path.isEmpty() || m_requested.contains(identifier))
        return;
    // Marked before the suspension test, so an object that is repainted while the tasks are
    // suspended joins m_waiting just once.
    m_requested.insert(identifier);
    if (MediaBrowserTasks::isSuspended()) {
        m_waiting << object;
        return;
    }
    auto *self = const_cast<MediaBrowserGridModel *>(this);
    QPointer<MediaBrowserGridModel> guard(self);
    // Everything the job needs is copied here on the main thread; the job itself reads no member
    // of the model.
    const quint64 generation = m_generation;
    const int size = m_thumbnailSize;
    const QPointer<MediaBrowserStatisticsController> statistics = m_statistics;
    const QString library = m_libraryIdentifier;
    m_pool->start([guard, generation, identifier, path, size, statistics, library] {
        // The switch is asked again when the job starts.
        if (MediaBrowserTasks::isSuspended()) {
            // No picture was made, so the request is forgotten on the main thread and the next
            // data() call for the object can ask again.
            QMetaObject::invokeMethod(guard, [guard, identifier] {
                if (guard)
                    guard->m_requested.remove(identifier);
            }, Qt::QueuedConnection);
            return;
        }
        const QImage image = makeThumbnail(path, size);
        // The queued call brings the result to the model's own thread, the only one that may
        // change the cache or emit dataChanged.
        QMetaObject::invokeMethod(
            guard,
            [guard, generation, identifier, image, statistics, library] {
                // The objects or the size changed while the job ran: its picture is neither
                // counted nor stored.
                if (!guard || guard->m_generation != generation)
                    return;
                ++guard->m_started;
                if (statistics)
                    statistics->thumbnailFinished(library, !image.isNull());
                guard->m_requested.remove(identifier);
                guard->m_thumbnails.insert(identifier, image);
                // Rows are searched for by identifier rather than remembered, and every match is
                // announced, so two rows with the same identifier both get the picture.
                for (int row = 0; row < guard->m_objects.size(); ++row)
                    if (guard->m_objects[row]->zemlografIdentifer() == identifier)
                        emit guard->dataChanged(guard->index(row), guard->index(row), {Qt::DecorationRole});
            },
            Qt::QueuedConnection);
    });
}

void MediaBrowserGridModel::resumeThumbnails()
{
    // The list is taken out first because requestThumbnail appends to m_waiting again if the tasks
    // are still suspended.
    const QList<QPointer<MediaBrowserObject>> waiting = std::exchange(m_waiting, {});
    for (const QPointer<MediaBrowserObject> &object : waiting)
        if (object) {
            // Without this requestThumbnail would take the object for one already asked for and
            // return.
            m_requested.remove(object->zemlografIdentifer());
            requestThumbnail(object);
        }
}

QStringList MediaBrowserGridModel::mimeTypes() const { return {MediaBrowserPasteboard::MimeType, QStringLiteral("text/uri-list")}; }

QMimeData *MediaBrowserGridModel::mimeData(const QModelIndexList &indexes) const
{
    // Indexes arrive in the order of selection and may repeat a row. Rows 5, 2, 5 become 2, 5, so
    // a drag carries each object once and in grid order.
    QList<int> rows;
    for (const QModelIndex &index : indexes)
        if (!rows.contains(index.row()))
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    QList<MediaBrowserObject *> objects;
    for (int row : rows)
        if (MediaBrowserObject *object = objectAt(row))
            objects << object;
    auto *data = new QMimeData;
    MediaBrowserPasteboard::writeObjects(data, objects);
    return data;
}

// ---- Grid ------------------------------------------------------------------------------------

MediaBrowserObjectGrid::MediaBrowserObjectGrid(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("objectGrid"));
    m_model = new MediaBrowserGridModel(this);
    setModel(m_model);
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setWordWrap(true);
    // The model already has this size and returns early; the call is needed for the view's icon
    // and grid sizes.
    setThumbnailSize(150);
}

void MediaBrowserObjectGrid::setContainer(MediaBrowserContainer *container) { m_model->setContainer(container); }

void MediaBrowserObjectGrid::setThumbnailSize(int size)
{
    m_model->setThumbnailSize(size);
    setIconSize(QSize(size, size));
    // The extra space leaves room for the name below the picture: size 150 gives cells of 174 x
    // 190.
    setGridSize(QSize(size + 24, size + 40));
}

void MediaBrowserObjectGrid::setCellType(MediaBrowserViewFactory::CellType type)
{
    // Sounds have no picture: a list of names.
    setViewMode(type == MediaBrowserViewFactory::CellType::Audio ? QListView::ListMode : QListView::IconMode);
    // An empty grid size lets the list lay out rows by their own height. Going back to pictures
    // runs setThumbnailSize with the model's size, which restores the grid.
    if (type == MediaBrowserViewFactory::CellType::Audio)
        setGridSize(QSize());
    else
        setThumbnailSize(m_model->thumbnailSize());
}

QList<MediaBrowserObject *> MediaBrowserObjectGrid::selectedObjects() const
{
    QList<MediaBrowserObject *> objects;
    QModelIndexList rows = selectionModel()->selectedIndexes();
    // The selection model lists indexes in the order they were selected; callers get the objects
    // in row order.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : rows)
        if (MediaBrowserObject *object = m_model->objectAt(index.row()))
            objects << object;
    return objects;
}

// ---- Library view ----------------------------------------------------------------------------

MediaBrowserLibraryView::MediaBrowserLibraryView(MediaBrowserLibrary *library, MediaBrowserViewFactory *factory, QWidget *parent)
    : QTreeView(parent), m_library(library), m_factory(factory)
{
    setObjectName(QStringLiteral("libraryView"));
    m_model = new QStandardItemModel(this);
    setModel(m_model);
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        // Clearing and refilling the tree moves the current index; without this test a reload
        // would overwrite the library's selected container.
        if (m_reloading || !m_library)
            return;
        // Section, source and note rows hold no container, so making one of them current leaves
        // the library's selection as it was.
        if (MediaBrowserContainer *container = containerAt(current))
            m_library->setSelectedContainer(container);
    });
    connect(this, &QTreeView::clicked, this, [this](const QModelIndex &index) {
        if (!m_library)
            return;
        const QString section = index.data(AddActionRole).toString();
        if (section.isEmpty())
            return;
        // The section is looked up by identifier at the click, so the row keeps no pointer to it.
        if (MediaBrowserSection *target = m_library->section(section); target && target->addAction)
            target->addAction();
    });
    connect(library, &MediaBrowserLibrary::structureChanged, this, &MediaBrowserLibraryView::reload);
    reload();
}

MediaBrowserContainer *MediaBrowserLibraryView::containerAt(const QModelIndex &index) const
{
    return qobject_cast<MediaBrowserContainer *>(index.data(ContainerRole).value<QObject *>());
}

void MediaBrowserLibraryView::reload()
{
    if (!m_library)
        return;
    m_reloading = true;
    m_model->clear();
    // A std::function rather than plain auto, because the lambda calls itself for the containers
    // nested below.
    std::function<void(QStandardItem *, MediaBrowserContainer *)> addContainer = [&](QStandardItem *parent, MediaBrowserContainer *container) {
        auto *item = new QStandardItem(QIcon::fromTheme(container->kind() == QLatin1String("photosAlbum") ? QStringLiteral("folder-pictures")
                                                                                                           : QStringLiteral("folder")),
                                       container->name());
        // Stored as QObject pointer: containerAt casts it back, and indexOfContainer has to search
        // with a value of the same type.
        item->setData(QVariant::fromValue<QObject *>(container), ContainerRole);
        parent->appendRow(item);
        for (MediaBrowserContainer *child : container->subcontainers())
            addContainer(item, child);
    };
    for (MediaBrowserSection *section : m_library->sections()) {
        if (section->sources().isEmpty() && !section->addAction)
            continue; // an empty section ("Internet") is not shown
        auto *sectionItem = new QStandardItem(section->name().toUpper());
        QFont font = sectionItem->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        sectionItem->setFont(font);
        sectionItem->setSelectable(false);
        m_model->appendRow(sectionItem);
        for (MediaBrowserSource *source : section->sources()) {
            auto *sourceItem = new QStandardItem(source->name());
            sourceItem->setSelectable(false);
            // Loading takes precedence over a reason for being unavailable. Either one is shown as
            // a disabled first row below the source and as its tooltip.
            const QString note = source->isLoading() ? QCoreApplication::translate("MediaBrowser", "Reading…") : source->unavailableReason();
            if (!note.isEmpty()) {
                sourceItem->setToolTip(note);
                auto *noteItem = new QStandardItem(note);
                noteItem->setEnabled(false);
                noteItem->setSelectable(false);
                sourceItem->appendRow(noteItem);
            }
            sectionItem->appendRow(sourceItem);
            // Containers of a folder source hang directly below the section, beside the source's
            // own row; those of other sources hang below their source.
            for (MediaBrowserContainer *container : source->containers())
                addContainer(source->isFolderSource() ? sectionItem : sourceItem, container);
        }
        if (section->addAction) {
            auto *add = new QStandardItem(QIcon::fromTheme(QStringLiteral("list-add")), QCoreApplication::translate("MediaBrowser", "Add Folder…"));
            add->setData(section->identifier(), AddActionRole);
            add->setSelectable(false);
            sectionItem->appendRow(add);
        }
    }
    expandAll();
    // clear() destroyed the old rows, so the selection is found again through the container.
    // m_reloading is still set, so this is not written back to the library.
    if (MediaBrowserContainer *selected = m_library->selectedContainer()) {
        const QModelIndex index = indexOfContainer(selected);
        if (index.isValid())
            setCurrentIndex(index);
    }
    m_reloading = false;
}

QModelIndex MediaBrowserLibraryView::indexOfContainer(MediaBrowserContainer *container) const
{
    // Searches from the first top-level row through all levels and stops at the first hit; without
    // a hit, value(0) gives an invalid index.
    const QModelIndexList found = m_model->match(m_model->index(0, 0), ContainerRole, QVariant::fromValue<QObject *>(container), 1,
                                                 Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
}

void MediaBrowserLibraryView::contextMenuEvent(QContextMenuEvent *event)
{
    MediaBrowserContainer *container = containerAt(indexAt(event->pos()));
    QMenu *menu = container && m_factory ? m_factory->containerContextMenu(container, this) : nullptr;
    if (!menu)
        return;
    // popup() returns while the menu is still open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
