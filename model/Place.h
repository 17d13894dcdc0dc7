#pragma once
// Place: a saved place, a template of photo values (position, place names, direction, speed,
// depth), each with an enabled flag that says whether applying the place writes it into photos.
// Applying goes through the photos' own setters, so their coordinate rule and automatic country
// run as for any edit. Places keep their own automatic country like photos do.

#include "model/Placemark.h"
#include "model/_Place.h"

#include <QStringList>
#include <QVariantMap>

class Image;
class QMimeData;
class WayPoint;

class Place : public _Place
{
public:
    static inline const QString PasteboardType = QStringLiteral("com.varnok.Zemlograf.Place.ID");

    // ---- Tree --------------------------------------------------------------------------------
    // Moves the place and recomputes `parentDisabled`; changes neither when the move is refused
    // (the place or the group out of the places store).
    void setParent(PlaceGroup *parent) override;
    bool itemDisabled() const override { return parentDisabledValue(); }
    // Greatest `placeSortIndex` of all places, -1 without places or on a fetch error.
    static qint64 maxPlaceSortIndex(ManagedObjectContext *context, PlaceGroup *group = nullptr);
    // Places from the old user default "bookmarks" ([{name, lat, lon}]), numbered after the
    // highest sort index.
    static void migrateBookmarks(ManagedObjectContext *context);

    // ---- Derived values ------------------------------------------------------------------------
    // `placeUserDescription` when set (even empty), else `placeDefaultDescription`.
    QString placeDescription() const;
    QVariant viewingDirection() const;
    // The description composed from city, province and country (else the name, else
    // "Unnamed Place"), as validation stores it. `placeDefaultDescription` follows it as soon as
    // one of those names changes (also by undo), not only when the place is saved.
    QString composedDefaultDescription() const;

    // ---- Copying -------------------------------------------------------------------------------
    // The 16 keys copy and merge operations walk.
    static const QStringList &attributeKeys();
    // Whether the place has an enabled flag for the key ("latitude"/"longitude": coordinatesEnabled).
    bool hasEnabledFlag(const QString &key) const;
    QString enabledFlagKey(const QString &key) const;
    void copyAttributesFromPlace(const Place *other);
    void copyPropertiesFromImage(const Image *image);
    void copyPropertiesFromPlacemark(const Placemark &placemark, bool skipName);
    void copyPropertiesFromPlacemark(const WayPoint *wayPoint, bool skipName);
    void copyPropertiesFromPlacemark(const Place *place, bool skipName);
    // Names the place from a geocoder's answer for its own position: as
    // copyPropertiesFromPlacemark(placemark, true), but the place keeps its latitude, longitude and
    // altitude (the answer's position is that of the named town, not the one the user chose).
    void copyNamesFromPlacemark(const Placemark &placemark);
    void mergePropertiesFromPlace(const Place *other);
    void mergePropertiesFromPlacemark(const Placemark &placemark);
    void mergePropertiesFromPlacemark(const WayPoint *wayPoint);
    // Place attribute key -> value of a placemark-like object.
    static QVariantMap propertiesFromPlacemark(const Placemark &placemark);
    static QVariantMap propertiesFromPlacemark(const WayPoint *wayPoint);
    static QVariantMap propertiesFromPlacemark(const Place *place);

    // ---- Applying to photos ----------------------------------------------------------------------
    // Place key -> photo key (12 entries, the same names).
    static const QHash<QString, QString> &imageAttributesMapping();
    // Photo key -> value of the enabled, set values.
    QVariantMap imageProperties() const;
    QVariantMap coordinatesDictionary() const;
    static QVariantMap imagePropertiesFromPlacemark(const Place *place);
    static QVariantMap imagePropertiesFromPlacemark(const Placemark &placemark);
    static QVariantMap imagePropertiesFromPlacemark(const WayPoint *wayPoint);
    // Writes the properties into every photo through its setters.
    static void applyImageProperties(const QVariantMap &properties, const QList<Image *> &images);
    static void applyPlacemark(const Place *place, const QList<Image *> &images);
    static void applyPlacemark(const Placemark &placemark, const QList<Image *> &images);
    static void applyPlacemark(const WayPoint *wayPoint, const QList<Image *> &images);

    // ---- Options and country -------------------------------------------------------------------
    QVariant valueForOption(const QString &option) const;
    void setValueForOption(const QVariant &value, const QString &option);
    using _Place::setCountry;
    using _Place::setCountryCode;
    void setCountry(const QString &country) override;
    void setCountryCode(const QString &code) override;
    void setCountry(const QString &country, bool automatic);
    void setCountryCode(const QString &code, bool automatic);
    void setCountryAndCode(const QString &country, const QString &code);
    void startObserving() { m_isObserving = true; }
    void stopObserving() { m_isObserving = false; }
    bool isObserving() const { return m_isObserving; }

    // ---- Placemark accessors and pasteboard ----------------------------------------------------
    LocationCoordinate2D zm_locationCoordinate() const;
    LocationCoordinate2D zm_regionCenter() const { return zm_locationCoordinate(); }
    double zm_regionRadius() const { return placeRadiusValue(); }
    QString zm_name() const { return placeName(); }
    QString zm_description() const { return placeDescription(); }
    QStringList writableTypesForPasteboard() const { return {PasteboardType}; }
    QVariant pasteboardPropertyListForType(const QString &type) const;
    void writeToPasteboard(QMimeData *data) const;

    // ---- Store hooks ---------------------------------------------------------------------------
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;
    bool validateValue(const QString &key, QVariant *value, Error *error) override;
    void didChangeValue(const QString &key, const QVariant &oldValue, const QVariant &newValue) override;
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);
    static QStringList derivedKeys();

private:
    void copyFromProperties(const QVariantMap &properties, bool skipName);
    void mergeFromProperties(const QVariantMap &properties);
    bool m_isObserving = false;
};
