#pragma once
// ZMPlacesManager: the saved-places store, one per process and shared by every project. It opens
// Places-7.0.vkzmplaces in the application support folder (importing an older Places-6.0 or -5.0
// store on the way, or on the very first run the old "bookmarks" default), keeps the main-thread
// context with its undo manager and two arranged lists (the top-level items and every group),
// answers the searches of the photo inspector, the map search and the place editor, inserts new
// items into a group and saves.
//
// Changes of the top-level items' names, of the groups' disabled flags, of either list and every
// save are announced by one "ZMPlacesUpdatedNotification" (NotificationCenter, the manager as
// sender) when the event loop next turns, however many came.
//
// Searches keep the folded (case- and accent-blind) form of each searched text until the text
// changes, so typing into a search field never folds the whole store again.

#include "platform/SortDescriptor.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

class ArrayController;
class Error;
class ManagedObject;
class ManagedObjectContext;
class ManagedObjectModel;
class Place;
class PlaceGroup;
class PlaceItem;
class ZMPersistentStoreCoordinator;
struct ObjectsChange;

class ZMPlacesManager : public QObject
{
    Q_OBJECT
public:
    static inline const QString PlacesUpdatedNotification = QStringLiteral("ZMPlacesUpdatedNotification");
    static inline const QString ErrorDomain = QStringLiteral("Zemlograf-Location");
    static constexpr int LoadErrorCode = 9999;
    static inline const QString StoreVersion = QStringLiteral("7.0");
    // "At the end" for addPlaceItemWithBlock.
    static constexpr qsizetype AtEnd = std::numeric_limits<qsizetype>::max();

    // The one manager, made on first call (main thread), working in the application support folder.
    static ZMPlacesManager *sharedPlacesManager();

    // A manager whose store files live in `folder` (tests; the shared one uses the support folder).
    // Without a folder nothing is read or written: the user is told, and places last the run.
    explicit ZMPlacesManager(const QString &folder, QObject *parent = nullptr);
    ~ZMPlacesManager() override;

    // File names: "Places-7.0.vkzmplaces", and the older "Places-6.0.storedata", "Places-5.0.storedata".
    static QString storeFileName(const QString &version, const QString &extension);
    // Where a store file is: `folder`/`name` with symbolic links resolved (the plain path when
    // nothing is there); empty without a folder.
    static QString storeLocation(const QString &folder, const QString &name);
    QString currentStorePath() const;
    // True when places are kept in memory only (no folder for the store).
    bool isInMemoryOnly() const { return m_folder.isEmpty(); }

    ManagedObjectModel *managedObjectModel() const;
    // Opened on first use; nullptr after a failed attempt (the next use tries again).
    ZMPersistentStoreCoordinator *persistentStoreCoordinator();
    // The places context, or nullptr while the store can't be opened (the 9999 error is shown).
    ManagedObjectContext *managedObjectContext();

    ArrayController *placesArrayController() const { return m_placesArrayController; }
    ArrayController *groupsArrayController() const { return m_groupsArrayController; }
    // The items without a parent, in sort order (pending insertions and deletions included).
    QList<PlaceItem *> topLevelPlaceItems() const;

    // Places in whose name or descriptions every word of `text` (split at single spaces, empty
    // words skipped) occurs, ignoring case and accents; an empty text matches every place. With
    // `requireValidLocation` only places with latitude and longitude; without `inlcudeDisabled`
    // no place below a disabled group. Sorted; at most `maxCount` (no limit when <= 0). Nothing
    // (not an empty list) without a store.
    std::optional<QList<Place *>> placesWithSearchString(const QString &text, bool requireValidLocation,
                                                         bool inlcudeDisabled, int maxCount);
    std::optional<QList<Place *>> placesWithSearchString(const QString &text, bool inlcudeDisabled, int maxCount)
    {
        return placesWithSearchString(text, false, inlcudeDisabled, maxCount);
    }
    // Places whose `placeAttributeName` (a text attribute of Place) begins with `prefix`, ignoring
    // case and accents. Nothing for an empty prefix or without a store.
    std::optional<QList<Place *>> placesWithPrefix(const QString &prefix, const QString &placeAttributeName,
                                                   bool inlcudeDisabled, int maxCount);

    // Inserts the item `block` makes (nullptr: nothing happens) into `group` (nullptr: the top
    // level) at `targetIndex` (clamped to the end), renumbering the siblings 0, 1, 2, ...
    PlaceItem *addPlaceItemWithBlock(const std::function<PlaceItem *(ManagedObjectContext *)> &block,
                                     PlaceGroup *group, qsizetype targetIndex);

    // Saves the context (also without changes); a failure is shown and the changes stay.
    // Nothing happens while the context was never made.
    bool save();

    void startWatchingPlaces();
    void stopWatchingPlaces();
    bool isWatchingPlaces() const { return m_isWatchingPlaces; }

    // The one sort order of the places tree: `placeSortIndex`, ascending.
    static const SortDescriptors &sortDescriptors();

signals:
    // Also delivered as "ZMPlacesUpdatedNotification" through the notification center.
    void placesUpdated();

private:
    void postPlacesUpdated();
    bool migrateLegacyStore(const QString &legacyPath);
    void contextObjectValueChanged(ManagedObject *object, const QString &key);
    void contextObjectsDidChange(const ObjectsChange &change);
    // Every place in sort order (kept until places come, go or move).
    const QList<Place *> &sortedPlaces();
    // The folded text of `key` of `place` (kept until it changes).
    const QString &foldedValue(Place *place, const QString &key);
    bool contextIsGone(const char *operation);

    QString m_folder;
    std::unique_ptr<ZMPersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<ManagedObjectContext> m_context;
    ArrayController *m_placesArrayController = nullptr;
    ArrayController *m_groupsArrayController = nullptr;
    QList<QMetaObject::Connection> m_watchConnections;
    bool m_isWatchingPlaces = false;
    bool m_notificationQueued = false;
    QList<Place *> m_sortedPlaces;
    bool m_sortedPlacesValid = false;
    QHash<QString, QHash<Place *, QString>> m_folded;
};
