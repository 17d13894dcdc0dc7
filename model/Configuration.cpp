/*
 * Finds or creates the project's settings row, fills it from the user defaults and decides whether
 * newly timed photos are matched at once. Inserted and fetched rows both pass through
 * setDefaultValues(), which either overwrites everything or fills gaps. The set of geocoded values
 * takes its own path: loadPropertiesFromRows() collects the enabled keys and hands them to the
 * overriding setter, which normalises them before they are stored.
 */
#include "model/Configuration.h"

#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMStringSet.h"
#include "platform/UserDefaults.h"
#include "platform/store/UndoManager.h"

#include <QDebug>

namespace {
const QString kCoordinates = QStringLiteral("coordinates");
const QString kGCProperties = QStringLiteral("gcProperties7");

// The settings read from the user defaults, in the order they are set.
const QStringList &limitKeys()
{
    static const QStringList keys{
        QStringLiteral("extensionLimitSeconds"), QStringLiteral("mergingLimitSeconds"),
        QStringLiteral("matchingLimitSeconds"), QStringLiteral("magneticLimitSeconds"),
        QStringLiteral("magneticLimitRatio")};
    return keys;
}
// Whether the project holds at least one object of the entity whose `key` is set.
bool hasAnyWith(ManagedObjectContext *context, const QString &entity, const QString &key)
{
    FetchRequest request(entity);
    request.predicate = Predicate::isNotNil(key);
    // Only existence matters, so one match is enough and the count need not cover every track log
    // or waypoint.
    request.fetchLimit = 1;
    return context->countForFetchRequest(request) > 0;
}
} // namespace

Configuration *Configuration::configurationInContext(ManagedObjectContext *context, Error *error)
{
    if (!context)
        return nullptr;
    FetchRequest request(entityName());
    request.returnsObjectsAsFaults = false;
    Error fetchError;
    const auto result = context->executeFetchRequest(request, &fetchError);
    if (fetchError) {
        // Inserting here would give the project a second row once the store is readable again.
        qWarning().noquote() << QStringLiteral("Error: %1").arg(fetchError.description());
        Error::set(error, fetchError);
        return nullptr;
    }
    if (result.isEmpty()) {
        UndoManager *undo = context->undoManager();
        if (undo)
            undo->disableUndoRegistration();
        Configuration *configuration = insertInManagedObjectContext(context);
        if (undo)
            undo->enableUndoRegistration();
        context->processPendingChanges();
        return configuration;
    }
    // Extra rows are only reported, not removed. The request sets no sort order, so nothing here
    // fixes which of them comes first.
    if (result.size() > 1)
        qWarning().noquote() << QStringLiteral("Error: found %1 root items").arg(result.size());
    return static_cast<Configuration *>(result.first());
}

void Configuration::awakeFromInsert()
{
    _Configuration::awakeFromInsert();
    setDefaultValues(true);
}

void Configuration::awakeFromFetch()
{
    _Configuration::awakeFromFetch();
    // Saved choices stay as they are; only settings the stored row lacks are filled in.
    setDefaultValues(false);
}

void Configuration::setDefaultValues(bool overwrite, const UserDefaults *defaults)
{
    if (!defaults)
        defaults = UserDefaults::standard();
    auto fromDefaults = [this, defaults](const QString &key) { setValue(key, defaults->value(key)); };
    if (overwrite) {
        fromDefaults(QStringLiteral("automaticGeocoding"));
        fromDefaults(QStringLiteral("trackLogGeocoding"));
        fromDefaults(QStringLiteral("waypointGeocoding"));
        for (const QString &key : limitKeys())
            fromDefaults(key);
        loadProperties(defaults);
        return;
    }
    // trackLogGeocoding decides for both: when it is absent, automaticGeocoding is also reloaded,
    // even if it already had a value.
    if (!trackLogGeocoding().isValid()) {
        fromDefaults(QStringLiteral("automaticGeocoding"));
        fromDefaults(QStringLiteral("trackLogGeocoding"));
    }
    if (!waypointGeocoding().isValid())
        fromDefaults(QStringLiteral("waypointGeocoding"));
    // Each limit is tested by itself, so a row lacking one limit gets that one and keeps the other
    // four.
    for (const QString &key : limitKeys())
        if (!value(key).isValid())
            fromDefaults(key);
    if (!trackLogGeocodingAttributes().isValid())
        loadProperties(defaults);
}

void Configuration::loadProperties(const UserDefaults *defaults)
{
    // Without defaults the list is empty, which still stores a set holding "coordinates" alone.
    loadPropertiesFromRows(defaults ? defaults->arrayForKey(kGCProperties) : QVariantList());
}

void Configuration::loadProperties(const QVariantMap &defaults)
{
    loadPropertiesFromRows(defaults.value(kGCProperties).toList());
}

void Configuration::loadPropertiesFromRows(const QVariantList &rows)
{
    // Starting from "coordinates" keeps it in the set even when its row is disabled or missing.
    // Enabled rows "a" and "b" with a disabled "c" give "a", "b" and "coordinates"; a repeated key
    // counts once.
    QSet<QString> attributes{kCoordinates};
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        const QVariant key = map.value(QStringLiteral("key"));
        // A key that is not a string is skipped, not converted, so a malformed row adds nothing.
        if (map.value(QStringLiteral("enabled")).toBool() && key.metaType().id() == QMetaType::QString)
            attributes.insert(key.toString());
    }
    setTrackLogGeocodingAttributes(zm_stringSetVariant(attributes));
}

QSet<QString> Configuration::trackLogGeocodingAttributeSet() const
{
    return zm_stringSetFromVariant(trackLogGeocodingAttributes());
}

bool Configuration::geocodesPhotoTimesAutomatically() const
{
    ManagedObjectContext *context = managedObjectContext();
    if (!context || !isSetUpValue() || !automaticGeocodingValue())
        return false;
    // The flag is tested before the count, so a source that is switched off costs no query.
    // Waypoints are counted only if track logs did not already settle the answer.
    return (trackLogGeocodingValue() && hasAnyWith(context, TrackLog::entityName(), QStringLiteral("beginDate")))
           || (waypointGeocodingValue() && hasAnyWith(context, WayPoint::entityName(), QStringLiteral("timestamp")));
}

void Configuration::setTrackLogGeocodingAttributes(const QVariant &value)
{
    // Converting in the override gives callers of this setter the same stored form, whichever
    // set-like type they pass.
    _Configuration::setTrackLogGeocodingAttributes(zm_stringSetVariant(value));
}
