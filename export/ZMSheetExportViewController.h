#pragma once
// Base of the export worker pages (metadata, CSV, GPX, KML, library write-back): the photos to
// export, the export queue width ("maxConcurrentExportOperations" when it is a number above 0),
// the `processExport` hook run once the page is on screen, the Stop button, the wrap-up step that
// ends a run, and the counting of days of active use when an export ends well.
//
// Order of a run: startProcessing -> processExport (the subclass sets the title and the progress
// bar and queues its work operations plus one wrap-up operation "Wrapping up" depending on all of
// them) -> wrapUp (on the queue) -> finishProcessing (main thread; dismisses with OK or pushes a
// follow-up). Stop cancels the queue and ends the sheet with the cancel code once the running
// operations have ended; wrapUp and finishProcessing then do not run.

#include "export/ZMImageExportOperation.h"
#include "ui/ZMSheetProgressViewController.h"

#include <QDateTime>
#include <QList>

#include <memory>
#include <optional>

class Image;
class ManagedObjectContext;
class UserDefaults;

class ZMSheetExportViewController : public ZMSheetProgressViewController, public ZMImageExportDelegate
{
    Q_OBJECT
public:
    explicit ZMSheetExportViewController(QWidget *parent = nullptr);

    // The photos to export; nullopt (the metadata, CSV and Google Earth workers) means every photo
    // of the project. The list is a copy.
    void setImages(const std::optional<QList<Image *>> &images) { m_images = images; }
    std::optional<QList<Image *>> images() const { return m_images; }

    // The width rule: the stored "maxConcurrentExportOperations" when it is a number above 0,
    // else `baseWidth`.
    static int exportQueueWidth(int baseWidth, UserDefaults *defaults = nullptr);

    // Counts the active day (see countActiveDay), then ends the sheet with `code`. The workers end
    // through this one (a stop ends with the cancel code, which never counts).
    void dismissSheetWithReturnCode(int code);

    // The active-day rule: with code 1, no registered error and nothing counted yet in this run,
    // "daysActiveCount7" goes up by one unless "dateLastActive7" lies on today's date already;
    // "dateLastActive7" becomes `now`. Returns whether this call counted (the run's flag is set
    // either way).
    static bool countActiveDay(int code, bool hasErrors, UserDefaults *defaults = nullptr,
                               const QDateTime &now = QDateTime::currentDateTime());
    static void resetActiveDayForTesting();

    // ZMImageExportDelegate: errors go to the navigation sheet's error list.
    void registerErrorWithMessage(const QString &message, const QString &detail) override;
    void imageOperationDidComplete(ZMImageExportOperation *operation, const QVariantMap &info) override;

public slots:
    // The Stop button: stops with the cancel code.
    void stop(QObject *sender = nullptr);

protected:
    OperationQueue *createOperationQueue() override;
    void startProcessing() override;
    // The subclass's work; the base does nothing.
    virtual void processExport() {}
    // Runs on the queue after every work operation: makes the progress bar indeterminate and
    // schedules finishProcessing on the main thread.
    virtual void wrapUp();
    // The wrap-up operation, named "Wrapping up"; add it last.
    std::shared_ptr<Operation> makeWrapUpOperation();
    // An operation's completion block that advances the progress bar by one.
    std::function<void()> progressStep();

    // The project's object context and document (through the navigation sheet).
    ManagedObjectContext *managedObjectContext() const;
    QObject *masterDocument() const;
    // `images`, or every photo of the project when none were given.
    QList<Image *> imagesToExport() const;

    void viewDidLoad() override;

private:
    std::optional<QList<Image *>> m_images;
};
