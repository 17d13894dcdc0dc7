// What a failed save says, for each way a save fails: what happened, to which file, where the
// project is and what the user can do, in whole sentences. Before, a full disk read "could not be
// saved. step: database or disk is full Nothing was lost…" (SQLite's step and no full stop, no
// word of making room), a copy that vanished "could not be written to the disk because it does
// not exist" naming only the copy, an overlay's "Stale file handle" came raw, and no failure said
// what to do but "Save it again".
#include "TestSupport.h"
#include "TmpfsMount.h"

#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

using Moment = StoreCopyInjection::Moment;

struct InjectedHook
{
    explicit InjectedHook(StoreCopyInjection::Hook hook) { StoreCopyInjection::setHook(std::move(hook)); }
    ~InjectedHook() { StoreCopyInjection::setHook({}); }
};

QStringList imageNames(ZMDocument &document)
{
    QStringList names;
    for (Image *image : document.managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName())))
        names << image->name();
    names.sort();
    return names;
}

QStringList imageNames(const QString &path)
{
    ZMDocument document;
    Error error;
    if (!document.readFromURL(path, {}, &error)) {
        ADD_FAILURE() << error.description().toStdString();
        return {};
    }
    return imageNames(document);
}

const QString Kept = QStringLiteral("Nothing was lost: the changes are still open in the project\u2019s window, and \u201cproj.zmproj\u201d in "
                                    "\u201c%1\u201d holds the project as it was last saved.");
const QString KeptNew = QStringLiteral("Nothing was lost: the project and its changes are still open in its window.");
const QString Gone = QStringLiteral("The project and its changes are still open in its window, but its file \u201c%1/proj.zmproj\u201d is gone.");
const QString MakeRoom = QStringLiteral("Make room on that disk and save again, or save the project on another disk.");
const QString WriteElsewhere = QStringLiteral("Save the project in a folder you may write to.");
const QString KeptWindow = QStringLiteral("Nothing was lost: the project and its changes are still open in its window.");
const QString UseSaveAs = QStringLiteral("Use Save As to save the project under another name, or under the same name to replace that file.");

// Another project at `path` (a file of its own, with a photo of its own).
void writeOtherProject(const QString &path)
{
    ZMDocument other;
    ASSERT_TRUE(other.initWithType(ZMDocument::TypeIdentifier));
    Image::insertInManagedObjectContext(other.managedObjectContext())->setName(QStringLiteral("Other.jpg"));
    Error error;
    ASSERT_TRUE(other.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
}

// Every sentence of `text` starts with a capital (or a quote) and ends with a full stop.
void expectWholeSentences(const QString &text)
{
    EXPECT_TRUE(text.endsWith(QLatin1Char('.'))) << text.toStdString();
    for (const QString &sentence : text.split(QStringLiteral(". "))) {
        ASSERT_FALSE(sentence.isEmpty()) << text.toStdString();
        EXPECT_TRUE(sentence.at(0).isUpper() || sentence.at(0) == QChar(0x201c)) << sentence.toStdString();
    }
    for (const char *raw : {"step:", "prepare:", "Injected", "SQLite", "zmtmp- "})
        EXPECT_FALSE(text.contains(QLatin1String(raw))) << text.toStdString();
}

} // namespace

