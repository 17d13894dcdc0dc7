/*
 * Fills in the values that a step of the project store's migration cannot copy straight from the
 * old record. A policy compares the step's source version with the versions it handles, derives
 * values from the source record or from settings rows of the source store, and puts them into the
 * entity mapping as constants. It then calls the base policy, so the constants have to be in place
 * before that call. Work that needs the finished records, such as the migration markers and the
 * Photos library path, waits for the end of the entity mapping. The image policy also keeps a
 * camera and time zone between records, and shares one replaceable master lookup behind a mutex.
 */
#include "model/ZMMigrationPolicies.h"

#include "model/ZMStoredPath.h"
#include "model/ZMStringSet.h"
#include "model/ZMTrackPoints.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/MappingModel.h"
#include "platform/store/MigrationManager.h"
#include "util/VKTimeZone.h"

#include <QDir>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutex>
#include <QUrl>

#include <cmath>
#include <cstring>

// The threshold is warning, so unreadable track segments are reported by default while the debug
// lines of the image policy stay silent until the category is enabled.
Q_LOGGING_CATEGORY(lcMigration, "zemlograf.migration", QtWarningMsg)

namespace {
// Settings are rows of a key and a value. The value is held as bytes, whose meaning depends on the
// key: UTF-8 text, "YES" for a true flag, or a raw double.
const QString kAttributeKey = QStringLiteral("attributeKey");
const QString kAttributeValue = QStringLiteral("attributeValue");
const QString kMetaAttribute = QStringLiteral("MetaAttribute");
const QString kPhotosLibraryPath = QStringLiteral("photosLibraryPath");
const QString kPhotosPrefix = QStringLiteral("com.apple.Photos.image:");

// The step's source version; NaN when the mapping names none.
double sourceVersion(const EntityMapping *mapping)
{
    // Going through text accepts a version stored as a number or as a string. A missing entry
    // becomes an empty string, which fails to parse and ends as NaN.
    const QVariant value = mapping->userInfo().value(QStringLiteral("sourceVersion"));
    bool ok = false;
    const double version = value.toString().trimmed().toDouble(&ok);
    return ok ? version : std::nan("");
}

// NaN equals no number, so a mapping without a version matches no step and goes straight to the
// base policy. The comparison is exact: "5" and "5.0" are step 5, "5.1" is not.
bool isVersion(const EntityMapping *mapping, int version) { return sourceVersion(mapping) == double(version); }

// The first settings row with the key, or nullptr.
ManagedObject *settingsRow(ManagedObjectContext *context, const QString &key)
{
    // The entity is looked up in the model first because a store's model may not have it; such a
    // store is treated like one without the row.
    if (!context || !context->model() || !context->model()->entity(kMetaAttribute))
        return nullptr;
    const ManagedObjectList rows = context->executeFetchRequest(FetchRequest(kMetaAttribute, Predicate::equal(kAttributeKey, key), {}, 1));
    // value(0) on an empty list gives a null pointer, where indexing would be out of range.
    return rows.value(0);
}

// A missing row reads as empty bytes, so the readers built on this need no null check of their
// own.
QByteArray rowBytes(const ManagedObject *row) { return row ? row->value(kAttributeValue).toByteArray() : QByteArray(); }
// The match is exact: "yes", "1" and a missing row all give false. Callers that must tell "no"
// from "not recorded" test the row pointer first.
bool rowIsYes(const ManagedObject *row) { return QString::fromUtf8(rowBytes(row)) == QLatin1String("YES"); }

// A double in the machine's byte order from the first 8 bytes; nothing for a shorter value.
QVariant rowDouble(const ManagedObject *row)
{
    // Extra bytes after the first eight are ignored. The copy through memcpy avoids reading a
    // double from an address that may not be aligned for it. The invalid result for short values
    // makes installIfPresent skip the setting.
    const QByteArray bytes = rowBytes(row);
    if (bytes.size() < qsizetype(sizeof(double)))
        return {};
    double value = 0;
    std::memcpy(&value, bytes.constData(), sizeof(double));
    return value;
}

QVariantMap automaticCountryOptions(const ManagedObject *source)
{
    // A country already recorded turns the automatic name off (0), and without one it is on (1);
    // the automatic code is on in both cases. The attribute is checked first because the source
    // entity may not define it.
    const bool hasCountry = source->entity()->attributeIndex(QStringLiteral("country")) >= 0
                            && source->value(QStringLiteral("country")).isValid();
    return {{QStringLiteral("automaticCountryName"), hasCountry ? 0 : 1}, {QStringLiteral("automaticCountryCode"), true}};
}

QVariant sourceValue(const ManagedObject *source, const QString &key)
{
    // Lets the same code read source models with different attributes: an attribute the entity
    // lacks gives an invalid value, the same as one that is not set.
    return source->entity()->attributeIndex(key) >= 0 ? source->value(key) : QVariant();
}

void installIfPresent(EntityMapping *mapping, const QString &name, const QVariant &value)
{
    // Invalid values and null strings leave the mapping untouched. An empty string that is not
    // null still counts as a value, so callers that want to drop empty text must pass an invalid
    // QVariant.
    if (value.isValid() && !(value.typeId() == QMetaType::QString && value.toString().isNull()))
        mapping->setConstantValue(name, value);
}

ImageMigrationPolicy::MasterLookup &masterLookup()
{
    // Built on first use, so a lookup can be set without depending on the initialisation order of
    // static objects. The reference gives access to the shared object itself: hold
    // g_masterLookupMutex while reading or replacing it.
    static ImageMigrationPolicy::MasterLookup lookup;
    return lookup;
}
QMutex g_masterLookupMutex;

// Media-browser prefixes of version-3 projects, old -> new.
const QList<QPair<QString, QString>> &mediaBrowserPrefixes()
{
    // The order of the pairs does not matter, since no old prefix is the beginning of another; the
    // trailing colon keeps the parser names apart.
    static const QList<QPair<QString, QString>> prefixes{
        {QStringLiteral("image:MDRApertureParser:"), QStringLiteral("com.lumera.mediora.Aperture.image:")},
        {QStringLiteral("image:MDRApplePhotosImageParser:"), QStringLiteral("com.apple.Photos.image:")},
        {QStringLiteral("image:MDRLightroom1Parser:"), QStringLiteral("com.lumera.mediora.Lightroom1.image:")},
        {QStringLiteral("image:MDRLightroom2Parser:"), QStringLiteral("com.lumera.mediora.Lightroom2.image:")},
        {QStringLiteral("image:MDRLightroom3Parser:"), QStringLiteral("com.lumera.mediora.Lightroom3.image:")},
        {QStringLiteral("image:MDRLightroom4Parser:"), QStringLiteral("com.lumera.mediora.Lightroom4.image:")},
        {QStringLiteral("image:MDRLightroom5Parser:"), QStringLiteral("com.lumera.mediora.Lightroom5.image:")},
        {QStringLiteral("image:MDRLightroom6Parser:"), QStringLiteral("com.lumera.mediora.Lightroom6.image:")},
        {QStringLiteral("image:MDRiPhotoParser:"), QStringLiteral("com.lumera.mediora.iPhoto.image:")},
    };
    return prefixes;
}
} // namespace

