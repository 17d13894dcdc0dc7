#pragma once
// What the track import tests share, on any project window: the alerts shown,
// the GPX file records of a project, the run of an import sheet begun on the window (the error list
// answered, the photo offer skipped, until the chain has ended), and the import sheets' set-up
// undone after a case.

#include "model/GPXFile.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"

#include "ImportTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace zmtrackimporttest {

using zmimporttest::visibleErrorSheet;

inline QMessageBox *visibleMessageBox(const QString &name)
{
    for (QWidget *w : QApplication::allWidgets())
        if (w->isVisible() && w->objectName() == name)
            return qobject_cast<QMessageBox *>(w);
    return nullptr;
}

inline QList<GPXFile *> gpxFiles(ManagedObjectContext *context)
{
    return context->fetch<GPXFile>(FetchRequest(GPXFile::entityName()));
}

struct ImportResult {
    QList<ZMSheetError> errors;
    QList<GPXFile *> files; // the GPXFile records the import added
    bool offeredPhotos = false;
    int returnCode = -1;
};

// Waits for the import `sheet` and what follows it to end, answering the error list and skipping
// the photo offer; `during` runs once the sheet is up. `before`: the project's GPX files before.
inline ImportResult finishImport(QPointer<ZMNavigationSheetController> sheet, ManagedObjectContext *context,
                                 const QList<GPXFile *> &before,
                                 const std::function<void(ZMNavigationSheetController *)> &during = {})
{
    ImportResult result;
    EXPECT_TRUE(sheet);
    if (!sheet)
        return result;
    QObject::connect(sheet, &ZMSheetController::sheetEnded, sheet, [&result](int code) { result.returnCode = code; });
    // Answered from a timer: the error list and the photo offer run loops of their own.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&result] {
        if (ZMSheetErrorsController *errors = visibleErrorSheet()) {
            result.errors = errors->sheetErrors();
            errors->window()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }
        if (QMessageBox *offer = visibleMessageBox(QStringLiteral("followupOfferAlert"))) {
            result.offeredPhotos = true;
            for (QAbstractButton *button : offer->buttons())
                if (button->text() == QLatin1String("Skip"))
                    button->click();
        }
    });
    answer.start();
    if (during)
        during(sheet);
    zmtest::waitFor([&] { return !sheet && !visibleErrorSheet(); }, 60000);
    zmtest::settle(100); // a photo offer comes after the sheet has gone
    for (GPXFile *file : gpxFiles(context))
        if (!before.contains(file))
            result.files << file;
    return result;
}

// Undoes the import sheets' set-up of a case and closes the sheets it left.
inline void endImportSheets()
{
    ZMImportSheetFactory::setTrackImportSheetMaker({});
    ZMGeotagSheetFactory::setTrackGeocodeSheetMaker({});
    ZMGeotagSheetFactory::setImageGeocodingSheetMaker({});
    ZMNavigationSheetController::setAnimatesPushes(true);
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            dialog->reject();
    zmtest::settle(20);
}

} // namespace zmtrackimporttest