TEST(ZMDocumentSaveFailureWords, EachFailureSaysWhatHappenedWhichFileAndWhatToDo)
{
    // Another program puts another project in the file's place before the save or while it is
    // written, removes the file while it is written, or cuts the file short.
    enum class Break { Step, Reads, RemoveCopy, RemoveFolder, ReplaceFile, ReplaceWhileWriting, RemoveWhileWriting, TruncateFile };
    const struct Case {
        const char *label;
        bool titled;       // a Save of the project at "proj.zmproj"; else a new project's first save there
        Break how;
        int sqliteCode;    // for Step: the step's SQLite code and the system's error under it
        int systemError;
        const char *words; // a pattern, "%1" the folder (escaped), then where the project is and the advice
        QString kept;
        QString advice;
        bool wholeElsewhere = true; // else what the file lost keeps a Save As from writing the project too
    } cases[] = {
        {"a full disk", true, Break::Step, 13 /* SQLITE_FULL */, 0, "The disk that holds the folder “%1” is full\\.", Kept, MakeRoom},
        {"a quota used up", true, Break::Step, 10 /* SQLITE_IOERR */, EDQUOT, "Your share of the disk that holds the folder “%1” is used up\\.",
         Kept, MakeRoom},
        {"permission refused", true, Break::Step, 10, EACCES, "You don’t have permission to write in the folder “%1”\\.", Kept,
         WriteElsewhere},
        {"a read-only file system", true, Break::Step, 8 /* SQLITE_READONLY */, EROFS,
         "The folder “%1” cannot be written: Read-only file system\\.", Kept, WriteElsewhere},
        {"a stale file handle (an overlay or network disk changed underneath)", true, Break::Step, 10, ESTALE,
         "The folder “%1” could no longer be reached while “proj\\.zmproj” was being saved: Stale file handle\\. It was probably "
         "changed from another computer or program\\.",
         Kept, QStringLiteral("Save the project again; should that fail too, save it in another folder.")},
        {"a disk error", true, Break::Step, 10, EIO, "The file “proj\\.zmproj” could not be written: Input/output error\\.", Kept,
         QStringLiteral("Save the project again, or save it in another folder.")},
        // Before, SQLite's words for a read the disk refused: "could not be written: database
        // disk image is malformed", as if the file were damaged.
        {"the disk refusing to read the file", true, Break::Reads, 0, EIO,
         "The file “proj\\.zmproj” could not be read from the disk: Input/output error\\.", Kept,
         QStringLiteral("Check the disk or the connection to it, then save the project again, or save it on another disk.")},
        {"the copy removed before it goes in place", false, Break::RemoveCopy, 0, 0,
         "The copy “proj\\.zmproj\\.zmtmp-[0-9a-f]{32}” written for the save could not be moved into place because it does not exist\\.",
         KeptNew, QStringLiteral("Something else removed or moved it meanwhile: save the project again.")},
        {"the project's folder removed", true, Break::RemoveFolder, 0, 0, "The folder “%1” does not exist\\.", Gone,
         QStringLiteral("Put the folder back, or save the project in another folder.")},
        {"a new project's folder removed", false, Break::RemoveFolder, 0, 0, "The folder “%1” does not exist\\.", KeptNew,
         QStringLiteral("Put the folder back, or save the project in another folder.")},
        // Before, "could not be written: attempt to write a readonly database", and that the file
        // held the project as it was last saved and it should be saved again: it held another
        // project, and every save failed again.
        {"another project renamed over the file", true, Break::ReplaceFile, 0, 0,
         "Another program replaced the file “proj\\.zmproj” while the project was open\\.", KeptWindow, UseSaveAs},
        // Before, no word at all: "saved", and the file was the other project, or there was none.
        {"another project renamed over the file while it is written", true, Break::ReplaceWhileWriting, 0, 0,
         "Another program replaced the file “proj\\.zmproj” while it was being saved\\.", KeptWindow, UseSaveAs},
        {"the file removed while it is written", true, Break::RemoveWhileWriting, 0, 0,
         "Another program removed the file “proj\\.zmproj” while it was being saved\\.", Gone,
         QStringLiteral("Save the project again to write its file anew, or save it under another name with Save As.")},
        // Before, "Nothing was lost … holds the project as it was last saved. Save the project
        // again": the file was damaged, and saving again failed every time.
        {"the file cut short by another program", true, Break::TruncateFile, 0, 0,
         "The file “proj\\.zmproj” is damaged: [^.]+\\. Another program may have changed it while the project was open\\.",
         QStringLiteral("The project and its changes are still open in its window, but its file no longer holds it as it was last saved."),
         QStringLiteral("Save the project under another name with Save As."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Trips [2024] & 50%"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/proj.zmproj");
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        Image::insertInManagedObjectContext(document.managedObjectContext())->setName(QStringLiteral("IMG_1.jpg"));
        if (c.titled)
            ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs));
        Image::insertInManagedObjectContext(document.managedObjectContext())->setName(QStringLiteral("IMG_2.jpg"));
        const QStringList held = imageNames(document);

        const QString otherProject = dir.filePath(QStringLiteral("other.zmproj"));
        writeOtherProject(otherProject);
        const auto replaceFile = [&] { EXPECT_EQ(::rename(QFile::encodeName(otherProject).constData(), QFile::encodeName(path).constData()), 0); };
        Error error;
        bool saved = true;
        {
            const InjectedHook hook([&](Moment moment, const QString &copy, const QString &) {
                if (c.how == Break::RemoveCopy && moment == Moment::BeforePuttingInPlace)
                    EXPECT_TRUE(QFile::remove(copy));
            });
            if (c.how == Break::RemoveFolder)
                ASSERT_TRUE(QDir(folder).removeRecursively());
            if (c.how == Break::Step)
                SqliteFaultInjection::failStep(1, c.sqliteCode, c.systemError);
            if (c.how == Break::Reads)
                SqliteFaultInjection::failReads(c.systemError);
            if (c.how == Break::ReplaceFile)
                replaceFile();
            if (c.how == Break::TruncateFile)
                EXPECT_TRUE(QFile::resize(path, 8192));
            // The second step of the save's transaction: a row being written.
            if (c.how == Break::ReplaceWhileWriting)
                SqliteFaultInjection::runAtStep(2, replaceFile);
            if (c.how == Break::RemoveWhileWriting)
                SqliteFaultInjection::runAtStep(2, [&] { EXPECT_TRUE(QFile::remove(path)); });
            saved = document.saveToURL(path, {}, c.titled ? ZMDocument::SaveOperation::Save : ZMDocument::SaveOperation::SaveAs, &error);
            SqliteFaultInjection::reset();
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(error.message(), QStringLiteral("The file \u201cproj.zmproj\u201d could not be saved."));
        const auto withFolder = [](const QString &text, const QString &value) { return text.contains("%1") ? text.arg(value) : text; };
        const QString words = withFolder(QString::fromUtf8(c.words), QRegularExpression::escape(folder));
        const QString rest = withFolder(c.kept, folder) + QLatin1Char(' ') + c.advice;
        const QRegularExpression said(QStringLiteral("\\A") + words + QLatin1Char(' ') + QRegularExpression::escape(rest) + QStringLiteral("\\z"));
        EXPECT_TRUE(said.match(error.recoverySuggestion()).hasMatch()) << error.recoverySuggestion().toStdString();
        expectWholeSentences(error.recoverySuggestion());
        EXPECT_TRUE(document.isDocumentEdited());
        EXPECT_EQ(imageNames(document), held);

        // The other program's file is left as it is.
        if (c.how == Break::ReplaceFile || c.how == Break::ReplaceWhileWriting)
            EXPECT_EQ(imageNames(path), QStringList{QStringLiteral("Other.jpg")});

        // Saved again with the folder put back, or in another folder, as advised, the project is
        // written whole (a file removed is written anew in its place).
        const QString elsewhere = c.how == Break::RemoveFolder || c.how == Break::RemoveWhileWriting ? path : dir.filePath(QStringLiteral("Elsewhere/proj.zmproj"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        if (!c.wholeElsewhere) {
            // What the file lost is in no file: the copy can't be made either, and says why.
            EXPECT_FALSE(document.saveToURL(elsewhere, {}, ZMDocument::SaveOperation::SaveAs, &error));
            EXPECT_TRUE(error.recoverySuggestion().contains(QStringLiteral("is damaged"))) << error.recoverySuggestion().toStdString();
            EXPECT_TRUE(document.isDocumentEdited());
            EXPECT_FALSE(QFileInfo::exists(elsewhere));
            continue;
        }
        ASSERT_TRUE(document.saveToURL(elsewhere, {}, c.titled && elsewhere == path ? ZMDocument::SaveOperation::Save : ZMDocument::SaveOperation::SaveAs, &error))
            << error.description().toStdString();
        EXPECT_FALSE(document.isDocumentEdited());
        ZMDocument reopened;
        ASSERT_TRUE(reopened.readFromURL(elsewhere, {}, &error)) << error.description().toStdString();
        EXPECT_EQ(imageNames(reopened), held);
    }
}

// The same words for a disk that is full or read-only for real: a small tmpfs (skipped where it
// can't be mounted), under a Save of a project there and a new project's first save.
TEST(ZMDocumentSaveFailureWords, ARealFullOrReadOnlyDiskSaysSo)
{
    const struct Case {
        const char *label;
        bool readOnly; // else full
        bool titled;   // a Save of the project there; else a new project's first save there
    } cases[] = {
        {"a Save on a full disk", false, true},
        {"a new project's first save on a full disk", false, false},
        {"a new project's first save on a read-only disk", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        TmpfsMount volume(dir.filePath(QStringLiteral("volume")), "size=512k");
        if (!volume.mounted)
            GTEST_SKIP() << "tmpfs mount refused: " << volume.reason.toStdString();
        const QString path = volume.path + QStringLiteral("/proj.zmproj");
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        if (c.titled)
            ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs));
        const QByteArray before = zmtest::fileBytes(path);
        for (int i = 0; i < 40; ++i)
            Image::insertInManagedObjectContext(document.managedObjectContext())->setName(QString(2000, QLatin1Char('a' + i % 26)));
        if (c.readOnly)
            ASSERT_TRUE(volume.remountReadOnly()); // nothing is open there
        else
            volume.fill();
        Error error;
        EXPECT_FALSE(document.saveToURL(path, {}, c.titled ? ZMDocument::SaveOperation::Save : ZMDocument::SaveOperation::SaveAs, &error));
        EXPECT_EQ(error.message(), QStringLiteral("The file \u201cproj.zmproj\u201d could not be saved."));
        const QString words = c.readOnly ? QStringLiteral("The folder \u201c%1\u201d cannot be written: Read-only file system.").arg(volume.path)
                                         : QStringLiteral("The disk that holds the folder \u201c%1\u201d is full.").arg(volume.path);
        const QString kept = c.titled ? Kept.arg(volume.path) : KeptNew;
        EXPECT_EQ(error.recoverySuggestion(), words + QLatin1Char(' ') + kept + QLatin1Char(' ') + (c.readOnly ? WriteElsewhere : MakeRoom));
        expectWholeSentences(error.recoverySuggestion());
        EXPECT_TRUE(document.isDocumentEdited());
        EXPECT_EQ(zmtest::fileBytes(path), before);
        if (!c.titled)
            EXPECT_EQ(QDir(volume.path).entryList(QDir::Files | QDir::Hidden), c.readOnly ? QStringList() : QStringList{QStringLiteral("filler")});
    }
}

// A saved project without changes whose folder is removed: Save says it failed (before, it said
// done, with the project in no file), the project counts as edited (closing it asks), and once
// the folder is back, Save writes it there anew.
TEST(ZMDocumentSaveFailureWords, ASaveOfAProjectWhoseFileIsGoneFailsUntilItIsWrittenAgain)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Trips"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/proj.zmproj");
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    Image::insertInManagedObjectContext(document.managedObjectContext())->setName(QStringLiteral("IMG_1.jpg"));
    ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs));
    ASSERT_FALSE(document.isDocumentEdited());
    ASSERT_TRUE(QDir(folder).removeRecursively());
    Error error;
    EXPECT_FALSE(document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error));
    EXPECT_EQ(error.recoverySuggestion(), QStringLiteral("The folder \u201c%1\u201d does not exist. ").arg(folder) + Gone.arg(folder)
                                              + QStringLiteral(" Put the folder back, or save the project in another folder."));
    EXPECT_TRUE(document.isDocumentEdited());
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error)) << error.description().toStdString();
    EXPECT_FALSE(document.isDocumentEdited());
    ZMDocument reopened;
    ASSERT_TRUE(reopened.readFromURL(path, {}, &error)) << error.description().toStdString();
    EXPECT_EQ(imageNames(reopened), QStringList{QStringLiteral("IMG_1.jpg")});
}