bool CameraMigrationPolicy::createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                                        MigrationManager *manager, Error *error)
{
    if (isVersion(mapping, 2)) {
        // The project-wide flag "overrideMetadata" becomes the camera's "overrideTimeZone".
        // Without the row no constant is set, so "not recorded" is not turned into false.
        if (ManagedObject *row = settingsRow(manager->sourceContext(), QStringLiteral("overrideMetadata")))
            mapping->setConstantValue(QStringLiteral("overrideTimeZone"), rowIsYes(row));
    } else if (isVersion(mapping, 5)) {
        // The zone name moves from the settings to the camera as text; the name is not checked
        // here.
        if (ManagedObject *row = settingsRow(manager->sourceContext(), QStringLiteral("photoTimeZoneName")))
            mapping->setConstantValue(QStringLiteral("photoTimeZoneName"), QString::fromUtf8(rowBytes(row)));
    }
    return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
}

bool ConfigurationMigrationPolicy::createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                                               MigrationManager *manager, Error *error)
{
    ManagedObjectContext *context = manager->sourceContext();
    if (isVersion(mapping, 2)) {
        // These flags have the same name as settings row and as configuration attribute, so one
        // key serves for both.
        for (const QString &key : {QStringLiteral("trackLogGeocoding"), QStringLiteral("waypointGeocoding")})
            if (ManagedObject *row = settingsRow(context, key))
                mapping->setConstantValue(key, rowIsYes(row));
    } else if (isVersion(mapping, 5)) {
        // The two magnetic values were stored as raw doubles. A missing row or one shorter than
        // eight bytes gives an invalid value, and nothing is installed.
        installIfPresent(mapping, QStringLiteral("magneticMinutes"), rowDouble(settingsRow(context, QStringLiteral("configurationMagneticMinutes"))));
        installIfPresent(mapping, QStringLiteral("magneticRatio"), rowDouble(settingsRow(context, QStringLiteral("configurationMagneticRatio"))));
        // This set is fixed and does not depend on the source: configurations from step 5 start
        // with these four attributes.
        mapping->setConstantValue(QStringLiteral("trackLogGeocodingAttributes"),
                                  zm_stringSetVariant(QSet<QString>{QStringLiteral("coordinates"), QStringLiteral("altitude"),
                                                                    QStringLiteral("heading"), QStringLiteral("speed")}));
        mapping->setConstantValue(QStringLiteral("isSetUp"), true);
    }
    return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
}

