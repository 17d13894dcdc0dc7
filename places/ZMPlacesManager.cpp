/*
 * Opens the places store, keeps its context and arranged lists, and answers searches and
 * insertions on them. The constructor asks managedObjectContext() for the context, which in turn
 * has persistentStoreCoordinator() open the file, after bringing over an older store if the
 * current one does not exist yet. The array controllers and change handlers are attached only once
 * that has succeeded. Changes then take two routes: the watch connections and saves lead to
 * postPlacesUpdated(), while value changes, insertions and deletions clear the cached sort order
 * and folded texts the searches read. The searches and addPlaceItemWithBlock() use the existing
 * context and never open the store themselves.
 */
#include "places/ZMPlacesManager.h"

#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "places/ZMPlacesLegacyStore.h"
#include "platform/NotificationCenter.h"
#include "platform/store/ArrayController.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/Predicate.h"
#include "platform/store/UndoManager.h"
#include "util/VKPathAdditions.h"
#include "util/VKTemporary.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

namespace {

// The store type for both the real store and the temporary one built during migration, so the
// migrated file can be opened as the current store unchanged.
const QString kSQLiteType = QStringLiteral("SQLite");

// Options shared by the current store and the one migrateLegacyStore builds;
// persistentStoreCoordinator adds two more for the current store.
QVariantMap storeOptions()
{
    // With journal mode DELETE, SQLite removes its journal after each transaction instead of
    // keeping a write-ahead log beside the database. The closed store is then a single file, which
    // migrateLegacyStore relies on when it moves just that file into place.
    return {{QStringLiteral("NSSQLitePragmasOption"), QVariantMap{{QStringLiteral("journal_mode"), QStringLiteral("DELETE")}}}};
}

} // namespace

ZMPlacesManager *ZMPlacesManager::sharedPlacesManager()
{
    // The application object becomes the parent and so deletes the manager. Unsaved changes are
    // written earlier, by the aboutToQuit connection made in the constructor.
    static ZMPlacesManager *shared = nullptr;
    if (!shared)
        shared = new ZMPlacesManager(zemlografSupportFolder(), QCoreApplication::instance());
    return shared;
}

ZMPlacesManager::ZMPlacesManager(const QString &folder, QObject *parent) : QObject(parent), m_folder(folder)
{
    // Without a context the constructor stops here: both controllers stay null and nothing is
    // connected. That is why startWatchingPlaces and topLevelPlaceItems test the controller before
    // using it.
    if (!managedObjectContext()) {
        qWarning().noquote() << "Failed to load places manager";
        return;
    }
    m_placesArrayController = new ArrayController(PlaceItem::entityName(), this);
    // Only items without a parent belong in this list; members of a group are reached through the
    // group. The groups controller below has no such predicate, so it also holds groups nested in
    // other groups.
    m_placesArrayController->setFetchPredicate(
        Predicate::format(QStringLiteral("%K == nil"), {PlaceItemRelationships::parent()}));
    m_placesArrayController->setSortDescriptors(sortDescriptors());
    m_placesArrayController->setManagedObjectContext(m_context.get());
    m_groupsArrayController = new ArrayController(PlaceGroup::entityName(), this);
    m_groupsArrayController->setSortDescriptors(sortDescriptors());
    m_groupsArrayController->setManagedObjectContext(m_context.get());

    startWatchingPlaces();
    // This connection and the ones below are not kept in m_watchConnections. After
    // stopWatchingPlaces a save is therefore still announced, and the search caches are still
    // cleared when places change.
    connect(m_context.get(), &ManagedObjectContext::didSave, this, [this] {
        m_placesArrayController->rearrangeObjects();
        postPlacesUpdated();
    });
    connect(m_context.get(), &ManagedObjectContext::objectValueChanged, this, &ZMPlacesManager::contextObjectValueChanged);
    connect(m_context.get(), &ManagedObjectContext::objectsDidChange, this, &ZMPlacesManager::contextObjectsDidChange);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { save(); });
    // The first announcement is only queued here, so whoever creates the manager can still connect
    // to placesUpdated before it is delivered.
    postPlacesUpdated();
}

