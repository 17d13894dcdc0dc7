/*
 * Exercises a settings store with two layers, values persisted in a property list file and
 * registered fallbacks held in memory. A restart is played by destroying one store and building
 * another on the same path, so what the second reads must have come through the file. Data reaches
 * that file by an explicit synchronize, by a delayed save after a change, or by the destructor,
 * and the tests cover each way with good, damaged and unwritable files. Warnings are caught by
 * swapping the process-wide Qt message handler, whose static lists are shared with the threads
 * that log.
 */
#include "TestSupport.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Collects the warnings logged while it lives.
class WarningCollector
{
public:
    // The lists are static and still hold what an earlier collector gathered, so they are emptied
    // before the handler goes in; the other way round, a message logged in between would be lost.
    WarningCollector()
    {
        s_messages.clear();
        s_threads.clear();
        m_previous = qInstallMessageHandler(&WarningCollector::handler);
    }
    // Puts back the handler that was active before, so nested collectors have to end in reverse
    // order of their creation.
    ~WarningCollector() { qInstallMessageHandler(m_previous); }
    QStringList messages() const
    {
        // A save thread may be appending at this moment; the lock covers the copy that is
        // returned.
        QMutexLocker lock(&s_mutex);
        return s_messages;
    }
    // The threads the warnings were logged on, in the same order.
    QList<QThread *> threads() const
    {
        QMutexLocker lock(&s_mutex);
        return s_threads;
    }

private:
    // Qt takes a plain function pointer, which is why this and the lists it fills are static. The
    // message type is ignored, so debug output would be collected too, and nothing is passed on to
    // the previous handler. The text is the bare message without Qt's output pattern: a "WARNING:
    // " prefix seen by a test was put there by the code that logged it.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        // Qt calls the handler on the thread that logs, possibly on several at once. One lock
        // around both appends keeps entry i of the threads belonging to entry i of the messages.
        QMutexLocker lock(&s_mutex);
        s_messages.append(message);
        s_threads.append(QThread::currentThread());
    }
    static inline QMutex s_mutex;
    static inline QStringList s_messages;
    static inline QList<QThread *> s_threads;
    QtMessageHandler m_previous = nullptr;
};