// A project whose file the disk refuses to read is not called damaged (before: "The file “…” is
// damaged: database disk image is malformed"), and one that is damaged still is.
TEST(ZMDocumentSaveFailureWords, OpeningAFileTheDiskRefusesToReadIsNoDamage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("proj.zmproj"));
    {
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        for (int i = 0; i < 50; ++i)
            Image::insertInManagedObjectContext(document.managedObjectContext())->setName(QStringLiteral("IMG_%1.jpg").arg(i));
        ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs));
    }
    const QByteArray whole = zmtest::fileBytes(path);
    const struct
    {
        const char *label;
        bool damage; // else the disk refuses every read
        qint64 code;
        const char *message;
    } cases[] = {
        {"the disk refuses", false, ZMDocument::Unreadable, "The project “proj.zmproj” could not be read: Input/output error."},
        {"the file damaged", true, ZMDocument::Damaged, "The file “proj.zmproj” is damaged: database disk image is malformed."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            QByteArray bytes = whole;
            if (c.damage) // every page after the first (the schema) overwritten
                bytes.replace(4096, bytes.size() - 4096, QByteArray(bytes.size() - 4096, char(0x5a)));
            file.write(bytes);
        }
        if (!c.damage)
            SqliteFaultInjection::failReads(EIO);
        ZMDocument document;
        Error error;
        const bool opened = document.readFromURL(path, {}, &error);
        SqliteFaultInjection::reset();
        EXPECT_FALSE(opened);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    }
}