ZMPlacesManager::~ZMPlacesManager()
{
    // Disconnecting first keeps the controllers from queuing an announcement while they are being
    // torn down. Nothing is saved in the destructor.
    stopWatchingPlaces();
    // The array controllers let go of the context before it goes.
    delete m_placesArrayController;
    delete m_groupsArrayController;
    // The context was given a plain pointer to the coordinator, so it has to go before the
    // coordinator does.
    m_context.reset();
    m_coordinator.reset();
}

QString ZMPlacesManager::storeFileName(const QString &version, const QString &extension)
{
    return QStringLiteral("Places-%1.%2").arg(version, extension);
}

QString ZMPlacesManager::storeLocation(const QString &folder, const QString &name)
{
    // Never a path relative to the working folder.
    if (folder.isEmpty())
        return {};
    const QString plain = QDir(folder).filePath(name);
    // For a store that has not been created yet the resolved path is empty, and the plain path is
    // used so that there is still a place to create it.
    const QString resolved = vk_stringByResolvingSymlinksAndAliases(plain);
    return resolved.isEmpty() ? plain : vk_stringByStandardizingPath(resolved);
}

QString ZMPlacesManager::currentStorePath() const
{
    return storeLocation(m_folder, storeFileName(StoreVersion, QStringLiteral("vkzmplaces")));
}

ManagedObjectModel *ZMPlacesManager::managedObjectModel() const { return ZMModel::placesModel(); }

const SortDescriptors &ZMPlacesManager::sortDescriptors()
{
    // Both controllers and the sibling fetch in addPlaceItemWithBlock use this one list, so a
    // position in the arranged list and a position among the fetched siblings mean the same thing.
    static const SortDescriptors descriptors{SortDescriptor{PlaceItemAttributes::placeSortIndex(), true}};
    return descriptors;
}

// ---- Opening --------------------------------------------------------------------------------------

ZMPersistentStoreCoordinator *ZMPlacesManager::persistentStoreCoordinator()
{
    // An opened coordinator is kept for the life of the manager, so the file checks, the migration
    // and the in-memory message below are not repeated.
    if (m_coordinator)
        return m_coordinator.get();
    ManagedObjectModel *model = managedObjectModel();
    if (!model) {
        qWarning().noquote() << QStringLiteral("%1:%2 No model to generate a store from")
                                    .arg(QString::fromLatin1(metaObject()->className()), QStringLiteral("persistentStoreCoordinator"));
        return nullptr;
    }
    if (isInMemoryOnly()) {
        // No folder for application data (the user was told why): a store-less coordinator, so
        // places can be made and used for this run, and nothing is written anywhere.
        presentZemlografError(Error(ErrorDomain, LoadErrorCode, tr("Places can\u2019t be saved"),
                                    tr("There is no folder for %1\u2019s data, so places you add or change are kept only until %1 quits.")
                                        .arg(QStringLiteral("Zemlograf"))));
        m_coordinator = std::make_unique<ZMPersistentStoreCoordinator>(model);
        return m_coordinator.get();
    }
    const QString current = currentStorePath();
    if (!QFileInfo::exists(current)) {
        // Versions are tried newest first and the search ends at the first file found: with both
        // 6.0 and 5.0 present, only 6.0 is read.
        for (const QString &version : {QStringLiteral("6.0"), QStringLiteral("5.0")}) {
            const QString legacy = storeLocation(m_folder, storeFileName(version, QStringLiteral("storedata")));
            if (QFileInfo::exists(legacy)) {
                migrateLegacyStore(legacy);
                break;
            }
        }
    }
    auto coordinator = std::make_unique<ZMPersistentStoreCoordinator>(model);
    Error error;
    QVariantMap options = storeOptions();
    // Both automatic conversions are turned off for the current store; older data comes in through
    // migrateLegacyStore instead.
    options.insert(QStringLiteral("NSMigratePersistentStoresAutomaticallyOption"), false);
    options.insert(QStringLiteral("NSInferMappingModelAutomaticallyOption"), false);
    if (!coordinator->addPersistentStore(kSQLiteType, {}, current, options, &error)) {
        presentZemlografError(error);
        return nullptr;
    }
    // The member is set only after the store has been added. A failure above leaves it null, which
    // is what makes the next call try again.
    m_coordinator = std::move(coordinator);
    return m_coordinator.get();
}