// GoogleTest builds a new fixture for each test, so each starts with an empty folder. The "config"
// folder inside it is not made here: a test that puts its own bytes at path() before a store
// exists has to create it first.
class UserDefaultsTest : public ::testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("config/Zemlograf.plist")); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(UserDefaultsTest, ValuesSurviveARestartWithTheirTypes)
{
    // The 345 ms at the end make the comparison fail if a date is cut to whole seconds on its way
    // through the file.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1563099072345, QTimeZone::utc());
    {
        UserDefaults defaults(path());
        defaults.setValue(QStringLiteral("flag"), true);
        defaults.setValue(QStringLiteral("count"), 12); // an int: comes back as qint64 at once
        defaults.setValue(QStringLiteral("ratio"), 0.1);
        defaults.setValue(QStringLiteral("name"), QStringLiteral("Gdańsk"));
        defaults.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        defaults.setValue(QStringLiteral("table"), QVariantMap{{QStringLiteral("k"), QVariantList{1, 2}}});
        // The length is given because the first byte is NUL; without it the array would be built
        // as a C string and come out empty.
        defaults.setValue(QStringLiteral("blob"), QByteArray("\0\1\2", 3));
        defaults.setValue(QStringLiteral("when"), date);
        // Checked before any save: the int is already widened when it is set, so a reader sees the
        // same type before and after a restart.
        EXPECT_EQ(defaults.value(QStringLiteral("count")).typeId(), QMetaType::LongLong);
        Error error;
        ASSERT_TRUE(defaults.synchronize(&error)) << error.description().toStdString();
    }
    UserDefaults restarted(path());
    EXPECT_TRUE(PropertyList::read(zmtest::fileBytes(path())).isValid());
    EXPECT_TRUE(zmtest::fileBytes(path()).startsWith("bplist00"));
    // The expected types differ from those set above: the QStringList returns as a QVariantList,
    // and the ints, also those nested in the table, return as qint64.
    const struct
    {
        const char *key;
        QVariant expected;
    } cases[] = {
        {"flag", true},
        {"count", qint64(12)},
        {"ratio", 0.1},
        {"name", QStringLiteral("Gdańsk")},
        {"list", QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {"table", QVariantMap{{QStringLiteral("k"), QVariantList{qint64(1), qint64(2)}}}},
        {"blob", QByteArray("\0\1\2", 3)},
        {"when", date},
    };
    for (const auto &c : cases) {
        const QVariant got = restarted.value(QString::fromLatin1(c.key));
        // Types are compared on their own because QVariant's equality converts between numbers: an
        // int 12 equals a qint64 12, so the next check alone would not notice a changed type.
        EXPECT_EQ(got.typeId(), c.expected.typeId()) << c.key;
        EXPECT_EQ(got, c.expected) << c.key;
    }
    EXPECT_EQ(restarted.dateForKey(QStringLiteral("when")), date);
    EXPECT_EQ(restarted.dataForKey(QStringLiteral("blob")), QByteArray("\0\1\2", 3));
}

TEST_F(UserDefaultsTest, PersistentLayerOverridesRegisteredAndRemovalFallsBack)
{
    UserDefaults defaults(path());
    defaults.registerDefaults({{QStringLiteral("units"), QStringLiteral("metric")},
                               {QStringLiteral("gap"), 300}});
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("units")), QStringLiteral("metric"));
    // The value is found through the registered layer, yet contains() answers for the persistent
    // layer alone.
    EXPECT_FALSE(defaults.contains(QStringLiteral("units")));
    EXPECT_FALSE(defaults.value(QStringLiteral("absent")).isValid());

    defaults.setValue(QStringLiteral("units"), QStringLiteral("imperial"));
    EXPECT_TRUE(defaults.contains(QStringLiteral("units")));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("units")), QStringLiteral("imperial"));
    EXPECT_EQ(defaults.persistentDomain().keys(), QStringList{QStringLiteral("units")});

    defaults.removeObjectForKey(QStringLiteral("units"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("units")), QStringLiteral("metric"));
    defaults.setValue(QStringLiteral("gap"), 10);
    defaults.setValue(QStringLiteral("gap"), QVariant()); // an invalid value removes the key
    EXPECT_FALSE(defaults.contains(QStringLiteral("gap")));
    // The 10 went with the key, so the lookup falls through to the registered 300.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("gap")), 300);
    // Registering more merges; the registered layer is never written.
    defaults.registerDefaults({{QStringLiteral("other"), true}});
    // The second call adds to the first: units, gap and other make three.
    EXPECT_EQ(defaults.registeredDefaults().size(), 3);
    ASSERT_TRUE(defaults.synchronize());
    // Both keys that were set have been removed again, so none of the three registered keys may
    // show up in what is read back.
    EXPECT_EQ(PropertyList::readFile(path()).toMap(), QVariantMap());
}

