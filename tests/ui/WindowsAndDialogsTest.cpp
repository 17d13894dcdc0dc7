// Where dialogs and windows open: the start folder of the file dialogs (never the program's
// working folder) and the placement of windows on the screen. Before, a dialog without a start
// folder showed the working folder (the source tree when started by scripts/run), and the
// preferences window opened partly off-screen at the bottom right.
#include "TestSupport.h"

#include "platform/UserDefaults.h"
#include "ui/DialogFolders.h"
#include "ui/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace {
// Checks the remembered start folder of file dialogs against real folders in a temporary
// directory, and window placement as plain rectangle arithmetic. The folder tests go through the
// standard user defaults under this one key: a value is stored there directly or by a remember
// call, and startFolder() is then asked what it makes of it. Since that store outlives a single
// test, the fixture clears the key after each one. The placement test needs neither the fixture
// nor a real screen.
const QString Key = QStringLiteral("testDialogFolderPath");

class DialogFoldersTest : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, so the key and a Pictures folder made by the test do not
    // leak into the next one. A folder that was there before is left alone.
    void TearDown() override
    {
        UserDefaults::standard()->removeObjectForKey(Key);
        if (madePictures)
            QDir(pictures()).removeRecursively();
    }
    static QString pictures() { return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation); }
    // The Pictures folder of the test's home; false when it lies outside (not ours to make).
    bool makePictures()
    {
        // The slash keeps a sibling with the same beginning out: with the home /home/ann,
        // /home/anna/Pictures does not count as inside.
        if (pictures().isEmpty() || !QDir::cleanPath(pictures()).startsWith(QDir::homePath() + QLatin1Char('/')))
            return false;
        // Must be noted before mkpath(), after which the folder exists either way and TearDown()
        // would leave it behind.
        madePictures = !QDir(pictures()).exists();
        return QDir().mkpath(pictures());
    }
    QTemporaryDir dir;
    bool madePictures = false;
};
} // namespace

TEST_F(DialogFoldersTest, StartFolderIsTheRememberedOneElsePicturesElseHome)
{
    ASSERT_TRUE(dir.isValid());
    const QString chosen = dir.filePath(QStringLiteral("Trips"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    const bool havePictures = makePictures();
    // The expected fallback depends on the machine: without a Pictures folder in the home, the
    // cases expect the home folder itself.
    const QString fallback = havePictures ? QDir::cleanPath(pictures()) : QDir::homePath();

    const struct
    {
        const char *name;
        QVariant stored;
        QString expected;
    } cases[] = {
        {"nothing remembered", QVariant(), fallback},
        {"a remembered folder", chosen, chosen},
        {"a remembered folder as a file URL", QUrl::fromLocalFile(chosen).toString(), chosen},
        {"a folder since removed", dir.filePath(QStringLiteral("Gone")), fallback},
        {"a file, not a folder", dir.filePath(QStringLiteral("Trips/photo.jpg")), fallback},
        {"a relative path (the working folder's)", QStringLiteral("."), fallback},
    };
    for (const auto &c : cases) {
        // An invalid QVariant stands for a key that was not stored, so the value of the case
        // before has to be removed.
        if (c.stored.isValid())
            UserDefaults::standard()->setValue(Key, c.stored);
        else
            UserDefaults::standard()->removeObjectForKey(Key);
        EXPECT_EQ(DialogFolders::startFolder(Key), c.expected) << c.name;
        EXPECT_NE(DialogFolders::startFolder(Key), QDir::currentPath()) << c.name;
    }
    // Skipping comes last so that the cases have already run against the home folder; the skip
    // just reports that the Pictures fallback was not covered.
    if (!havePictures)
        GTEST_SKIP() << "no Pictures folder inside the test's home";
}

TEST_F(DialogFoldersTest, ChosenPathsAreRememberedByTheirFolder)
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Out"))));
    // A saved or opened file: its folder; a chosen folder: itself.
    DialogFolders::remember(Key, dir.filePath(QStringLiteral("Out/trip.kmz")));
    EXPECT_EQ(DialogFolders::startFolder(Key), dir.filePath(QStringLiteral("Out")));
    DialogFolders::rememberFolder(Key, dir.path());
    EXPECT_EQ(DialogFolders::startFolder(Key), QDir::cleanPath(dir.path()));
    // Cancelled dialogs change nothing.
    DialogFolders::remember(Key, QString());
    EXPECT_EQ(DialogFolders::startFolder(Key), QDir::cleanPath(dir.path()));
    // The proposed path joins the remembered folder and the file name; the file need not exist.
    EXPECT_EQ(DialogFolders::proposedPath(Key, QStringLiteral("Trip.kmz")), QDir(dir.path()).filePath(QStringLiteral("Trip.kmz")));
}

TEST(WindowPlacementTest, WindowsAreCentredOnTheirParentAndKeptOnTheScreen)
{
    const QRect screen(0, 0, 1600, 1000);
    const QRect parent(100, 100, 800, 600);
    // Centring comes first, then the move onto the screen. Centred on the parent: x = 100 + (800 -
    // 400) / 2 = 300, y = 100 + (600 - 300) / 2 = 250. At the screen's edge centring gives (1150,
    // 600), and the limits 1600 - 600 and 1000 - 500 bring it to (1000, 500). For the frame larger
    // than the screen the right limit would be 1600 - 2000 = -400, so the top left limit has to
    // win and gives 0.
    const struct
    {
        const char *name;
        QRect frame;
        QRect anchor;
        bool centre;
        QRect expected;
    } cases[] = {
        {"first show: centred on the parent", QRect(0, 0, 400, 300), parent, true, QRect(300, 250, 400, 300)},
        {"placed by the program: stays", QRect(50, 60, 400, 300), parent, false, QRect(50, 60, 400, 300)},
        {"off the bottom right: moved in", QRect(1400, 900, 500, 400), QRect(), false, QRect(1100, 600, 500, 400)},
        {"off the top left: moved in", QRect(-50, -20, 400, 300), QRect(), false, QRect(0, 0, 400, 300)},
        {"centred on a parent at the screen's edge: still inside", QRect(0, 0, 600, 500), QRect(1300, 700, 300, 300), true,
         QRect(1000, 500, 600, 500)},
        {"larger than the screen: its top left stays in sight", QRect(300, 300, 2000, 1200), QRect(), false, QRect(0, 0, 2000, 1200)},
        {"no parent: only kept inside", QRect(10, 10, 400, 300), QRect(), true, QRect(10, 10, 400, 300)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WindowPlacement::placedFrame(c.frame, screen, c.anchor, c.centre), c.expected) << c.name;
}
