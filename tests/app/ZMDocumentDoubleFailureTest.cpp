// A new project's first save whose copy is taken away before it goes in place while the private
// store that holds the project can't grow (a full disk there): the window keeps the project, the
// project stays edited and closing it asks, the alert does not say "Nothing was lost", and the
// next save writes everything the window holds. Before, the private store went back to its
// older, empty contents while the window counted everything as saved: the second Save wrote a
// project without the window's photos and reported success, and Quit asked nothing.
#include "FileSizeLimit.h"
#include "TestSupport.h"

#include "app/ZMDocumentController.h"
#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "ui/ZMAppServices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <optional>

TEST(ZMDocumentDoubleFailure, TheProjectStaysEditedAndItsNextSaveWritesEverything)
{
    using Answer = ZMDocumentController::SaveChangesAnswer;
    ZMMainWindowController::installAsDocumentWindowFactory();
    auto controller = std::make_unique<ZMDocumentController>();
    QList<Error> errors;
    ZMAppServices::setErrorPresenter([&errors](const Error &error, QWidget *) { errors << error; });
    QTemporaryDir dir;
    QStringList savePaths;
    int questions = 0;
    ZMDocumentController::Panels panels;
    panels.savePath = [&savePaths](ZMDocument *, QWidget *) { return savePaths.isEmpty() ? QString() : savePaths.takeFirst(); };
    panels.saveChanges = [&questions](ZMDocument *, QWidget *) {
        ++questions;
        return Answer::Cancel;
    };
    panels.confirmRevert = [](ZMDocument *, QWidget *) { return false; };
    panels.openPaths = [](QWidget *) { return QStringList(); };
    controller->setPanels(panels);

    ZMDocument *document = controller->openUntitledDocumentAndDisplay(false);
    ASSERT_TRUE(document);
    for (const char *name : {"A.jpg", "B.jpg"})
        Image::insertInManagedObjectContext(document->managedObjectContext())->setName(QString::fromLatin1(name));
    document->managedObjectContext()->processPendingChanges();

    const QString path = dir.filePath("Trip.zmproj");
    savePaths << path;
    {
        std::optional<FileSizeLimit> limit;
        StoreCopyInjection::setHook([&](StoreCopyInjection::Moment moment, const QString &copy, const QString &) {
            if (moment != StoreCopyInjection::Moment::BeforePuttingInPlace)
                return;
            EXPECT_TRUE(QFile::remove(copy));
            EXPECT_TRUE(limit.emplace(0).set);
        });
        EXPECT_FALSE(controller->saveDocument(document));
        StoreCopyInjection::setHook({});
    }
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(errors.first().recoverySuggestion().contains("Nothing was lost")) << errors.first().recoverySuggestion().toStdString();
    EXPECT_TRUE(errors.first().recoverySuggestion().contains("held only in its window")) << errors.first().recoverySuggestion().toStdString();
    EXPECT_TRUE(controller->isDocumentEdited(document));
    EXPECT_TRUE(ZMDocumentController::windowOf(document)->isWindowModified());
    // Closing it asks (cancelled here).
    EXPECT_FALSE(controller->closeDocument(document));
    EXPECT_EQ(questions, 1);

    // The next save writes every photo the window holds.
    savePaths << path;
    EXPECT_TRUE(controller->saveDocument(document));
    EXPECT_FALSE(controller->isDocumentEdited(document));
    ZMDocument reopened;
    Error error;
    ASSERT_TRUE(reopened.readFromURL(path, {}, &error)) << error.description().toStdString();
    QStringList names;
    for (Image *image : reopened.managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName())))
        names << image->name();
    names.sort();
    EXPECT_EQ(names, (QStringList{"A.jpg", "B.jpg"}));

    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ZMAppServices::setErrorPresenter({});
}
