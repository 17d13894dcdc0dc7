// A binary value made on demand, set in an object: each read makes it, the object keeps what makes
// it (after a save too), undo and redo put that back, and a save writes it in pieces without ever
// making it whole; a save cut off in the middle of its pieces leaves the file as it was.

#include "StoreFixture.h"

#include "model/GPXFile.h"
#include "platform/store/OnDemandValue.h"
#include "platform/store/SqliteDatabase.h"
#include "platform/store/UndoManager.h"

#include <QFileInfo>

#include <atomic>

namespace {

// `size` bytes of a pattern, given in pieces of `piece` bytes from the last to the first; the
// writing fails at piece `failAt` (counted from 1; 0: never; -1: before the first, as the value
// is laid out). Counts what was made.
struct Counted
{
    std::atomic<int> whole = 0;
    std::atomic<int> writings = 0;
};

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

class PatternMaker : public OnDemandValue::Maker
{
public:
    PatternMaker(int size, int piece, std::shared_ptr<Counted> counted, int failAt = 0)
        : m_size(size), m_piece(piece), m_failAt(failAt), m_counted(std::move(counted))
    {
    }

    QByteArray bytes(Error *) const override
    {
        ++m_counted->whole;
        return pattern(m_size);
    }

    quint64 sizeHint() const override { return quint64(m_size); }

    std::unique_ptr<OnDemandValue::Writing> startWriting(Error *error) const override
    {
        if (m_failAt < 0) {
            Error::set(error, Error(QStringLiteral("Test"), 8, QStringLiteral("The points could not be laid out.")));
            return nullptr;
        }
        struct Writing : OnDemandValue::Writing
        {
            const PatternMaker *maker;
            quint64 size() const override { return quint64(maker->m_size); }
            bool write(const OnDemandValue::Piece &piece, Error *error) override
            {
                ++maker->m_counted->writings;
                const QByteArray all = pattern(maker->m_size); // (the test's own copy, to cut pieces from)
                int given = 0;
                for (int end = maker->m_size; end > 0; end -= maker->m_piece) {
                    const int begin = std::max(0, end - maker->m_piece);
                    if (++given == maker->m_failAt) {
                        Error::set(error, Error(QStringLiteral("Test"), 7, QStringLiteral("The points could not be written.")));
                        return false;
                    }
                    if (!piece(quint64(begin), QByteArrayView(all.constData() + begin, end - begin)))
                        return false;
                }
                return true;
            }
        };
        auto writing = std::make_unique<Writing>();
        writing->maker = this;
        return writing;
    }

private:
    int m_size, m_piece, m_failAt;
    std::shared_ptr<Counted> m_counted;
};

QVariant onDemand(int size, const std::shared_ptr<Counted> &counted, int failAt = 0, int piece = 100000)
{
    return QVariant::fromValue(OnDemandValue(std::make_shared<PatternMaker>(size, piece, counted, failAt)));
}

const QVariant &held(GPXFile *file) { return file->storedAttributeValueAt(GPXFile::zipData_Index); }

} // namespace

TEST(OnDemandValueTest, EachReadMakesItAndTheObjectKeepsWhatMakesIt)
{
    StoreFixture f;
    UndoManager *undo = f.context->undoManager();
    auto counted = std::make_shared<Counted>();
    auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
    f.save();
    QCoreApplication::processEvents();
    undo->removeAllActions();
    const QVariant value = onDemand(300000, counted);
    file->writeAttribute(GPXFile::zipData_Index, value);
    EXPECT_EQ(counted->whole, 0); // nothing made while nothing reads it
    EXPECT_EQ(file->zipData(), pattern(300000));
    EXPECT_EQ(file->value(GPXFileAttributes::zipData()).toByteArray(), pattern(300000));
    EXPECT_EQ(counted->whole, 2);
    EXPECT_EQ(held(file), value);

    QCoreApplication::processEvents(); // one undo step
    undo->undo();
    EXPECT_FALSE(held(file).isValid());
    undo->redo();
    EXPECT_EQ(held(file), value);
    EXPECT_EQ(counted->whole, 2);
}