bool MetaAttributeMigrationPolicy::endEntityMapping(EntityMapping *mapping, MigrationManager *manager, Error *error)
{
    // Records that the step was done, for example "isVersion5Migrated" with the value "YES" for
    // step 5. The source version can equal at most one of the three, so no more than one marker is
    // added; other steps, such as 3, leave none.
    for (const int version : {2, 5, 6}) {
        if (!isVersion(mapping, version))
            continue;
        ManagedObjectContext *destination = manager->destinationContext();
        // Without a destination context or a new row the marker is left out, and that alone does
        // not make the mapping fail.
        if (ManagedObject *row = destination ? destination->insertNewObject(kMetaAttribute) : nullptr) {
            row->setValue(kAttributeKey, QStringLiteral("isVersion%1Migrated").arg(version));
            row->setValue(kAttributeValue, QByteArrayLiteral("YES"));
        }
    }
    return EntityMigrationPolicy::endEntityMapping(mapping, manager, error);
}

bool PlaceMigrationPolicy::createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                                       MigrationManager *manager, Error *error)
{
    // Set again for each place, since the options depend on whether that place has a country. This
    // happens in whatever step uses the policy, without a version test.
    mapping->setConstantValue(QStringLiteral("options"), automaticCountryOptions(source));
    return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
}

bool TrackLogMigrationPolicy::createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                                          MigrationManager *manager, Error *error)
{
    // The names of the values in a track are gathered from its segments, so the log can tell what
    // it holds without decoding the points. Segments holding {a, b} and {b, c} give {a, b, c}. The
    // relationship is checked first because the source entity may lack it.
    if (isVersion(mapping, 5) && source->entity()->relationshipIndex(QStringLiteral("segments")) >= 0) {
        QSet<QString> keys;
        for (ManagedObject *segment : source->value(QStringLiteral("segments")).value<ManagedObjectList>()) {
            // Taken before the refresh below, so the points can still be decoded after the segment
            // object has been refreshed.
            const QByteArray bytes = sourceValue(segment, QStringLiteral("trackPointArray")).toByteArray();
            // The points are read again when the segment itself is migrated.
            if (segment->managedObjectContext())
                segment->managedObjectContext()->refreshObject(segment, true);
            if (bytes.isEmpty())
                continue;
            Error e;
            const std::optional<ZMTrackPoints> points = ZMTrackPoints::fromStoredData(bytes, &e);
            // A segment that cannot be decoded is logged and passed over: its names are missing
            // from the set, but the track log is still migrated.
            if (!points) {
                qCWarning(lcMigration).noquote() << QStringLiteral("Error: %1").arg(e.description());
                continue;
            }
            for (const QString &key : points->keys())
                keys.insert(key);
        }
        // Set even when no segment gave a name, so the log then gets an empty set and not the
        // names of another track log.
        mapping->setConstantValue(QStringLiteral("valueKeys"), zm_stringSetVariant(keys));
    }
    return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
}

bool WayPointMigrationPolicy::createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                                          MigrationManager *manager, Error *error)
{
    if (isVersion(mapping, 3)) {
        const QByteArray archived = sourceValue(source, QStringLiteral("extensiblePropertiesData")).toByteArray();
        // Empty data is not handed to the unarchiver. Anything that does not decode to a
        // dictionary is ignored, and the waypoint is migrated without these values.
        const QVariant properties = archived.isEmpty() ? QVariant() : KeyedArchive::unarchive(archived);
        if (properties.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = properties.toMap();
            // The old key "direction" becomes the attribute "heading"; "speed" keeps its name.
            installIfPresent(mapping, QStringLiteral("heading"), map.value(QStringLiteral("direction")));
            installIfPresent(mapping, QStringLiteral("speed"), map.value(QStringLiteral("speed")));
        }
    }
    return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
}

