#pragma once
// The progress page that recomputes the corrected capture time (`timestamp`) of a set of photos
// from their recorded time and the project's camera, then decides what follows: nothing, the
// geocoding worker (automatic geocoding set up and usable logs present), or the track-geocoding
// settings as the follow-up sheet (matching never set up, and track logs or waypoints present).
// The geocoding worker lists the positions it moved or took away when the sheet ends.
// It follows the photo import, the reload (without geocoding) and the camera set-up, and runs on
// its own for the time-zone override actions.

#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMSheetProgressViewController.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class Image;
class ManagedObjectContext;
class Operation;
class ZMCoalescedProgress;

class ZMTimestampLoadingSheetViewController : public ZMSheetProgressViewController, public ZMTimestampLoadingSheet
{
    Q_OBJECT
public:
    explicit ZMTimestampLoadingSheetViewController(QWidget *parent = nullptr);
    ~ZMTimestampLoadingSheetViewController() override;

    // Set before the sheet is shown; an empty list times and matches none.
    void setImages(const QList<Image *> &images) override { m_images = images; }
    QList<Image *> images() const { return m_images; }
    // When set, written to each photo's `overrideTimeZone` before its timestamp is recomputed.
    void setOverrideTimeZone(std::optional<bool> value) override { m_overrideTimeZone = value; }
    std::optional<bool> overrideTimeZone() const { return m_overrideTimeZone; }
    // Whether geocoding may follow (on by default).
    void setGeocode(bool geocode) { m_geocode = geocode; }
    bool geocode() const { return m_geocode; }
    // The value keys offered to the track-geocoding settings when they follow.
    void setFollowupTrackValueKeys(const QSet<QString> &keys) override { m_followupTrackValueKeys = keys; }
    QSet<QString> followupTrackValueKeys() const { return m_followupTrackValueKeys; }
    // Handed to the geocoding worker: of the photos, those the user asked to have matched at
    // their new time (ZMImageGeocodingSheet::setImagesAskedFor).
    void setImagesAskedFor(const QList<Image *> &images) override { m_imagesAskedFor = images; }
    QList<Image *> imagesAskedFor() const { return m_imagesAskedFor; }

    // The keys offered to the track-geocoding settings: `followupKeys` when not empty, else the keys
    // of the first 10 points of every track segment of the project, else the configuration's
    // `trackLogGeocodingAttributes`.
    static QSet<QString> trackValueKeys(const QSet<QString> &followupKeys, ManagedObjectContext *context);

protected:
    void viewDidLoad() override;
    void startProcessing() override;
    void finishProcessing() override;

private:
    ManagedObjectContext *managedObjectContext() const;

    QList<Image *> m_images;
    std::optional<bool> m_overrideTimeZone;
    bool m_geocode = true;
    QSet<QString> m_followupTrackValueKeys;
    QList<Image *> m_imagesAskedFor;
    std::unique_ptr<ZMCoalescedProgress> m_progress;
};