// The legacy store is read into a new store made in a work folder beside the current one, which
// is then renamed into place, so a half-written file can never become the store. The legacy file
// is only read.
bool ZMPlacesManager::migrateLegacyStore(const QString &legacyPath)
{
    const QString current = currentStorePath();
    // The work folder sits in the same directory as the final store so that the rename at the end
    // stays within one file system. QTemporaryDir deletes the folder with whatever is left in it
    // on every way out of this method.
    QTemporaryDir work(QFileInfo(current).absolutePath() + QStringLiteral("/.Places-migration-XXXXXX"));
    if (!work.isValid()) {
        qWarning().noquote() << QStringLiteral("Failed to copy legacy Places store. Error: %1").arg(work.errorString());
        return false;
    }
    const QString migrated = QDir(work.path()).filePath(QFileInfo(current).fileName());
    {
        // The inner block closes the new store before it is moved: at its end the context is
        // destroyed first, then the coordinator it points to.
        ZMPersistentStoreCoordinator coordinator(managedObjectModel());
        Error error;
        if (!coordinator.addPersistentStore(kSQLiteType, {}, migrated, storeOptions(), &error)) {
            qWarning().noquote() << QStringLiteral("Failed to migrate legacy Places store. Error: %1").arg(error.description());
            return false;
        }
        ManagedObjectContext context;
        context.setPersistentStoreCoordinator(&coordinator);
        // The import is never undone step by step; on failure the whole work folder is dropped.
        context.setUndoManager(nullptr);
        if (!ZMPlacesLegacyStore::importStore(legacyPath, &context, &error) || !context.save(&error)) {
            qWarning().noquote() << QStringLiteral("Failed to migrate legacy Places store. Error: %1").arg(error.description());
            return false;
        }
    }
    // QFile::rename does not overwrite an existing file, so a current store that has appeared in
    // the meantime is kept and the migration reports failure.
    if (!QFile::rename(migrated, current)) {
        qWarning().noquote() << QStringLiteral("Failed to copy migrated Places store. Error: %1")
                                    .arg(QStringLiteral("%1 could not be moved to %2").arg(migrated, current));
        return false;
    }
    return true;
}

ManagedObjectContext *ZMPlacesManager::managedObjectContext()
{
    if (m_context)
        return m_context.get();
    // Looks for a store file of a given version with the same path rules the opening code uses, so
    // both agree on whether a file is there.
    auto exists = [this](const QString &version, const QString &extension) {
        return QFileInfo::exists(storeLocation(m_folder, storeFileName(version, extension)));
    };
    // This has to be worked out before the coordinator is requested, because opening creates the
    // current file and the check would then always find a store. With an older store present it is
    // true as well, so bookmarks are not imported on top of migrated places.
    const bool anyStore = exists(StoreVersion, QStringLiteral("vkzmplaces")) || exists(QStringLiteral("6.0"), QStringLiteral("storedata"))
                       || exists(QStringLiteral("5.0"), QStringLiteral("storedata"));
    ZMPersistentStoreCoordinator *coordinator = persistentStoreCoordinator();
    if (!coordinator) {
        Error error(ErrorDomain, LoadErrorCode, tr("An error occurred while loading Places"));
        // The message shows the path shortened with a tilde for reading; the error's FilePathKey
        // entry carries it in full.
        const QString reason = tr("The file '%1' may be missing or damaged").arg(vk_stringByAbbreviatingWithTildeInPath(currentStorePath()));
        error.setRecoverySuggestion(reason);
        error.setUserInfoValue(QStringLiteral("NSLocalizedFailureReason"), reason);
        error.setUserInfoValue(Error::FilePathKey, currentStorePath());
        presentZemlografError(error);
        return nullptr;
    }
    m_context = std::make_unique<ManagedObjectContext>();
    m_context->setPersistentStoreCoordinator(coordinator);
    // The first-run import below and its undo calls use undoManager() without a null check, so one
    // must exist from here on.
    if (!m_context->undoManager())
        m_context->setUndoManager(new UndoManager(m_context.get()));
    if (!anyStore) {
        // The very first run: the bookmarks of older versions become places. Not undoable, and
        // saved at once, since an empty store file exists from now on and the import would
        // never run again.
        m_context->undoManager()->disableUndoRegistration();
        Place::migrateBookmarks(m_context.get());
        // Pending changes are processed while undo registration is still off, so that none of the
        // import is left to be handled after it is switched back on.
        m_context->processPendingChanges();
        if (m_context->hasChanges())
            save();
        m_context->undoManager()->enableUndoRegistration();
    }
    return m_context.get();
}

