#pragma once
// The worker page of the Google Earth export. It copies a KML template folder (one holding
// "doc.mustache") into a new working folder in the private temporary folder, writes one scaled
// JPEG per photo into "images" (and optionally a thumbnail into "thumbnails"), gathers every value
// a template may show into one template context, renders "doc.mustache" into the KML file beside
// the images and hands the finished folder to its destination. The destination comes from a
// subclass through the hooks below (a folder or a KMZ archive, Dropbox); this class alone has
// none.
//
// Operation graph: initial upload -> uploads in a chain; per photo its export operation -> its
// measuring step and uploads; every photo operation -> tracks step -> segments step -> KML step ->
// destination (also after the last upload) -> wrap-up. The context is built on the main thread
// before anything is queued; measured sizes and upload addresses are applied on the main thread
// before their operation ends, and the KML step reads the context only after all of them.
//
// Values in double braces are written XML-escaped (characters XML 1.0 cannot hold are dropped).
// When the KML cannot be written, "Failed to create KML file" is listed and the destination
// delivers nothing (an existing target stays as it is).

#include "earth/ZMImageKeyholeExportOperation.h"
#include "export/ZMSheetExportViewController.h"
#include "util/NumberFormatter.h"

#include <QDateTime>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class Error;
class ManagedObjectContext;
class Operation;
class ZMPhotoTemplateValues;

class ZMImageKeyholeExportSheetViewController : public ZMSheetExportViewController, public ZMImageKeyholeExportDelegate
{
    Q_OBJECT
public:
    explicit ZMImageKeyholeExportSheetViewController(QWidget *parent = nullptr);
    ~ZMImageKeyholeExportSheetViewController() override;

    // ---- Settings (set before the page is pushed) ----
    QString templatePath() const { return m_templatePath; }
    void setTemplatePath(const QString &path) { m_templatePath = path; }
    bool useStills() const { return m_useStills; }
    void setUseStills(bool on) { m_useStills = on; }
    QString altitudeMode() const { return m_altitudeMode; }
    void setAltitudeMode(const QString &mode) { m_altitudeMode = mode; }
    QString rootCaption() const { return m_rootCaption; }
    void setRootCaption(const QString &caption) { m_rootCaption = caption; }
    bool useThumbnails() const { return m_useThumbnails; }
    void setUseThumbnails(bool on) { m_useThumbnails = on; }
    int imageSize() const { return m_imageSize; }
    void setImageSize(int pixels) { m_imageSize = pixels; }
    bool includeTrackLog() const { return m_includeTrackLog; }
    void setIncludeTrackLog(bool on) { m_includeTrackLog = on; }
    int prefixMinutes() const { return m_prefixMinutes; }
    void setPrefixMinutes(int minutes) { m_prefixMinutes = minutes; }
    int suffixMinutes() const { return m_suffixMinutes; }
    void setSuffixMinutes(int minutes) { m_suffixMinutes = minutes; }
    bool useMeCard() const { return m_useMeCard; }
    void setUseMeCard(bool on) { m_useMeCard = on; }

    // ---- Working state ----
    QString kmlFilename() const { return m_kmlFilename; }
    QString workingFolder() const { return m_workingFolder; }
    // The template context as built so far (main thread).
    QVariantMap templateContext() const;

    // The KML file's name for a caption: leading "." removed, "/" and ":" made "-", "doc" when
    // nothing is left, ".kml" appended.
    static QString kmlFilenameForCaption(const QString &caption);
    // `count` characters drawn from [a-zA-Z0-9].
    static QString randomStringOfLength(int count);
    // "0.######" and "0.####" in the POSIX locale, no grouping.
    static NumberFormatter createPosixNumberFormatter();
    static NumberFormatter createPosixLimitedNumberFormatter();
    // A new working folder holding a copy of the template folder plus "images" (and "thumbnails"
    // when they are made), with the modes of the user's umask; empty with `error` on the first
    // failure.
    static QString createTemporaryDirectoryWithTemplate(const QString &templatePath, bool withThumbnails,
                                                        Error *error);
    // The heading of the photo's icon: the opposite of the viewing direction, within 0..360.
    static double iconHeading(double viewingDirection);
    // Renders "<folder>/doc.mustache" into "<folder>/<kmlFilename>"; on success removes
    // "doc.mustache" and "Info.plist". False with `error`.
    static bool renderKML(const QString &folder, const QVariantMap &context, const QString &kmlFilename, QString *error);

    // ZMImageKeyholeExportDelegate / ZMImageExportDelegate (any thread).
    void registerErrorWithMessage(const QString &message, const QString &detail) override;

protected:
    // ---- Destination hooks ----
    // Put in front of every image address in the context.
    virtual QString pathPrefix() const { return {}; }
    virtual QString imageIdentifierWithBasename(const QString &basename);
    virtual QString imageNameWithBasename(const QString &basename, const QString &identifier);
    // Runs before the first upload; a NO aborts the export.
    virtual std::shared_ptr<Operation> initialUploadOperationWithDirectory(const QString &directory,
                                                                           std::function<void(bool ok)> callback);
    // Publishes one written file (path relative to the working folder); calls back on the main
    // thread with the file's address.
    virtual std::shared_ptr<Operation> uploadOperationWithPath(const QString &relativePath, const QString &directory,
                                                               std::function<void(bool ok, const QString &address)> callback);
    // Delivers the finished folder.
    virtual std::shared_ptr<Operation> copyOperationWith(const QString &directory);
    // Main-thread work after the delivery; subclasses call the base version last.
    virtual void mainThreadWrapUp() {}

    // Opens a written file in Google Earth (alerts when it is not installed).
    void openInGoogleEarth(const QString &path);
    // True once the KML file was written in this run (any thread).
    bool kmlWritten() const { return m_kmlWritten.load(); }

    QSet<QString> &identifiers() { return m_identifiers; }
    QSet<QString> &imageNames() { return m_imageNames; }

    void viewDidLoad() override;
    void processExport() override;
    // The rest of processExport once every photo has its entry and operations: the root's values,
    // the track, KML, destination and wrap-up steps, and all of it on the queue.
    // `tracksWork` is the work of `tracksStep`, given here.
    void queueExport(QList<std::shared_ptr<Operation>> list, std::shared_ptr<Operation> tracksStep,
                     std::shared_ptr<std::function<void()>> tracksWork,
                     std::shared_ptr<Operation> lastUpload, int maximum, qsizetype count, const QDateTime &earliest,
                     const QDateTime &latest, const QString &folder, ManagedObjectContext *context);
    void finishProcessing() override;
    void wrapUp() override;

private:
    QVariantMap photoEntry(Image *image, QString *scaledPath, QString *thumbnailPath, bool *isImage);
    void applyToEntry(int index, const QVariantMap &values);

    QString m_templatePath;
    bool m_useStills = false;
    QString m_altitudeMode;
    QString m_rootCaption;
    bool m_useThumbnails = false;
    int m_imageSize = 800;
    bool m_includeTrackLog = false;
    int m_prefixMinutes = 0;
    int m_suffixMinutes = 0;
    bool m_useMeCard = false;

    QString m_kmlFilename;
    QString m_workingFolder;
    QSet<QString> m_identifiers;
    QSet<QString> m_imageNames;
    QMultiHash<QString, QString> m_imageNameSketches;
    QVariantMap m_root;
    QList<QVariantMap> m_entries;
    QVariantList m_tracks;
    std::atomic<bool> m_kmlWritten{false};
    std::unique_ptr<ZMPhotoTemplateValues> m_values;
};
