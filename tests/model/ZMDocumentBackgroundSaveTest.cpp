// A large save of a project into its own file, written on another thread (ZMDocument::beginSave()):
// which saves go there, and a failure there: the same words as the same failure of saveToURL(),
// the file byte for byte as it was, the project edited with every change, and the next save
// writing it whole.
#include "TestSupport.h"

#include "LargeValues.h"

#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/SqliteDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

void addPhotos(ZMDocument &document, int count, const QString &prefix)
{
    for (int i = 0; i < count; ++i)
        Image::insertInManagedObjectContext(document.managedObjectContext())->setName(prefix + QString::number(i));
}

qsizetype photoCount(const QString &path)
{
    ZMDocument reopened;
    Error error;
    if (!reopened.readFromURL(path, {}, &error)) {
        ADD_FAILURE() << error.description().toStdString();
        return -1;
    }
    return reopened.managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName())).size();
}

} // namespace

// Only a large save into the project's own file goes to another thread: a new project's first
// save and a small change are written at once, as before.
TEST(ZMDocumentBackgroundSave, OnlyLargeSavesOfTheProjectsOwnFileGoToAnotherThread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("proj.zmproj"));
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    addPhotos(document, 1500, QStringLiteral("new"));
    EXPECT_FALSE(document.savesInBackground()); // no file of its own yet
    ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs));
    addPhotos(document, 3, QStringLiteral("few"));
    EXPECT_FALSE(document.savesInBackground());
    addPhotos(document, 1200, QStringLiteral("many"));
    EXPECT_TRUE(document.savesInBackground());

    QSignalSpy finished(&document, &ZMDocument::saveFinished);
    Error error;
    ASSERT_TRUE(document.beginSave(&error)) << error.description().toStdString();
    EXPECT_TRUE(document.isSaving());
    EXPECT_TRUE(document.isDocumentEdited());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(finished.first().at(0).toBool());
    EXPECT_FALSE(document.isSaving());
    EXPECT_FALSE(document.isDocumentEdited());
    EXPECT_EQ(photoCount(path), 2703);
}

// A save that frees megabytes in the file is large too: SQLite walks and frees every page of the
// deleted rows' values, whether the window read them or not. It used to count only the bytes
// written, so deleting a few long track logs was saved on the window's thread.
TEST(ZMDocumentBackgroundSave, ASaveFreeingMegabytesGoesToAnotherThread)
{
    const struct Case {
        const char *label;
        int bytes;      // of the kept copy deleted
        bool readFirst; // its value read into the project before the deletion
        bool large;
    } cases[] = {
        {"a large copy never read", 9 << 20, false, true},
        {"a large copy read", 9 << 20, true, true},
        {"a small copy", 1 << 20, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("proj.zmproj"));
        {
            ZMDocument document;
            ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
            GPXFile::insertInManagedObjectContext(document.managedObjectContext())->setZipData(largevalues::copyBytes(c.bytes, 7));
            addPhotos(document, 2, QStringLiteral("kept"));
            ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs));
        }
        ZMDocument document;
        Error error;
        ASSERT_TRUE(document.readFromURL(path, {}, &error)) << error.description().toStdString();
        ManagedObjectContext *context = document.managedObjectContext();
        const QList<GPXFile *> files = context->fetch<GPXFile>(FetchRequest(GPXFile::entityName()));
        ASSERT_EQ(files.size(), 1);
        if (c.readFirst)
            ASSERT_EQ(files.first()->zipData().size(), c.bytes);
        context->deleteObject(files.first());
        context->processPendingChanges();
        EXPECT_EQ(document.savesInBackground(), c.large);

        QSignalSpy finished(&document, &ZMDocument::saveFinished);
        ASSERT_TRUE(document.beginSave(&error)) << error.description().toStdString();
        ASSERT_TRUE(finished.wait(60000));
        EXPECT_TRUE(finished.first().at(0).toBool());
        ZMDocument reopened;
        ASSERT_TRUE(reopened.readFromURL(path, {}, &error)) << error.description().toStdString();
        EXPECT_TRUE(reopened.managedObjectContext()->fetch<GPXFile>(FetchRequest(GPXFile::entityName())).isEmpty());
        EXPECT_EQ(reopened.managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName())).size(), 2);
    }
}