bool ZMPlacesManager::save()
{
    // In memory-only mode this returns false without showing an error, so false does not always
    // mean that a save was attempted and failed.
    if (!m_context || isInMemoryOnly())
        return false;
    Error error;
    if (!m_context->save(&error)) {
        presentZemlografError(error);
        return false;
    }
    return true;
}

// ---- Watching ---------------------------------------------------------------------------------

void ZMPlacesManager::startWatchingPlaces()
{
    // A second call does nothing, since connecting again would call each handler twice. The
    // controller is null when the store could not be opened in the constructor.
    if (m_isWatchingPlaces || !m_placesArrayController)
        return;
    m_isWatchingPlaces = true;
    m_watchConnections << connect(m_placesArrayController, &ArrayController::arrangedObjectsChanged, this,
                                  &ZMPlacesManager::postPlacesUpdated);
    m_watchConnections << connect(m_placesArrayController, &ArrayController::arrangedObjectValueChanged, this,
                                  [this](ManagedObject *, const QString &key) {
                                      // Other attributes of a top-level item, such as its position
                                      // or description, do not cause an announcement by this
                                      // route; they are covered when the context is saved.
                                      if (key == PlaceItemAttributes::placeName())
                                          postPlacesUpdated();
                                  });
    m_watchConnections << connect(m_groupsArrayController, &ArrayController::arrangedObjectsChanged, this,
                                  &ZMPlacesManager::postPlacesUpdated);
    m_watchConnections << connect(m_groupsArrayController, &ArrayController::arrangedObjectValueChanged, this,
                                  [this](ManagedObject *, const QString &key) {
                                      // A group's disabled flag decides whether its places turn up
                                      // in searches that leave out disabled ones, so listeners
                                      // have to refresh when it changes.
                                      if (key == PlaceGroupAttributes::disabled())
                                          postPlacesUpdated();
                                  });
}

void ZMPlacesManager::stopWatchingPlaces()
{
    // Only the controller connections are cut. An announcement already queued is still delivered.
    for (const QMetaObject::Connection &c : std::as_const(m_watchConnections))
        disconnect(c);
    m_watchConnections.clear();
    m_isWatchingPlaces = false;
}

void ZMPlacesManager::postPlacesUpdated()
{
    // Any number of calls before the event loop turns lead to one timer: renaming three places in
    // a row gives one announcement.
    if (m_notificationQueued)
        return;
    m_notificationQueued = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before listeners run, so a change made by a listener queues a new
        // announcement instead of being lost.
        m_notificationQueued = false;
        emit placesUpdated();
        NotificationCenter::defaultCenter()->post(PlacesUpdatedNotification, this);
    });
}

QList<PlaceItem *> ZMPlacesManager::topLevelPlaceItems() const
{
    // Although the method is const, processing pending changes can make the context send its
    // change signals, so handlers may run during this call.
    QList<PlaceItem *> items;
    // New and deleted items reach the list when the context processes them.
    if (m_context)
        m_context->processPendingChanges();
    if (m_placesArrayController)
        for (ManagedObject *object : m_placesArrayController->arrangedObjects())
            items << static_cast<PlaceItem *>(object);
    return items;
}

// ---- Searches -----------------------------------------------------------------------------------