TEST_F(UserDefaultsTest, TypedGettersConvert)
{
    UserDefaults defaults(path());
    // Each row is one stored value and what four getters make of it. Text is read up to where its
    // number ends, so "2.75 km" gives 2.75, and integers are cut toward zero: 2, and -3 for
    // "-3.5". The word "YES" is true but counts as 0. A bool has no string form here, and a list
    // or data yields false, 0 and an empty string even when it holds a 1.
    const struct
    {
        QVariant stored;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        QString asString;
    } cases[] = {
        {true, true, 1, 1.0, QString()},
        {false, false, 0, 0.0, QString()},
        {QStringLiteral("YES"), true, 0, 0.0, QStringLiteral("YES")},
        {QStringLiteral("no"), false, 0, 0.0, QStringLiteral("no")},
        {QStringLiteral("true"), true, 0, 0.0, QStringLiteral("true")},
        {QStringLiteral("1"), true, 1, 1.0, QStringLiteral("1")},
        {QStringLiteral("0"), false, 0, 0.0, QStringLiteral("0")},
        {QStringLiteral(" 42 "), true, 42, 42.0, QStringLiteral(" 42 ")},
        {QStringLiteral("2.75 km"), true, 2, 2.75, QStringLiteral("2.75 km")},
        {QStringLiteral("-3.5"), true, -3, -3.5, QStringLiteral("-3.5")},
        {qint64(7), true, 7, 7.0, QStringLiteral("7")},
        {qint64(0), false, 0, 0.0, QStringLiteral("0")},
        {2.9, true, 2, 2.9, QStringLiteral("2.9")},
        {-2.9, true, -2, -2.9, QStringLiteral("-2.9")},
        {QVariantList{1}, false, 0, 0.0, QString()},
        {QByteArray("1"), false, 0, 0.0, QString()},
    };
    for (const auto &c : cases) {
        defaults.setValue(QStringLiteral("k"), c.stored);
        // The type name is part of the label because several rows share the same text, such as the
        // string "1" and the data "1".
        const std::string label = c.stored.toString().toStdString() + " (" + c.stored.typeName() + ")";
        EXPECT_EQ(defaults.boolForKey(QStringLiteral("k")), c.asBool) << label;
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("k")), c.asInteger) << label;
        EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("k")), c.asDouble) << label;
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("k")), c.asString) << label;
    }
    // Containers, data and dates come back only as themselves.
    defaults.setValue(QStringLiteral("k"), QStringLiteral("text"));
    EXPECT_TRUE(defaults.arrayForKey(QStringLiteral("k")).isEmpty());
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("k")).isEmpty());
    // Null rather than just empty, which is how a caller can tell "no data here" from stored data
    // of length zero.
    EXPECT_TRUE(defaults.dataForKey(QStringLiteral("k")).isNull());
    EXPECT_FALSE(defaults.dateForKey(QStringLiteral("k")).isValid());
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("missing")));
}

TEST_F(UserDefaultsTest, UnstorableValueIsRefusedWithAWarning)
{
    UserDefaults defaults(path());
    defaults.setValue(QStringLiteral("k"), QStringLiteral("kept"));
    WarningCollector warnings;
    // A QUrl has no property list type. The refused call leaves the earlier value alone, unlike an
    // invalid QVariant, which removes the key.
    defaults.setValue(QStringLiteral("k"), QUrl(QStringLiteral("http://example.com")));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("k")), QStringLiteral("kept"));
    // The collector takes messages of any type, so this also shows that the refusal logs nothing
    // besides the one warning.
    ASSERT_EQ(warnings.messages().size(), 1);
    EXPECT_TRUE(warnings.messages().first().startsWith(QStringLiteral("WARNING: ")));
    // The file stays writable: one bad value doesn't block every later save.
    EXPECT_TRUE(defaults.synchronize());
}

TEST_F(UserDefaultsTest, ChangeSignalNamesTheKeyOnlyWhenTheValueChanges)
{
    UserDefaults defaults(path());
    defaults.registerDefaults({{QStringLiteral("a"), 1}});
    // Attached after the first registration, so the signal for that one is not counted.
    QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
    defaults.setValue(QStringLiteral("b"), 2);
    defaults.setValue(QStringLiteral("b"), 2); // same value: no signal
    defaults.setValue(QStringLiteral("a"), 5);
    // What a reader gets changes from 5 to 1, so removing the key signals as well.
    defaults.removeObjectForKey(QStringLiteral("a")); // back to the registered 1
    defaults.removeObjectForKey(QStringLiteral("missing"));
    defaults.registerDefaults({{QStringLiteral("b"), 9}}); // overridden by the persistent value
    defaults.registerDefaults({{QStringLiteral("c"), 9}});
    QStringList keys;
    for (const QList<QVariant> &args : spy)
        keys.append(args.at(0).toString());
    // In order: b set to 2, a set to 5, a back to 1, c newly registered. The repeated b, the
    // missing key and the hidden default for b add nothing.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("c")}));
}