// Inserted and then replaced (an update), the value is written in pieces given in any order, each
// straight into the file; the object still holds what makes it, and the file holds its bytes.
TEST(OnDemandValueTest, ASaveWritesItInPiecesWithoutMakingItWhole)
{
    StoreFixture f;
    auto counted = std::make_shared<Counted>();
    auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
    file->setFileName(QStringLiteral("walk.gpx"));
    file->writeAttribute(GPXFile::zipData_Index, onDemand(1000000, counted));
    f.save();
    EXPECT_EQ(counted->writings, 1);
    EXPECT_TRUE(OnDemandValue::holds(held(file)));
    file->writeAttribute(GPXFile::zipData_Index, onDemand(50, counted, 0, 7)); // small: pieces all the same
    f.save();
    EXPECT_EQ(counted->writings, 2);
    EXPECT_EQ(counted->whole, 0);

    f.reopen();
    const ManagedObjectList files = f.fetch(GPXFile::entityName());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(static_cast<GPXFile *>(files.first())->zipData(), pattern(50));
}

// A save that fails anywhere among the pieces (a piece SQLite can't write, or the value that can't
// be made) says why and leaves the file byte for byte as it was; the retry writes it all.
TEST(OnDemandValueTest, ASaveCutOffAmongThePiecesLeavesTheFile)
{
    auto counted = std::make_shared<Counted>();
    // A saved project whose file is then given the value (1 MB, in 10 pieces).
    const auto prepare = [&](StoreFixture &f) {
        auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
        file->setFileName(QStringLiteral("walk.gpx"));
        f.save();
        file->writeAttribute(GPXFile::zipData_Index, onDemand(1000000, counted));
        return file;
    };
    int steps = 0;
    {
        StoreFixture f;
        prepare(f);
        SqliteFaultInjection::reset();
        f.save();
        steps = SqliteFaultInjection::stepCount();
    }
    ASSERT_GT(steps, 10);
    for (int step = 1; step <= steps; ++step) {
        SCOPED_TRACE(step);
        StoreFixture f;
        prepare(f);
        const QByteArray before = f.fileBytes();
        SqliteFaultInjection::failStep(step, 13 /* SQLITE_FULL */);
        Error error;
        const bool saved = f.context->save(&error);
        SqliteFaultInjection::reset();
        if (saved)
            continue; // a step after the commit
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(f.fileBytes(), before);
        EXPECT_FALSE(QFileInfo::exists(f.path + QStringLiteral("-journal")));
        f.save(); // the retry writes it all
        f.reopen();
        EXPECT_EQ(static_cast<GPXFile *>(f.fetch(GPXFile::entityName()).first())->zipData(), pattern(1000000));
    }

    // The value that can't be made, failing at its first piece, in the middle, at its last.
    StoreFixture f;
    GPXFile *file = prepare(f);
    const QByteArray before = f.fileBytes();
    for (const int failAt : {1, 5, 10}) {
        SCOPED_TRACE(failAt);
        file->writeAttribute(GPXFile::zipData_Index, onDemand(1000000, counted, failAt));
        Error error;
        EXPECT_FALSE(f.context->save(&error));
        EXPECT_TRUE(error.description().contains(QStringLiteral("The points could not be written.")))
            << error.description().toStdString();
        EXPECT_EQ(f.fileBytes(), before);
    }
    EXPECT_EQ(counted->whole, 0);
}

// Several values made on demand in one save, inserted and updated, large ones laid out ahead of
// their writing: each lands in its own row, and one that can't be laid out fails the save with its
// reason and leaves the file as it was.
TEST(OnDemandValueTest, SeveralValuesInOneSaveEachLandInTheirRow)
{
    const std::vector<int> sizes{700000, 300000, 900000, 260000, 500000}; // 260000: laid out as it is written
    struct Case
    {
        const char *name;
        int failing; // the value that can't be laid out; -1: none
    };
    for (const Case c : {Case{"all laid out", -1}, {"the updated one fails", 0}, {"the first new one fails", 1},
                         {"a new one laid out at once fails", 3}, {"the last new one fails", 4}}) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        auto counted = std::make_shared<Counted>();
        std::vector<GPXFile *> files{GPXFile::insertInManagedObjectContext(f.context.get())};
        files[0]->setFileName(QStringLiteral("0"));
        f.save();
        const QByteArray before = f.fileBytes();
        for (int i = 1; i < int(sizes.size()); ++i) {
            files.push_back(GPXFile::insertInManagedObjectContext(f.context.get()));
            files.back()->setFileName(QString::number(i));
        }
        for (int i = 0; i < int(sizes.size()); ++i)
            files[size_t(i)]->writeAttribute(GPXFile::zipData_Index, onDemand(sizes[size_t(i)], counted, i == c.failing ? -1 : 0));
        Error error;
        const bool saved = f.context->save(&error);
        EXPECT_EQ(saved, c.failing < 0);
        if (!saved) {
            EXPECT_TRUE(error.description().contains(QStringLiteral("The points could not be laid out.")))
                << error.description().toStdString();
            EXPECT_EQ(f.fileBytes(), before);
            continue;
        }
        f.reopen();
        const ManagedObjectList stored = f.fetch(GPXFile::entityName());
        ASSERT_EQ(stored.size(), qsizetype(sizes.size()));
        for (ManagedObject *o : stored) {
            auto *file = static_cast<GPXFile *>(o);
            EXPECT_EQ(file->zipData(), pattern(sizes[size_t(file->fileName().toInt())])) << file->fileName().toStdString();
        }
    }
}