// A failure while the file is written on another thread says what the same failure of a Save says.
TEST(ZMDocumentBackgroundSave, AFailureSaysWhatASaveSaysAndKeepsEverything)
{
    const struct Case {
        const char *label;
        int sqliteCode;
        int systemError;
        int step; // the step that fails: the transaction's start, a row
    } cases[] = {
        {"a full disk at the start", 13 /* SQLITE_FULL */, 0, 1},
        {"a disk error at a row", 10 /* SQLITE_IOERR */, EIO, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("proj.zmproj"));
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        addPhotos(document, 2, QStringLiteral("kept"));
        ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs));
        addPhotos(document, 1100, QStringLiteral("new"));
        const QByteArray before = zmtest::fileBytes(path);

        Error saidBySave;
        SqliteFaultInjection::failStep(c.step, c.sqliteCode, c.systemError);
        EXPECT_FALSE(document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &saidBySave));
        SqliteFaultInjection::reset();

        ASSERT_TRUE(document.savesInBackground());
        QSignalSpy finished(&document, &ZMDocument::saveFinished);
        SqliteFaultInjection::failStep(c.step, c.sqliteCode, c.systemError);
        Error error;
        ASSERT_TRUE(document.beginSave(&error)) << error.description().toStdString();
        const bool over = finished.wait(60000);
        SqliteFaultInjection::reset();
        ASSERT_TRUE(over);
        EXPECT_FALSE(finished.first().at(0).toBool());
        const Error said = finished.first().at(1).value<Error>();
        EXPECT_EQ(said.message(), saidBySave.message());
        EXPECT_EQ(said.recoverySuggestion(), saidBySave.recoverySuggestion());
        EXPECT_TRUE(said.recoverySuggestion().contains(QStringLiteral("Nothing was lost"))) << said.recoverySuggestion().toStdString();
        EXPECT_EQ(zmtest::fileBytes(path), before);
        EXPECT_TRUE(document.isDocumentEdited());

        ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error)) << error.description().toStdString();
        EXPECT_FALSE(document.isDocumentEdited());
        EXPECT_EQ(photoCount(path), 1102);
    }
}

// Before, a save whose file another program removed or replaced while it was being written was
// called done: no alert, no edited mark, and Quit asked nothing while the folder held no project
// or the other program's file. The save checks afterwards that the project's path still names the
// file it wrote into: the project stays edited and the user is told, on another thread and in an
// ordinary save alike. Saved again, a removed file is written anew; a replaced one is left to the
// other program, and Save As puts the project elsewhere whole.
TEST(ZMDocumentBackgroundSave, AFileRemovedOrReplacedWhileWrittenIsSaidAndTheProjectStaysEdited)
{
    for (const bool removed : {true, false}) {
        for (const bool background : {true, false}) {
            SCOPED_TRACE(std::string(removed ? "removed" : "replaced") + (background ? ", on another thread" : ", an ordinary save"));
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("proj.zmproj"));
            const QString other = dir.filePath(QStringLiteral("other.zmproj"));
            {
                ZMDocument otherProject;
                ASSERT_TRUE(otherProject.initWithType(ZMDocument::TypeIdentifier));
                addPhotos(otherProject, 7, QStringLiteral("other"));
                ASSERT_TRUE(otherProject.saveToURL(other, {}, ZMDocument::SaveOperation::SaveAs));
            }
            const QByteArray otherBytes = zmtest::fileBytes(other);
            ZMDocument document;
            ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
            addPhotos(document, 3, QStringLiteral("kept"));
            ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs));
            addPhotos(document, 1200, QStringLiteral("many"));

            // Another program acts while the rows are being written.
            SqliteFaultInjection::runAtStep(20, [&] {
                if (removed)
                    EXPECT_TRUE(QFile::remove(path));
                else
                    EXPECT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
            });
            Error error;
            bool saved = false;
            if (background) {
                ASSERT_TRUE(document.savesInBackground());
                QSignalSpy finished(&document, &ZMDocument::saveFinished);
                ASSERT_TRUE(document.beginSave(&error)) << error.description().toStdString();
                ASSERT_TRUE(finished.wait(60000));
                saved = finished.first().at(0).toBool();
                error = finished.first().at(1).value<Error>();
            } else {
                saved = document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error);
            }
            SqliteFaultInjection::reset();
            EXPECT_FALSE(saved);
            EXPECT_EQ(error.message(), QStringLiteral("The file \u201cproj.zmproj\u201d could not be saved."));
            EXPECT_TRUE(error.recoverySuggestion().startsWith(removed ? QStringLiteral("Another program removed the file \u201cproj.zmproj\u201d while it was being saved.")
                                                                      : QStringLiteral("Another program replaced the file \u201cproj.zmproj\u201d while it was being saved.")))
                << error.recoverySuggestion().toStdString();
            EXPECT_TRUE(document.isDocumentEdited());

            if (removed) {
                EXPECT_FALSE(QFileInfo::exists(path));
                ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error)) << error.description().toStdString();
                EXPECT_FALSE(document.isDocumentEdited());
                EXPECT_EQ(photoCount(path), 1203);
                continue;
            }
            EXPECT_EQ(zmtest::fileBytes(path), otherBytes);
            EXPECT_FALSE(document.savesInBackground());
            EXPECT_FALSE(document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error));
            EXPECT_TRUE(error.recoverySuggestion().startsWith(QStringLiteral("Another program replaced the file \u201cproj.zmproj\u201d while the project was open.")))
                << error.recoverySuggestion().toStdString();
            EXPECT_TRUE(document.isDocumentEdited());
            EXPECT_EQ(zmtest::fileBytes(path), otherBytes);
            const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.zmproj"));
            ASSERT_TRUE(document.saveToURL(elsewhere, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
            EXPECT_FALSE(document.isDocumentEdited());
            EXPECT_EQ(photoCount(elsewhere), 1203);
            EXPECT_EQ(zmtest::fileBytes(path), otherBytes);
        }
    }
}