TEST_F(UserDefaultsTest, ChangesAreSavedShortlyAfterwardsAndOnDestruction)
{
    {
        UserDefaults defaults(path());
        defaults.setValue(QStringLiteral("a"), 1);
        defaults.setValue(QStringLiteral("b"), 2);
        // qWaitFor runs the event loop while it waits, which the delayed save needs in order to
        // start.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path()); }, 10000));
        // No events ran between the two changes, so the first save must already hold both.
        EXPECT_EQ(PropertyList::readFile(path()).toMap().size(), 2);
        // A change from a worker thread schedules the save on the object's own thread.
        std::thread([&] { defaults.setValue(QStringLiteral("c"), 3); }).join();
        // The file exists from the first save, so the wait has to look at its content: the third
        // key marks the second save.
        EXPECT_TRUE(QTest::qWaitFor([&] { return PropertyList::readFile(path()).toMap().size() == 3; }, 10000));
        // The event loop does not run again before the block ends, so this value can only reach
        // the file through the destructor.
        defaults.setValue(QStringLiteral("d"), 4);
    }
    EXPECT_EQ(PropertyList::readFile(path()).toMap().value(QStringLiteral("d")), QVariant(qint64(4)));
}

// The coalesced save once ran on the main thread, where a slow disk held the window up: it runs on
// a thread of its own (seen here by where a failed save is reported).
TEST_F(UserDefaultsTest, TheCoalescedSaveRunsOffTheThreadThatMadeTheChange)
{
    {
        UserDefaults defaults(path());
        // Made after the store is built, so loading finds nothing at the path and the first
        // warning comes from the save.
        QDir().mkpath(path()); // a folder where the file should be: the save fails and says so
        WarningCollector warnings;
        defaults.setValue(QStringLiteral("a"), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !warnings.messages().isEmpty(); }, 10000));
        EXPECT_TRUE(warnings.messages().first().startsWith(QStringLiteral("WARNING: Settings could not be saved")))
            << qPrintable(warnings.messages().first());
        EXPECT_NE(warnings.threads().first(), QThread::currentThread());
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("a")), 1);
        // The folder has to go before the block ends, or the destructor's save would fail as well.
        // The collector is declared after the store and so is destroyed first.
        QDir(path()).removeRecursively();
    }
    // Destruction waits for a save under way and writes what is still pending.
    EXPECT_EQ(PropertyList::readFile(path()).toMap().value(QStringLiteral("a")), QVariant(qint64(1)));
}

// An unreadable settings file once meant starting empty and overwriting it at the next save,
// losing every setting in it; then it was kept in place and warned about at every start. Now it
// is set aside at once under a free name, the user is told once, and the factory values apply.
TEST_F(UserDefaultsTest, CorruptFileIsSetAsideAndReportedOnce)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    const QByteArray garbage("bplist00 this is not really a property list");
    // Three ways to be unusable: a proper header followed by nonsense, a valid property list whose
    // root is an array instead of a dictionary, and a damaged sample from the test data.
    const QList<QByteArray> bad = {garbage, PropertyList::write(QVariantList{1}, PropertyListFormat::Binary),
                                   zmtest::fileBytes(zmtest::testDataPath("damaged/plist-date-nan-abs-intmin.bplist"))};
    QFile::remove(path() + QStringLiteral(".corrupt"));
    for (qsizetype i = 0; i < bad.size(); ++i) {
        ASSERT_TRUE(zmtest::writeFileBytes(path(), bad.at(i)));
        // Installed before the store is built, because the warning is logged while the file is
        // being loaded.
        WarningCollector warnings;
        {
            UserDefaults defaults(path());
            defaults.registerDefaults({{QStringLiteral("units"), QStringLiteral("metric")}});
            EXPECT_EQ(defaults.stringForKey(QStringLiteral("units")), QStringLiteral("metric"));
            EXPECT_TRUE(defaults.persistentDomain().isEmpty());
            ASSERT_FALSE(warnings.messages().isEmpty());
            EXPECT_TRUE(warnings.messages().first().startsWith(QStringLiteral("WARNING: ")));
            EXPECT_TRUE(warnings.messages().first().contains(path()));
            // Taking the text also clears it, so the second call below comes back empty.
            const QString problem = defaults.takeLoadProblem();
            EXPECT_TRUE(problem.contains(path())) << problem.toStdString();
            EXPECT_TRUE(defaults.takeLoadProblem().isEmpty()); // told once
            EXPECT_TRUE(defaults.synchronize());
        }
        // The first bad file went to ".corrupt", later ones to ".corrupt-2", ".corrupt-3".
        const QString aside = path() + (i == 0 ? QStringLiteral(".corrupt") : QStringLiteral(".corrupt-%1").arg(i + 1));
        // The bytes are moved aside unchanged, so the user's settings can still be recovered by
        // hand.
        EXPECT_EQ(zmtest::fileBytes(aside), bad.at(i));
        // With only registered values there is nothing to save, and the successful synchronize
        // above has not created a file.
        EXPECT_FALSE(QFile::exists(path()));

        // A missing file is an ordinary first start and not a load problem. The good file saved
        // here is overwritten with the next bad one when the loop goes round.
        UserDefaults again(path());
        EXPECT_TRUE(again.takeLoadProblem().isEmpty());
        again.setValue(QStringLiteral("units"), QStringLiteral("imperial"));
        EXPECT_TRUE(again.synchronize());
        EXPECT_EQ(PropertyList::readFile(path()).toMap().value(QStringLiteral("units")), QVariant(QStringLiteral("imperial")));
    }
}