void ImageMigrationPolicy::setMasterLookup(MasterLookup lookup)
{
    // Replaces the lookup for all image policies, as it is not stored per instance. An empty
    // function turns the lookup off, and masterForPath then answers with an empty string.
    QMutexLocker lock(&g_masterLookupMutex);
    masterLookup() = std::move(lookup);
}

QString ImageMigrationPolicy::masterForPath(const QString &path) const
{
    MasterLookup lookup;
    {
        // The lookup is copied under the lock and called after it is released. A slow search
        // therefore does not block other threads, and a lookup that itself calls setMasterLookup
        // does not deadlock on this non-recursive mutex.
        QMutexLocker lock(&g_masterLookupMutex);
        lookup = masterLookup();
    }
    return lookup && !path.isEmpty() ? lookup(path) : QString();
}

void ImageMigrationPolicy::getString(QString *text, QDateTime *date, const QDateTime &timestamp, ManagedObjectContext *sourceContext)
{
    // The camera and zone are fetched once per source context and reused for the following photos.
    // The separate flag is needed because a null context could otherwise look like one already
    // cached.
    if (m_cachedFor != sourceContext || !m_formatterReady) {
        m_cachedFor = sourceContext;
        // One camera stands for the whole project: at most one is requested, and its zone and
        // clock error apply to all photos of this context.
        const ManagedObjectList cameras = sourceContext && sourceContext->model()->entity(QStringLiteral("Camera"))
                                              ? sourceContext->executeFetchRequest(FetchRequest(QStringLiteral("Camera"), {}, {}, 1))
                                              : ManagedObjectList();
        m_sourceCamera = cameras.value(0);
        QString zoneName;
        if (m_sourceCamera) {
            // "timeZone" goes first and "timeZoneName" is the fallback; an attribute missing from
            // the entity reads as empty text.
            zoneName = sourceValue(m_sourceCamera, QStringLiteral("timeZone")).toString();
            if (zoneName.isEmpty())
                zoneName = sourceValue(m_sourceCamera, QStringLiteral("timeZoneName")).toString();
        }
        const VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(zoneName);
        // Without a zone the text is in the computer's zone, as a formatter without one writes.
        m_formatterZone = zone.isValid() ? zone.timeZone() : QTimeZone::systemTimeZone();
        m_formatterReady = true;
    }
    // The correction is in seconds and may be negative; without a camera it is 0. With -30, a
    // photo taken at 10:00:00 UTC becomes 09:59:30 UTC, and in a zone two hours ahead the text
    // shows 11:59:30.
    const qint64 clockError = m_sourceCamera ? sourceValue(m_sourceCamera, QStringLiteral("clockError")).toLongLong() : 0;
    const QDateTime result = timestamp.addSecs(clockError);
    // Either output pointer may be null. The date keeps the corrected moment itself; the zone
    // affects just the text.
    if (date)
        *date = result;
    // The C locale keeps digits and layout independent of the user's settings. Colons also
    // separate the date parts, as in "2010:05:01 11:59:30".
    if (text)
        *text = QLocale::c().toString(result.toTimeZone(m_formatterZone), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

bool ImageMigrationPolicy::createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                                       MigrationManager *manager, Error *error)
{
    if (isVersion(mapping, 2)) {
        const QDateTime timestamp = sourceValue(source, QStringLiteral("timestamp")).toDateTime();
        // Without a valid timestamp neither the date nor its text is set for this photo.
        if (timestamp.isValid()) {
            QString text;
            QDateTime date;
            getString(&text, &date, timestamp, manager->sourceContext());
            mapping->setConstantValue(QStringLiteral("dateTime"), date);
            mapping->setConstantValue(QStringLiteral("dateTimeString"), text);
        }
        const QString location = sourceValue(source, QStringLiteral("location")).toString();
        QVariantMap old;
        if (!location.isEmpty()) {
            // "location" holds a property list as text. The values used below come from its
            // dictionary, while the complete text is kept as "extensiblePropertiesData", even when
            // it does not decode to a dictionary.
            const QVariant decoded = PropertyList::read(location.toUtf8());
            if (decoded.typeId() == QMetaType::QVariantMap)
                old = decoded.toMap();
            mapping->setConstantValue(QStringLiteral("extensiblePropertiesData"), location.toUtf8());
        }
        const QString path = sourceValue(source, QStringLiteral("path")).toString();
        // The master is chosen in this order: the file found by the lookup, the recorded
        // "lookupPath", the photo's own path. If the first two are empty, preview and master get
        // the same path.
        QString master = masterForPath(path);
        if (master.isEmpty())
            master = old.value(QStringLiteral("lookupPath")).toString();
        if (master.isEmpty())
            master = path;
        // Empty paths are turned into invalid values because installIfPresent would accept an
        // empty string that is not null. A photo without a path can still get a master from
        // "lookupPath".
        installIfPresent(mapping, QStringLiteral("previewPathString"), path.isEmpty() ? QVariant() : QVariant(path));
        installIfPresent(mapping, QStringLiteral("masterPathString"), master.isEmpty() ? QVariant() : QVariant(master));
        installIfPresent(mapping, QStringLiteral("province"), old.value(QStringLiteral("province")));
        installIfPresent(mapping, QStringLiteral("heading"), old.value(QStringLiteral("direction")));
        installIfPresent(mapping, QStringLiteral("directionOffset"), old.value(QStringLiteral("directionOffset")));
        installIfPresent(mapping, QStringLiteral("speed"), old.value(QStringLiteral("speed")));
    } else if (isVersion(mapping, 3)) {
        const QVariant sourceIdentifier = sourceValue(source, QStringLiteral("sourceIdentifier"));
        const QVariant imageIdentifier = sourceValue(source, QStringLiteral("imageIdentifier"));
        const QByteArray sourceBytes = sourceValue(source, QStringLiteral("sourceData")).toByteArray();
        const QVariant decoded = sourceBytes.isEmpty() ? QVariant() : PropertyList::read(sourceBytes);
        // Bytes that are missing or do not hold a dictionary give an empty one, to which the
        // identifiers are then added.
        QVariantMap sourceData = decoded.typeId() == QMetaType::QVariantMap ? decoded.toMap() : QVariantMap();
        // The identifiers are saved here in their old form, before they are rewritten below, so
        // the former values stay readable in "sourceData".
        if (sourceIdentifier.isValid())
            sourceData.insert(QStringLiteral("Mediora2SourceIdentifier"), sourceIdentifier);
        if (imageIdentifier.isValid())
            sourceData.insert(QStringLiteral("Mediora2ImageIdentifier"), imageIdentifier);

        QString newSource = sourceIdentifier.toString();
        QVariant newImage = imageIdentifier;
        // These tests look for the old parser prefixes, so the image identifier has to be
        // converted before the source identifier is rewritten. For Photos, the text under
        // "identifier" replaces the image identifier; without it the old one stays.
        if (newSource.startsWith(QLatin1String("image:MDRApplePhotosImageParser:"))) {
            const QVariant identifier = sourceData.value(QStringLiteral("identifier"));
            if (identifier.typeId() == QMetaType::QString)
                newImage = identifier;
        } else if (newSource.startsWith(QLatin1String("image:MDRLightroom"))) {
            const QVariant idLocal = sourceData.value(QStringLiteral("idLocal"));
            if (imageIdentifier.typeId() == QMetaType::QString && idLocal.isValid())
                newImage = QStringLiteral("%1/%2").arg(QUrl::fromLocalFile(imageIdentifier.toString()).toString(), idLocal.toString());
        }
        // The bare root has no parser prefix to exchange, so it gets its new form as a whole.
        if (newSource == QLatin1String("/")) {
            newSource = QStringLiteral("com.lumera.mediora.folder.Pictures.image:/");
        } else {
            for (const auto &[oldPrefix, newPrefix] : mediaBrowserPrefixes())
                if (newSource.startsWith(oldPrefix)) {
                    // Just the prefix changes and the rest is kept:
                    // "image:MDRApplePhotosImageParser:/p" becomes "com.apple.Photos.image:/p". An
                    // identifier that matches no prefix passes through unchanged.
                    newSource = newPrefix + newSource.mid(oldPrefix.size());
                    break;
                }
        }
        const QByteArray archived = sourceValue(source, QStringLiteral("extensiblePropertiesData")).toByteArray();
        const QVariant properties = archived.isEmpty() ? QVariant() : KeyedArchive::unarchive(archived);
        if (properties.typeId() == QMetaType::QVariantMap)
            installIfPresent(mapping, QStringLiteral("artist"), properties.toMap().value(QStringLiteral("artist")));
        // The condition tests the old value because newSource is an empty string when there was
        // none, and that should not be written as an identifier.
        if (sourceIdentifier.isValid())
            mapping->setConstantValue(QStringLiteral("sourceIdentifier"), newSource);
        installIfPresent(mapping, QStringLiteral("imageIdentifier"), newImage);
        const QByteArray written = PropertyList::write(sourceData, PropertyListFormat::Binary);
        // An empty result means the dictionary could not be written; the constant is then not
        // replaced with empty bytes.
        if (!written.isEmpty())
            mapping->setConstantValue(QStringLiteral("sourceData"), written);
    } else if (isVersion(mapping, 5)) {
        mapping->setConstantValue(QStringLiteral("options"), automaticCountryOptions(source));
    } else if (isVersion(mapping, 6)) {
        // Step 6 sets no constants for photos; this branch does nothing but log.
        qCDebug(lcMigration).noquote() << QStringLiteral("sourceIdentifier: %1").arg(sourceValue(source, QStringLiteral("sourceIdentifier")).toString());
        for (ManagedObject *made : manager->destinationInstancesForEntityMappingNamed(mapping->name(), {source}))
            qCDebug(lcMigration).noquote() << QStringLiteral("Migrated object: %1 ").arg(made->objectID().uriRepresentation().toString());
    }
    return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
}

bool ImageMigrationPolicy::endEntityMapping(EntityMapping *mapping, MigrationManager *manager, Error *error)
{
    // The camera belongs to the source context, so it must not outlive this mapping. Clearing the
    // flag as well forces a new fetch, even if a later context happens to have the same address.
    m_sourceCamera = nullptr;
    m_cachedFor = nullptr;
    m_formatterReady = false;
    ManagedObjectContext *destination = manager->destinationContext();
    // A library path already in the destination is kept; it is derived from the photos just when
    // no such row is found.
    if (destination && !settingsRow(destination, kPhotosLibraryPath)) {
        QString libraryPath;
        for (ManagedObject *photo : manager->destinationInstancesForEntityMappingNamed(mapping->name())) {
            const QVariant identifier = sourceValue(photo, QStringLiteral("sourceIdentifier"));
            // Photos from other sources, or with no text as identifier, say nothing about the
            // library.
            if (identifier.typeId() != QMetaType::QString || !identifier.toString().startsWith(kPhotosPrefix))
                continue;
            const QString rest = identifier.toString().mid(kPhotosPrefix.size());
            // The part after the prefix names the library: "com.apple.Photos.image:/p/L" leaves
            // "/p/L" to be resolved. The loop does not stop at a match, so with several libraries
            // the last photo with a non-empty rest decides.
            if (!rest.isEmpty())
                libraryPath = ZMStoredPath::filePath(rest);
        }
        // If no photo led to a path, no row is written, so an absent row means that no library is
        // known.
        if (!libraryPath.isEmpty()) {
            if (ManagedObject *row = destination->insertNewObject(kMetaAttribute)) {
                row->setValue(kAttributeKey, kPhotosLibraryPath);
                // Stored as UTF-8 bytes, in line with how the text settings are read in this
                // migration.
                row->setValue(kAttributeValue, libraryPath.toUtf8());
            }
        }
    }
    return EntityMigrationPolicy::endEntityMapping(mapping, manager, error);
}

std::unique_ptr<EntityMigrationPolicy> zm_migrationPolicyForEntity(const QString &entityName)
{
    // A new policy is made per call and belongs to the caller, so the camera cache of an image
    // policy is not shared with another instance. Names are compared exactly, including case.
    if (entityName == QLatin1String("Camera"))
        return std::make_unique<CameraMigrationPolicy>();
    if (entityName == QLatin1String("Configuration"))
        return std::make_unique<ConfigurationMigrationPolicy>();
    if (entityName == QLatin1String("MetaAttribute"))
        return std::make_unique<MetaAttributeMigrationPolicy>();
    if (entityName == QLatin1String("Place"))
        return std::make_unique<PlaceMigrationPolicy>();
    if (entityName == QLatin1String("TrackLog"))
        return std::make_unique<TrackLogMigrationPolicy>();
    if (entityName == QLatin1String("WayPoint"))
        return std::make_unique<WayPointMigrationPolicy>();
    if (entityName == QLatin1String("Image"))
        return std::make_unique<ImageMigrationPolicy>();
    // An entity without special handling gets a null pointer, which the caller must be ready for.
    return nullptr;
}
