#pragma once
// Image: one photo (or video, RAW+JPEG pair, Live Photo) of a project. It keeps the photo's
// position, waypoint link, export flag and corrected capture time consistent, holds the ordered
// keywords and the automatic country, and goes on the pasteboard by its object ID
// ("com.varnok.Zemlograf.Image.ID").
//
// Coordinate rule (setLatitude/setLongitude, also through setValue and loadImageProperties):
// values that are not numbers (or NaN) are stored as nothing; a set value makes `automatic` NO,
// clearing the last coordinate makes it YES; a real change removes the waypoint link and, outside
// loadImageProperties, sets `coordinatesNeedExport`.

#include "model/ZMPlacemark.h"
#include "model/_Image.h"
#include "util/VKTimeZone.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QMimeData;
class QUrl;

class Image : public _Image
{
public:
    static inline const QString PasteboardType = QStringLiteral("com.varnok.Zemlograf.Image.ID");

    // ---- Position -------------------------------------------------------------------------
    void setLatitude(const QVariant &value) override;
    void setLongitude(const QVariant &value) override;
    // Normalises only (no other effect).
    void setAltitude(const QVariant &value) override;
    void processCoordinateChange(const QString &key, const QVariant &oldValue, const QVariant &newValue);

    // [latitude, longitude] when both are set, else invalid.
    QVariant coordinates() const;
    // Invalid clears both; a list of exactly two numbers sets both; anything else is ignored.
    void setCoordinates(const QVariant &coordinates);
    LocationCoordinate2D locationCoordinate() const;
    void setLocationCoordinate(const LocationCoordinate2D &coordinate);
    bool isGeocoded() const;

    // What matching a photo to the track logs and waypoints may do to its position; every road
    // that matches photos asks here. A position that came from matching (`automatic` YES) or no
    // position at all (a photo created without one has `automatic` unset) may be replaced, and
    // taken away when nothing matches. Any other position (placed, pasted, typed or applied by the
    // user, or read from the photo's file) is replaced only when the user asked for this photo to
    // be matched (`askedFor`: the track geocoding command's photos, the photo whose time was
    // picked on a track) and is never taken away by a match that finds nothing.
    enum class PositionChange { Replace, TakeAway };
    bool matchingMayChangePosition(PositionChange change, bool askedFor = false) const;

    // Links the photo to the waypoint and copies its position and the values named by
    // `valueKeys` (nullopt: "altitude", "heading", "speed", "waterDepth"; other keys are
    // skipped). nullptr only clears the link. When the link can't be made (the waypoint or the
    // photo is out of the project) nothing changes, the position included.
    void setWayPoint(WayPoint *wayPoint) override;
    void setWayPoint(WayPoint *wayPoint, const std::optional<QStringList> &valueKeys);
    static const QStringList &defaultWayPointValueKeys();

    // heading + viewingDirectionOffset normalised to 0..360 (decimal arithmetic); heading
    // unchanged without an offset; invalid without a heading.
    QVariant viewingDirection() const;
    // The same rule for any heading and offset (degrees); shared with saved places.
    static QVariant viewingDirection(const QVariant &heading, const QVariant &offset);
    // latitude, longitude, altitude, heading, speed: those that are set.
    QVariantMap coordinatesDictionary() const;

    // ---- Time -----------------------------------------------------------------------------
    // Recomputes `timestamp` from the recorded time with the camera (of this photo's context;
    // a camera of another context is replaced by the project's own). A photo out of its project
    // is left alone (and no camera is made for it).
    void updateTimestampWithCamera(Camera *camera);
    // The camera applied to the photo again: its own override set to `overrideTimeZone` first when
    // one is given, then updateTimestampWithCamera(). A photo out of its project (deleted, its
    // import undone) is left alone.
    void followCamera(Camera *camera, std::optional<bool> overrideTimeZone = std::nullopt);
    // The timestamp the photo gets with `camera` as it stands (its zone, clock error and flags,
    // and this photo's own override), whatever the camera's context: what
    // updateTimestampWithCamera() stores, and the photo time the camera set-up sheet shows for a
    // camera it has not stored yet. Invalid without a time to read.
    QDateTime timestampWithCamera(Camera *camera) const;
    // The same with this photo's own override taken as `overrideTimeZone` (the time a switch of
    // that flag would give).
    QDateTime timestampWithCamera(Camera *camera, bool overrideTimeZone) const;
    bool prefersOwnTimeZoneValue() const;
    // Invalid without dateTime; 0 when the photo's or the camera's override is on; else 1.
    QVariant timeZoneState() const;
    // Name of the badge image ("ZMTimezoneWorldOffTemplate" / "ZMTimezoneWorldTemplate"), or null.
    QString timeZoneBadge() const;
    Camera *camera() const;

    // The recorded time (`dateTimeString`) read as wall-clock time in the system's time zone
    // (the short or long camera form; a zone suffix is ignored); orders photos by what the camera
    // clock showed. Invalid without a readable recorded time. Worked out once and kept until
    // `dateTimeString` changes; observers of "sortingDateTime" are told when it does.
    QDateTime sortingDateTime() const;
    // The same reading of any recorded text, with formatters made once per process.
    static QDateTime sortingDateTimeFromString(const QString &recorded);
    // The time zone the photo's own metadata implies, as the camera clock worked it out
    // (ZMCameraClock::metadataPhotoTimeZoneForImage) and left here; nullopt when it has not been
    // worked out since `dateTimeString` or `dateTime` last changed, which drops it. Observers of
    // "metadataTimeZone" are told when either changes.
    std::optional<VKTimeZone> metadataTimeZone() const { return m_metadataTimeZone; }
    void setMetadataTimeZone(const VKTimeZone &zone) { m_metadataTimeZone = zone; }

