#pragma once
// TrackLog: one track of an imported log file. Tracks are numbered in import order (`index`,
// from 1, the highest existing number plus one) and own their segments. `valueKeys` is the set
// of track-point keys the track's points carry (stored as a sorted string list).

#include "model/_TrackLog.h"
#include "platform/SortDescriptor.h"

#include <QSet>
#include <QVariantMap>

class TrackLog : public _TrackLog
{
public:
    // A new track with its segments from a reader's track dictionary: every key but "segments"
    // names a TrackLog attribute; "segments" is an array of segment dictionaries.
    static TrackLog *trackLogFromProperties(const QVariantMap &properties, ManagedObjectContext *context);
    // A new track numbered after the highest existing one. (Hides the generated operation.)
    static TrackLog *insertInManagedObjectContext(ManagedObjectContext *context);
    // The track with the highest `index`, or nullptr (also on a fetch error, given in `error`).
    static TrackLog *maxTrack(ManagedObjectContext *context, Error *error = nullptr);
    // "index", descending.
    static const SortDescriptors &indexSortDescriptors();

    void awakeFromInsert() override;
    // A missing name becomes "No Name"; always valid.
    bool validateValue(const QString &key, QVariant *value, Error *error) override;

    void loadTrackLogProperties(const QVariantMap &properties);

    // "gpx", "bin", "csv", ... (16 lower-case extensions of the logs the program can read).
    static const QSet<QString> &readableExtensions();
    // A regular file (or a link to one; never a named pipe or a device) whose lower-cased
    // extension is readable. Any thread.
    static bool isTrackLogFile(const QString &path);
    // The same, and the file can be read. Any thread.
    static bool isReadableFile(const QString &path);
    // Whether the name of `path` ends in one of readableExtensions() (the file is not looked at).
    static bool hasTrackLogExtension(const QString &path);

    QSet<QString> valueKeySet() const;
    // Stores any set-like value (QSet<QString>, string list, list) as a sorted string list.
    void setValueKeys(const QVariant &value) override;
};