// Before: these bytes as the settings file aborted every start inside libplist.
TEST_F(UserDefaultsTest, SettingsFileWithANulKeyIsRead)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    ASSERT_TRUE(zmtest::writeFileBytes(path(), zmtest::fileBytes(zmtest::testDataPath("damaged/plist-utf16-key-nul-abort.bplist"))));
    UserDefaults defaults(path());
    EXPECT_TRUE(defaults.takeLoadProblem().isEmpty());
    // The key is two characters long, the letter and a NUL, and it must be looked up at its full
    // length; cut at the NUL it would be another key.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral(u"é") + QChar(0)), 1);
}

TEST_F(UserDefaultsTest, FailedSaveKeepsChangesPending)
{
    // The settings "file" is a folder: every save fails, and the changes are not dropped.
    QDir().mkpath(path());
    UserDefaults defaults(path());
    defaults.setValue(QStringLiteral("a"), 1);
    Error error;
    EXPECT_FALSE(defaults.synchronize(&error));
    EXPECT_TRUE(error);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("a")), 1);
    QDir(path()).removeRecursively();
    // Nothing is set again between the two calls, so the value can only reach the file if the
    // failed save left it pending.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(PropertyList::readFile(path()).toMap().value(QStringLiteral("a")), QVariant(qint64(1)));
}

TEST_F(UserDefaultsTest, ConcurrentReadsAndWrites)
{
    UserDefaults defaults(path());
    defaults.registerDefaults({{QStringLiteral("r"), 1}});
    std::atomic<bool> stop = false;
    std::atomic<int> badReads = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const qint64 v = defaults.integerForKey(QStringLiteral("w"));
                // Before the first write the key is unset and reads as 0, so 0 to 2000 covers each
                // valid moment; anything else would be a torn or foreign value.
                if (v < 0 || v > 2000)
                    ++badReads;
                // Registered once and not touched by the writer, so it must read 1 throughout,
                // also while the other layer is changing.
                if (defaults.integerForKey(QStringLiteral("r")) != 1)
                    ++badReads;
            }
        });
    std::thread writer([&] {
        for (int i = 0; i <= 2000; ++i)
            defaults.setValue(QStringLiteral("w"), i);
    });
    // The readers loop until stop is set, so the writer is joined first to keep them running
    // through all 2001 writes; joining them before setting stop would hang.
    writer.join();
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(badReads, 0);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("w")), 2000);
}

TEST(UserDefaultsStandardTest, StandardLivesInTheConfigFolder)
{
    UserDefaults *defaults = UserDefaults::standard();
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults, UserDefaults::standard());
    EXPECT_TRUE(defaults->filePath().endsWith(QStringLiteral("/Zemlograf.plist")));
    // The shared store has to belong to the application's thread, whichever thread asked for it
    // first, so a QCoreApplication must exist when this test runs.
    EXPECT_EQ(defaults->thread(), QCoreApplication::instance()->thread());
}
