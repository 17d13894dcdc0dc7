#pragma once
// Writes one photo's metadata into its files through ExifTool.
//
// Targets: the master, alternate master and/or preview file (image handling 0-4), each written into
// the file itself or into its XMP sidecar by a policy per kind (0: the sidecar when it exists, 1:
// always the sidecar, created from the file's tags when missing, 2: never a sidecar), optionally
// after copying file and sidecar into a destination folder. The tag dictionary (ZMMetadataTagMap)
// goes into one JSON file, imported with "-j=" into every target; a target ExifTool refuses is
// repaired ("-exif:all=" rebuilt from the file's own values) and tried once more.
//
// Keeping the user's files whole:
// - Every ExifTool run goes through ZMExifToolPool, and a write is handed to one process only:
//   a process that dies while writing is never given the command again.
// - ExifTool writes a complete new file ("<name>_exiftool_tmp") and renames it over the original
//   ("-overwrite_original"), so a killed run, a full disk or a size limit leaves the original
//   intact; a "<name>_exiftool_tmp" left by a killed run goes with the write's record
//   (ZMInPlaceWrite), and a full disk is named as such. Only files with several hard
//   links are rewritten in place (their identity is the inode): ExifTool rewrites a copy of ours
//   the same way (never killed by us), the new version is copied into the photo's own file and the
//   photo is held to it (same file, links, size and bytes); a complete copy of the original is
//   kept until then, put back when the write does not finish, also at the next start
//   (ZMInPlaceWrite). Date handling 1 and 2 therefore mean: the modification date is updated (1)
//   or kept (2); mode and group stay either way.
// - A "<name>_exiftool_tmp" found before the write (ExifTool would refuse it) is removed only when a
//   record of an earlier write of ours shows that write made it; anything else fails the file,
//   saying what blocks.
// - Paths handed to ExifTool are absolute: symbolic links are resolved (the link's target is
//   written, the link stays), and so are the JSON file and the configuration file. A path with a
//   name that is not valid UTF-8 fails: its text names another file or none.
// - Run with "-q -q", ExifTool prints errors only: any text on its standard error fails the file,
//   whatever its status. The repair run's failure reports the first run's error.
// - The JSON file, named by a counter, is removed after the photo's last run.

#include "export/ZMImageExportOperation.h"
#include "export/ZMMetadataTagMap.h"
#include "util/VKTimeZone.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <ctime>
#include <optional>

struct ZMMetadataExportSettings
{
    VKTimeZone timeZone;     // the export zone; invalid: the project camera's zone
    QString path;            // when set, the only target (an absolute path; instead of imageHandling)
    int imageHandling = 0;   // 0 master + alternate, 1 master, 2 alternate, 3 preview, 4 all
    int rawSidecarHandling = 0;
    int jpegSidecarHandling = 2;
    int videoSidecarHandling = 0;
    int dateHandling = 1;    // 0-3, see dateHandlingArguments
    QString destination;     // when set, copies are written there
    QSet<QString> propertyKeys;
    bool writeToPreferredGroup = false;
    bool writeDigitalCreationDate = false;
    bool writeDatesToIPTC = false;
    bool writeLocationCreated = false;
};

class ZMImageMetadataExportOperation : public ZMImageExportOperation
{
    Q_OBJECT
public:
    ZMImageMetadataExportOperation(Image *image, const ZMMetadataExportSettings &settings,
                                   ZMImageExportDelegate *delegate);

    const ZMMetadataExportSettings &settings() const { return m_settings; }
    QString artistName() const { return m_artistName; }
    void setArtistName(const QString &name) { m_artistName = name; }
    bool restoreFileAttributes() const { return m_restoreFileAttributes; }
    void setRestoreFileAttributes(bool restore) { m_restoreFileAttributes = restore; }

    // The photo's candidate files (tilde expanded, in order, without duplicates); worked out on
    // the main thread on first use and kept. Any thread.
    QStringList baseTargetPaths();

    // The tag dictionary of the photo (values read on the main thread); `name` gets its name. With
    // `sidecar`, the dictionary for an XMP sidecar (ZMMetadataTagOptions::sidecar).
    QVariantMap attributesForImage(QString *name, bool sidecar = false);

    // The sidecar of `path`: an existing "<base>.xmp" or "<base>.XMP" under its name on disk, else
    // "<base>.xmp".
    static QString xmpSidecarPathFor(const QString &path);

    // ExifTool's options for a date handling value of a target; `inPlace` answers whether the
    // file is rewritten in place (only for several hard links).
    static QStringList dateHandlingArguments(int dateHandling, const QString &target, bool *inPlace = nullptr);

    // The "-config" value: "eeExifToolConfigFile" (tilde expanded, absolute) when it names an
    // existing file, else the empty text. Worked out once per run.
    static QString exifToolConfigFile();
    // The copied-out argument files and "empty.xmp" (empty when unavailable).
    static QString argumentFilePath(const QString &name);
    static QString emptySidecarPath();

    // How long a replace-mode write may take before it is killed (milliseconds). Tests shorten it.
    static void setWriteTimeout(int milliseconds);

protected:
    void main() override;

private:
    std::optional<QString> checkFileType(const QString &path, const QString &name, const QString &masterName);
    bool copyIntoDestination(const QString &file, const QString &sidecar, const QString &masterName,
                             const QString &name, QString *copy, QString *copySidecar);
    bool createSidecar(const QString &photo, const QString &sidecar, const QString &name);
    QString temporaryJSONFile(bool sidecar);
    bool applyJSONFile(const QString &json, const QString &target, const QString &name, int dateHandling);

    ZMMetadataExportSettings m_settings;
    QString m_artistName;
    bool m_restoreFileAttributes = false;
    QMutex m_pathsLock;
    std::optional<QStringList> m_baseTargetPaths;
};