    // The photos among `objects`, in their order. Tens of thousands (a list's Select All) are told
    // apart by their entity rather than by a type lookup each.
    static QList<Image *> imagesAmong(const QList<ManagedObject *> &objects);

    // ---- Loading and lookup -----------------------------------------------------------------
    // Sets each value by key; while it runs coordinate changes do not mark the photo for export
    // and the country is not filled automatically.
    void loadImageProperties(const QVariantMap &properties);
    bool isLoadingProperties() const { return m_isLoadingProperties; }
    // The photo whose source and identifier are both equal (an empty argument matches photos
    // without that value); nullptr when none (or on a fetch error, given in `error`).
    static Image *fetchImageWithSource(const QString &source, const QString &identifier,
                                       ManagedObjectContext *context, Error *error = nullptr);

    // ---- Keywords ---------------------------------------------------------------------------
    // Names ordered by the links' index.
    QStringList keywordStrings() const;
    // Replaces the keywords, reusing the links of names the photo already has. When a keyword
    // cannot be found or made (or is found out of the project), the error is presented and the
    // photo keeps its keywords. A photo out of the project is left alone, and the project gets no
    // keyword or link for it.
    void setKeywordStrings(const QStringList &names);
    // Replaces the links, deleting those that are dropped (keywords stay). A set with a link out
    // of the project changes nothing.
    void setImageKeywords(const QSet<ImageKeyword *> &links) override;
    QString keywordsSortString() const;
    // The keyword lookup setKeywordStrings uses (Keyword::keywordWithName); tests replace it to
    // make lookups fail. nullptr restores the default.
    using KeywordLookup = std::function<Keyword *(const QString &name, ManagedObjectContext *context, Error *error)>;
    static void setKeywordLookup(KeywordLookup lookup);

    // ---- Options and country ----------------------------------------------------------------
    QVariant valueForOption(const QString &option) const;
    void setValueForOption(const QVariant &value, const QString &option);
    using _Image::setCountry;
    using _Image::setCountryCode;
    void setCountry(const QString &country) override;
    void setCountryCode(const QString &code) override;
    void setCountry(const QString &country, bool automatic);
    void setCountryCode(const QString &code, bool automatic);
    void setCountryAndCode(const QString &country, const QString &code);
    void startObserving() { m_isObserving = true; }
    void stopObserving() { m_isObserving = false; }
    bool isObserving() const { return m_isObserving; }

    // ---- Source, names and paths ------------------------------------------------------------
    // The property list in `sourceData` (invalid when none or unreadable).
    QVariant sourceDictionary() const;
    // Stores it as a binary property list (nothing, and the error presented, when it cannot be).
    void setSourceDictionary(const QVariant &dictionary);
    QUrl previewItemURL() const;
    QString previewItemTitle() const { return name(); }
    QString imagePath() const;
    QString displayFilename() const;
    QString displayLabel() const;
    QString originalExtension() const;

    // Preview state (in memory only; the preview machinery fills it). previewImagePath(mode) asks
    // the installed lookup: mode 2 answers at once and resolves in the background when needed,
    // mode 1 resolves on the spot, any other mode answers only a still-valid current path.
    QString previewImagePath() const;
    QString previewImagePath(int mode) const;
    // The path the last resolution stored, as it is (no lookup, no check).
    QString storedPreviewImagePath() const { return m_previewImagePath; }
    void setPreviewImagePath(const QString &path) { m_previewImagePath = path; }
    quint64 previewImageVersion() const { return m_previewImageVersion; }
    void setPreviewImageVersion(quint64 version) { m_previewImageVersion = version; }
    bool isLoadingPreviewImage() const { return m_isLoadingPreviewImage; }
    void setIsLoadingPreviewImage(bool loading) { m_isLoadingPreviewImage = loading; }
    // The last resolution found no file; kept when the photo turns into a fault.
    bool isPreviewImageMissing() const { return m_isPreviewImageMissing; }
    void setIsPreviewImageMissing(bool missing) { m_isPreviewImageMissing = missing; }
    // Tells the context's observers that "previewImagePath" and "previewImageVersion" changed (a
    // background resolution arrived). Main thread.
    void previewImageDidChange();
    // The preview lookup of the photo subsystem (path of a preview not older than the source);
    // by default the stored preview path when that file exists.
    using PreviewImagePathProvider = std::function<QString(const Image *image, int mode)>;
    static void setPreviewImagePathProvider(PreviewImagePathProvider provider);

    // ---- Pasteboard -------------------------------------------------------------------------
    QStringList writableTypesForPasteboard() const { return {PasteboardType}; }
    QVariant pasteboardPropertyListForType(const QString &type) const;
    void writeToPasteboard(QMimeData *data) const;

    // ---- Store hooks ------------------------------------------------------------------------
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;
    void didChangeValue(const QString &key, const QVariant &oldValue, const QVariant &newValue) override;
    bool validateValue(const QString &key, QVariant *value, Error *error) override;
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);
    static QStringList derivedKeys();

private:
    void setCoordinate(bool latitudeKey, const QVariant &value);

    bool m_isLoadingProperties = false;
    bool m_isObserving = false;
    QString m_previewImagePath;
    quint64 m_previewImageVersion = 0;
    bool m_isLoadingPreviewImage = false;
    bool m_isPreviewImageMissing = false;
    // Caches of values derived from the recorded time (see sortingDateTime, metadataTimeZone).
    mutable std::optional<QDateTime> m_sortingDateTime;
    std::optional<VKTimeZone> m_metadataTimeZone;
};