// Asking whether a large value is there (a nil test in a fetch, a count, an array controller's
// filter) neither makes a value made on demand nor reads a stored one from the file: before, the
// test took the value itself, so a long log's points were made or read whole to say that they are
// there. Objects: one holding a value made on demand, one without a value, one whose value is in
// the file and not read yet; in the root context and in a child context, by each evaluation.
TEST(OnDemandValueTest, NilTestsNeitherMakeNorReadTheValue)
{
    StoreFixture f;
    auto counted = std::make_shared<Counted>();
    auto *saved = GPXFile::insertInManagedObjectContext(f.context.get());
    saved->setFileName(QStringLiteral("stored"));
    saved->setZipData(pattern(200000));
    f.save();
    f.reopen();
    const ManagedObjectList files = f.fetch(GPXFile::entityName());
    ASSERT_EQ(files.size(), 1);
    auto *stored = static_cast<GPXFile *>(files.first());
    auto *made = GPXFile::insertInManagedObjectContext(f.context.get());
    made->setFileName(QStringLiteral("made"));
    made->writeAttribute(GPXFile::zipData_Index, onDemand(300000, counted));
    GPXFile::insertInManagedObjectContext(f.context.get())->setFileName(QStringLiteral("none"));
    ManagedObjectContext child(f.context.get());

    struct Case
    {
        const char *predicate;
        QStringList names;
    };
    const QList<Case> cases = {
        {"zipData != nil", {"made", "stored"}},
        {"zipData == nil", {"none"}},
        {"nil != zipData", {"made", "stored"}},
        {"NOT (zipData == nil)", {"made", "stored"}},
        {"zipData != nil AND fileName == 'stored'", {"stored"}},
        {"zipData == nil OR fileName == 'made'", {"made", "none"}},
    };
    const quint64 madeBefore = OnDemandValue::madeWholeCount();
    for (ManagedObjectContext *context : {f.context.get(), &child}) {
        f.fetch(GPXFile::entityName(), {}, {}, 0, context); // the objects themselves read
        for (const Case &c : cases) {
            for (const bool storedValues : {false, true}) {
                SCOPED_TRACE(std::string(c.predicate) + (storedValues ? ", stored values" : "") + (context == &child ? ", child" : ""));
                Error error;
                FetchRequest request(GPXFile::entityName(), Predicate::format(QString::fromUtf8(c.predicate), {}, &error),
                                     {{GPXFileAttributes::fileName(), true}});
                ASSERT_FALSE(error);
                request.comparesStoredValues = storedValues;
                SqliteFaultInjection::reset();
                QStringList names;
                for (ManagedObject *o : context->executeFetchRequest(request, &error))
                    names << static_cast<GPXFile *>(o)->fileName();
                EXPECT_EQ(context->countForFetchRequest(request, &error), c.names.size());
                EXPECT_FALSE(error);
                EXPECT_EQ(names, c.names);
                EXPECT_EQ(SqliteFaultInjection::stepCount(), 0); // nothing read from the file
            }
        }
    }
    EXPECT_EQ(counted->whole, 0);
    EXPECT_EQ(OnDemandValue::madeWholeCount(), madeBefore);
    // The answers are those of the values themselves.
    EXPECT_EQ(stored->zipData(), pattern(200000));
    EXPECT_EQ(made->zipData(), pattern(300000));
    EXPECT_EQ(OnDemandValue::madeWholeCount(), madeBefore + 1);
}