void ZMPlacesManager::contextObjectValueChanged(ManagedObject *object, const QString &key)
{
    // A new sort index only makes the order stale; the folded texts stay usable.
    if (key == PlaceItemAttributes::placeSortIndex())
        m_sortedPlacesValid = false;
    // Only the text of the changed attribute is dropped: after a renaming, the place's folded
    // descriptions are kept. An attribute no search has asked for yet has no table here.
    auto it = m_folded.find(key);
    if (it != m_folded.end())
        it->remove(static_cast<Place *>(object));
}

void ZMPlacesManager::contextObjectsDidChange(const ObjectsChange &change)
{
    if (!change.inserted.isEmpty() || !change.deleted.isEmpty())
        m_sortedPlacesValid = false;
    // Entries are keyed by address. If they stayed, a new place allocated at the address of a
    // deleted one would be found under the old one's texts.
    for (ManagedObject *object : change.deleted)
        for (auto &values : m_folded)
            values.remove(static_cast<Place *>(object));
}

const QList<Place *> &ZMPlacesManager::sortedPlaces()
{
    // Insertions and deletions reach the caches when the context processes them.
    m_context->processPendingChanges();
    if (!m_sortedPlacesValid) {
        m_sortedPlaces.clear();
        Error error;
        for (ManagedObject *object : m_context->executeFetchRequest(FetchRequest(Place::entityName()), &error))
            m_sortedPlaces << static_cast<Place *>(object);
        // Sort indexes are numbered separately within each group, so equal values are normal here.
        // A group with places 0 and 1 and a top-level place 0 give the order 0, 0, 1, and the
        // stable sort keeps equal ones in the order they were fetched.
        std::stable_sort(m_sortedPlaces.begin(), m_sortedPlaces.end(), [](const Place *a, const Place *b) {
            return a->placeSortIndexValue() < b->placeSortIndexValue();
        });
        // After a failed fetch the list stays marked as stale, so the next search fetches again.
        m_sortedPlacesValid = error.isNull();
    }
    return m_sortedPlaces;
}

const QString &ZMPlacesManager::foldedValue(Place *place, const QString &key)
{
    // The returned reference points into this table and may become invalid with the next
    // insertion, so callers use it at once and do not keep it across another call.
    QHash<Place *, QString> &values = m_folded[key];
    auto it = values.find(place);
    if (it == values.end()) {
        // A value that is missing or is not a string is cached as folded empty text.
        const QVariant value = place->value(key);
        QString folded = zmFoldString(value.typeId() == QMetaType::QString ? value.toString() : QString(),
                                      Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
        it = values.insert(place, folded);
    }
    return *it;
}

// Returns true, with a warning, when there is no context. It does not try to open the store; only
// managedObjectContext does that.
bool ZMPlacesManager::contextIsGone(const char *operation)
{
    Q_UNUSED(operation);
    if (m_context)
        return false;
    qWarning().noquote() << "Failed to load places";
    return true;
}

std::optional<QList<Place *>> ZMPlacesManager::placesWithSearchString(const QString &text, bool requireValidLocation,
                                                                      bool inlcudeDisabled, int maxCount)
{
    if (contextIsGone("search"))
        return std::nullopt;
    // The words are folded the same way as the cached texts; otherwise a search for "Café" would
    // miss the stored "cafe".
    QStringList words;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words << zmFoldString(word, Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
    const QString keys[3] = {PlaceItemAttributes::placeName(), PlaceAttributes::placeDefaultDescription(),
                             PlaceAttributes::placeUserDescription()};
    QList<Place *> result;
    for (Place *place : sortedPlaces()) {
        if (place->isDeleted())
            continue;
        // An unset latitude or longitude is an invalid variant, which is different from a
        // coordinate of 0, so places on the equator or the prime meridian pass.
        if (requireValidLocation && (!place->latitude().isValid() || !place->longitude().isValid()))
            continue;
        if (!inlcudeDisabled && place->parentDisabledValue())
            continue;
        bool matches = true;
        // Each word may be found in a different text: "tower paris" matches a place named "Eiffel
        // Tower" whose description mentions Paris. The first word found in none of the three ends
        // the check.
        for (const QString &word : std::as_const(words)) {
            if (!foldedValue(place, keys[0]).contains(word) && !foldedValue(place, keys[1]).contains(word)
                && !foldedValue(place, keys[2]).contains(word)) {
                matches = false;
                break;
            }
        }
        if (!matches)
            continue;
        result << place;
        // The limit is tested after adding, so a maxCount of 1 returns the first match in sort
        // order, and 0 or less never stops the loop.
        if (maxCount > 0 && result.size() >= maxCount)
            break;
    }
    return result;
}

std::optional<QList<Place *>> ZMPlacesManager::placesWithPrefix(const QString &prefix, const QString &placeAttributeName,
                                                                bool inlcudeDisabled, int maxCount)
{
    if (prefix.isEmpty())
        return std::nullopt;
    if (contextIsGone("prefix"))
        return std::nullopt;
    // The attribute name comes from the caller, so it is checked against the model before it is
    // used to read values and to create a table in the cache.
    const EntityDescription *entity = m_context->model()->entity(Place::entityName());
    if (!entity || !entity->attribute(placeAttributeName)) {
        qWarning().noquote() << QStringLiteral("Failed to search places: %1").arg(QStringLiteral("no attribute %1").arg(placeAttributeName));
        return std::nullopt;
    }
    // The prefix is taken whole, spaces included, and compared with the start of the text rather
    // than of each word: "par" finds "Paris" but not "Hotel Paris".
    const QString folded = zmFoldString(prefix, Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
    QList<Place *> result;
    for (Place *place : sortedPlaces()) {
        if (place->isDeleted() || (!inlcudeDisabled && place->parentDisabledValue()))
            continue;
        if (!foldedValue(place, placeAttributeName).startsWith(folded))
            continue;
        result << place;
        if (maxCount > 0 && result.size() >= maxCount)
            break;
    }
    return result;
}

// ---- Insertion ----------------------------------------------------------------------------------

PlaceItem *ZMPlacesManager::addPlaceItemWithBlock(const std::function<PlaceItem *(ManagedObjectContext *)> &block,
                                                  PlaceGroup *group, qsizetype targetIndex)
{
    if (contextIsGone("insert"))
        return nullptr;
    // The siblings are collected before the block runs, so the list describes the level as it was
    // before the new item.
    QList<PlaceItem *> siblings;
    if (group) {
        siblings = group->children();
    } else {
        Error error;
        const FetchRequest request(PlaceItem::entityName(),
                                   Predicate::format(QStringLiteral("%K == nil"), {PlaceItemRelationships::parent()}),
                                   sortDescriptors());
        for (ManagedObject *object : m_context->executeFetchRequest(request, &error))
            siblings << static_cast<PlaceItem *>(object);
        if (!error.isNull()) {
            qWarning().noquote() << QStringLiteral("Failed to fetch place items: %1").arg(error.description());
            siblings.clear();
        }
    }
    // Nothing has been changed up to this point, so a block that returns null leaves the siblings'
    // numbering as it was.
    PlaceItem *item = block ? block(m_context.get()) : nullptr;
    if (!item)
        return nullptr;
    // The block may return an item that is already on this level; taking it out first keeps it
    // from being listed and numbered twice.
    siblings.removeAll(item);
    // The upper bound is the sibling count without the item, so AtEnd with three siblings becomes
    // 3, and a negative index becomes 0.
    siblings.insert(std::clamp<qsizetype>(targetIndex, 0, siblings.size()), item);
    // Only indexes that differ are written, to avoid needless changes. Inserting X at 1 among A 0,
    // B 1, C 2 sets X to 1, B to 2 and C to 3 and leaves A alone. An unset index is written even
    // where its number would read as the right one.
    for (qsizetype i = 0; i < siblings.size(); ++i)
        if (!siblings[i]->placeSortIndex().isValid() || siblings[i]->placeSortIndexValue() != i)
            siblings[i]->setPlaceSortIndexValue(i);
    item->setParent(group);
    // The insertion is processed before returning, so the arranged lists and caches can take in
    // the item by the time the caller uses it. It is not saved here; that is left to save().
    m_context->processPendingChanges();
    return item;
}
