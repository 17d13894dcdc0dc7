// The master pane on a real project document and window: tabs, header and accessory area, action
// forwarding and validation, the memory-card scan, the open panels' completion, the follow-up
// offers between the photo and track imports (through a fake import sheet), and drops on the lists.
#include "ZMSheetTestSupport.h"

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesViewController.h"
#include "platform/UserDefaults.h"
#include "tests/model/ModelFixture.h"
#include "tracks/ZMTracksViewController.h"
#include "tracks/ZMWayPointsViewController.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMSecondsFormatter.h"

#include "FakeProjectWindow.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using namespace zmsheettest;

namespace {

// An import page that records what it was given and reports configured findings.
class FakeImportPage : public ZMSheetViewController, public ZMImageImportSheet, public ZMTrackImportSheet
{
public:
    // Each page is made for one kind, but the class implements both import interfaces, so the same
    // fake can be handed out by either maker in FakeFactory and the tests can still tell which
    // import was started.
    enum Kind { Images, Tracks };
    FakeImportPage(Kind kind, bool found) : kind(kind), found(found) {}

    void setFileAndFolderPaths(const QStringList &p) override { paths = p; }
    void setMediaBrowserObjects(const QVariantList &o) override { objects = o; }
    void setPhotosPasteboardObjects(const QVariantList &o) override { objects = o; }
    // This and foundImageFiles() answer from the one flag given at construction. A photo page is
    // asked about track logs and a track page about photos, so `found` stands for files of the
    // other kind, which is what triggers a follow-up offer.
    bool foundTrackLogFiles() const override { return found; }
    void setFilePaths(const QStringList &p) override { paths = p; }
    bool foundImageFiles() const override { return found; }
    QSize sizeHint() const override { return {300, 200}; }

    Kind kind;
    bool found;
    QStringList paths;
    QVariantList objects;
};

// The import sheets the master pane made, in order.
struct FakeFactory
{
    // The pages belong to their sheets, not to this list. An entry turns null when its page is
    // deleted but stays in the list, so size() keeps counting the sheets made so far, and `kinds`
    // stays in step with it even after a page has gone.
    QList<QPointer<FakeImportPage>> pages;
    QList<FakeImportPage::Kind> kinds;
    QList<QStringList> paths;
    // Both flags are read when a page is made and copied into it. A test may set them after
    // SetUp() has installed the makers, but a change no longer reaches a page that already exists.
    bool imagesFindTracks = false;
    bool tracksFindImages = false;

    void install()
    {
        // The makers capture `this`, so the factory has to stay in place until uninstall() has
        // replaced them; both fixtures call that in TearDown().
        ZMImportSheetFactory::setImageImportSheetMaker([this] { return make(FakeImportPage::Images, imagesFindTracks); });
        ZMImportSheetFactory::setTrackImportSheetMaker([this] { return make(FakeImportPage::Tracks, tracksFindImages); });
    }
    static void uninstall()
    {
        // Empty makers stand for an application without import sheets. The master pane then
        // disables its import actions and refuses drops. Some tests call this midway and
        // TearDown() calls it again, so it must not depend on what was installed before.
        ZMImportSheetFactory::setImageImportSheetMaker({});
        ZMImportSheetFactory::setTrackImportSheetMaker({});
    }
    ZMSheetViewController *make(FakeImportPage::Kind kind, bool found)
    {
        // The page is returned as a plain pointer and the caller takes it over. The factory keeps
        // no ownership, only the guarded pointer and the kind, both recorded before the caller
        // sees the page.
        auto *page = new FakeImportPage(kind, found);
        pages << page;
        kinds << kind;
        return page;
    }
    // Ends the sheet of the last page made with OK.
    void endLast()
    {
        // A failing ASSERT returns from this helper, not from the test that called it; the test
        // goes on with the failure recorded. The second check catches a page that its sheet has
        // already deleted, for example after another page was pushed over it.
        ASSERT_FALSE(pages.isEmpty());
        ASSERT_TRUE(pages.last());
        // What the page was given is copied first, because the page may be deleted once its sheet
        // has ended.
        paths << pages.last()->paths;
        pages.last()->dismissSheetWithReturnCode(ZMSheetController::OK);
    }
};

QMessageBox *visibleOfferAlert()
{
    // The alert is looked up among the top-level widgets of the whole application, since the tests
    // get no pointer to it. It must be visible as well as carry the name, so an alert that is
    // closed but not yet deleted does not count. Null means that no offer is up.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == QLatin1String("followupOfferAlert"))
            return qobject_cast<QMessageBox *>(widget);
    return nullptr;
}

// Answers the next offer alert (it runs its own modal loop) with the button titled `answer`,
// noting what it showed.
struct OfferAnswer
{
    QString text;
    QString informativeText;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Stays false as long as no offer has appeared. Tests that expect silence create an
    // OfferAnswer, let events run for a while and then check this flag.
    bool answered = false;

    // Create the object before ending the sheet. The alert's modal loop holds up the code that
    // opened it, so nothing after that point could press a button; a timer that is already running
    // still fires inside that loop. The title must match a button's text exactly, or the alert
    // stays open.
    explicit OfferAnswer(const QString &answer)
    {
        auto *timer = new QTimer(qApp);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, answer] {
            // Polls every 10 ms and returns at once while there is no alert, so the same object
            // can wait through several steps of a test and answer an offer that comes much later.
            QMessageBox *alert = visibleOfferAlert();
            if (!alert)
                return;
            // Stopped before the button is pressed, so one object answers one alert, and a second
            // alert would stay visible for the test to notice.
            timer->stop();
            timer->deleteLater();
            // Everything the tests compare is copied now, because the alert closes with the click
            // below and may be gone afterwards. `answered` is also set before the click, so it is
            // already true for whatever runs as a consequence of it.
            text = alert->text();
            informativeText = alert->informativeText();
            icon = alert->icon();
            for (QAbstractButton *button : alert->buttons())
                buttons << button->text();
            answered = true;
            for (QAbstractButton *button : alert->buttons())
                if (button->text() == answer) {
                    // Returns right after the click, as the alert and the button list taken from
                    // it should not be used once it has been closed.
                    button->click();
                    return;
                }
        });
        timer->start();
        m_timer = timer;
    }
    ~OfferAnswer()
    {
        if (m_timer)
            m_timer->deleteLater();
    }

private:
    // Turns null by itself once the timer has been deleted after answering, so the destructor does
    // not reach for a timer that is gone.
    QPointer<QTimer> m_timer;
};

// Writes a small file in a folder that must already exist. Opening with WriteOnly empties an
// existing file, so a second call on the same path replaces its content; the memory-card test
// rewrites DeviceName.txt that way. A plain literal ends at its first zero byte, so data with zero
// bytes has to come as a QByteArray built with a length.
void touch(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Gives the content of a real photo to the files used in the drop tests. If the test photo cannot
// be opened the result is an empty array rather than a failure here, and the file written from it
// is then empty.
QByteArray jpegBytes()
{
    QFile file(zmtest::testDataPath(QStringLiteral("photos/Canon.jpg")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tests the master pane in a plain QMainWindow, with FakeProjectWindow in the place of the project
// window. The window owns the pane as its central widget, the document lives in the fixture, and
// the import sheets come from the fake factory, so no test here reads files through a real import.
class MasterViewControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The document must be initialised before the pane gets it. A failure here ends SetUp(),
        // and googletest then skips the test body, so the tests need not check `master` for null.
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        master = new ZMMasterViewController;
        master->setDocument(&document);
        // A window that is not the application's: the lists' drops reach this master's loaders
        // and tabs through it.
        projectWindow.setDocument(&document);
        projectWindow.setWindow(&window);
        // The callbacks look up the `master` field each time they run instead of keeping a copy of
        // the pointer. They must be in place before the pane gets this window, and must not be
        // called once a test has deleted the pane.
        projectWindow.onShowList = [this](int index) { master->selectTabAtIndex(index); };
        projectWindow.onLoadImages = [this](const QStringList &paths) { master->loadImagesFromPaths(paths); };
        projectWindow.onLoadTrackLogs = [this](const QStringList &paths) { master->loadTrackLogsFromPaths(paths); };
        master->setMainWindowController(&projectWindow);
        window.setCentralWidget(master);
        window.setGeometry(100, 100, 700, 600);
        window.show();
        master->loadViewIfNeeded();
        settle(20); // views made after the window was shown appear on the next pass
        // Installed last, after the pane is loaded. The makers belong to the application and not
        // to this pane, hence the matching uninstall in TearDown().
        factory.install();
    }
    void TearDown() override
    {
        FakeFactory::uninstall();
        // A failed ASSERT leaves a test early, possibly with a panel, sheet or alert still open.
        // These are windows of the whole application, so a leftover could be taken by the next
        // test for its own, for instance by visibleOfferAlert().
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                dialog->reject();
        // Lets the closings and the deferred deletions run while the fixture's document and window
        // still exist.
        settle(20);
    }

    // Members are destroyed from the last to the first, so the document outlives the window and
    // the panes inside it that show its objects. Keep it declared before them.
    ZMDocument document;
    QMainWindow window;
    FakeProjectWindow projectWindow;
    // Owned by `window` through setCentralWidget(). A test that deletes the pane itself also sets
    // this to null.
    ZMMasterViewController *master = nullptr;
    FakeFactory factory;
    QTemporaryDir dir;
};

} // namespace

TEST_F(MasterViewControllerTest, ThreeTabsSwitchFromTheSegmentsAndByIndex)
{
    ASSERT_TRUE(master->imagesViewController() && master->tracksViewController() && master->wayPointsViewController());
    EXPECT_EQ(master->imagesViewController()->masterViewController(), master);
    EXPECT_EQ(master->wayPointsViewController()->masterViewController(), master);
    EXPECT_EQ(master->selectedTabIndex(), 0);
    EXPECT_EQ(master->activeViewController(), master->imagesViewController());
    EXPECT_TRUE(master->segmentButton(0)->isChecked());

    // The tab can be changed in two ways, by clicking a segment and by index, and both have to
    // leave the checked segment, the index and the active pane in agreement. The tabs are 0 for
    // photos, 1 for tracks and 2 for waypoints.
    master->segmentButton(1)->click();
    EXPECT_EQ(master->selectedTabIndex(), 1);
    EXPECT_EQ(master->activeViewController(), master->tracksViewController());

    master->selectTabAtIndex(2);
    EXPECT_TRUE(master->segmentButton(2)->isChecked());
    EXPECT_FALSE(master->segmentButton(1)->isChecked());
    EXPECT_EQ(master->activeViewController(), master->wayPointsViewController());

    // An index outside 0 to 2 is ignored: the tab chosen before, 2, stays selected instead of
    // being clamped or cleared.
    for (int index : {-1, 3, 7})
        master->selectTabAtIndex(index);
    EXPECT_EQ(master->selectedTabIndex(), 2);
}

TEST_F(MasterViewControllerTest, HeaderFollowsTheActivePaneAndNullShowsEmpty)
{
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("0 photos"));
    // Each pane keeps its own header text, and the label shows that of the active pane. A text set
    // on a hidden pane must not show yet, but must be there when its tab is selected.
    master->tracksViewController()->setHeaderString(QStringLiteral("3 track logs"));
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("0 photos")); // not the active pane
    master->selectTabAtIndex(1);
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("3 track logs"));
    master->tracksViewController()->setHeaderString(QString());
    EXPECT_EQ(master->headerLabel()->text(), QString());
    master->selectTabAtIndex(2);
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("0 waypoints"));
}

TEST_F(MasterViewControllerTest, AccessoryViewSwapsWithTheTabAndGoesBackToItsPane)
{
    // Each bar starts as a child of its own pane. Showing it moves it into the master's container,
    // and leaving the tab has to give it back, since a bar left in the container would lie under
    // the next one and no longer belong to its pane.
    auto *photosBar = new QLabel(QStringLiteral("photos bar"), master->imagesViewController());
    auto *tracksBar = new QLabel(QStringLiteral("tracks bar"), master->tracksViewController());
    master->imagesViewController()->setAccessoryView(photosBar);
    master->tracksViewController()->setAccessoryView(tracksBar);

    EXPECT_EQ(master->accessoryView(), photosBar);
    EXPECT_EQ(photosBar->parentWidget(), master->accessoryContainerView());
    EXPECT_TRUE(photosBar->isVisible());

    master->selectTabAtIndex(1);
    EXPECT_EQ(master->accessoryView(), tracksBar);
    EXPECT_EQ(photosBar->parentWidget(), master->imagesViewController());
    EXPECT_FALSE(photosBar->isVisible());
    settle(20);
    // Spans the container's width and sits on its bottom edge.
    EXPECT_EQ(tracksBar->width(), master->accessoryContainerView()->width());
    // QRect::bottom() is the last row inside a rectangle, so both sides count the same way: in a
    // container 30 high, a bar that ends flush has bottom 29, as does the container's own rect.
    EXPECT_EQ(tracksBar->geometry().bottom(), master->accessoryContainerView()->rect().bottom());

    // Whatever the waypoint pane had is taken away first, so that the next switch goes from a pane
    // with a bar to one without.
    master->wayPointsViewController()->setAccessoryView(nullptr);
    master->selectTabAtIndex(2); // a pane without one leaves the area empty
    EXPECT_EQ(master->accessoryView(), nullptr);
    EXPECT_EQ(tracksBar->parentWidget(), master->tracksViewController());

    master->selectTabAtIndex(0);
    EXPECT_EQ(master->accessoryView(), photosBar);
    master->imagesViewController()->setAccessoryView(nullptr); // the active pane drops it
    EXPECT_EQ(master->accessoryView(), nullptr);
}

TEST_F(MasterViewControllerTest, MemoryCardScan)
{
    // Card is the complete layout: a CONFIG folder and SESSION/GPSLog holding a .BIN file.
    // CardLowerCaseBin, ConfigIsFile, EmptyGPSLog and NoConfig each differ from it in one point,
    // so a scan that drops one of its conditions fails on exactly that case. Plain is a volume
    // with nothing on it.
    enum Layout { Card, CardLowerCaseBin, ConfigIsFile, EmptyGPSLog, NoConfig, Plain, CardWithName };
    auto makeVolume = [&](const QString &name, Layout layout) {
        // Builds one volume below the temporary folder and returns its root. Parents come first,
        // because touch() does not create folders: CONFIG has to exist before DeviceName.txt can
        // be written into it.
        const QString root = dir.filePath(name);
        QDir().mkpath(root);
        if (layout == Plain)
            return root;
        QDir().mkpath(root + "/SESSION/GPSLog");
        if (layout == ConfigIsFile)
            touch(root + "/CONFIG");
        else if (layout != NoConfig)
            QDir().mkpath(root + "/CONFIG");
        if (layout == CardWithName)
            touch(root + "/CONFIG/DeviceName.txt", "\xEF\xBB\xBFQstarz BT-Q1000eX");
        if (layout == CardLowerCaseBin)
            touch(root + "/SESSION/GPSLog/x.bin");
        else if (layout != EmptyGPSLog)
            touch(root + "/SESSION/GPSLog/x.BIN");
        return root;
    };
    struct Case
    {
        const char *what;
        QList<Layout> volumes;
        int match; // index of the volume that matches, -1 for none
    };
    const QList<Case> cases{
        {"card without DeviceName.txt", {Card}, 0},
        {"log extension in lower case", {CardLowerCaseBin}, -1},
        {"CONFIG is a file", {ConfigIsFile}, -1},
        {"no CONFIG folder", {NoConfig}, -1},
        {"empty GPSLog, later volume still scanned", {EmptyGPSLog, Plain, Card}, 2},
        {"two cards: the first wins", {Plain, Card, CardWithName}, 1},
        {"no volumes", {}, -1},
    };
    int n = 0;
    for (const Case &c : cases) {
        QStringList roots;
        // The case number and the position make each folder name new, so no volume is reused with
        // files of an earlier case. The fifth case, with n = 4, makes case4-0 (empty GPSLog),
        // case4-1 (plain) and case4-2 (card), and expects index 2 to match.
        for (Layout layout : c.volumes)
            roots << makeVolume(QStringLiteral("case%1-%2").arg(n).arg(roots.size()), layout);
        ++n;
        // The marker tells two results apart. Without a match the name is left as it was; with a
        // match on a card that has no DeviceName.txt it is set to a null string. In the case with
        // two cards the name stays null too, so the name on the second card must not leak into the
        // result for the first.
        QString name = QStringLiteral("unset");
        const QString found = ZMMasterViewController::checkForKnownDevices(roots, &name);
        if (c.match < 0) {
            EXPECT_TRUE(found.isEmpty()) << c.what;
            EXPECT_EQ(name, QStringLiteral("unset")) << c.what;
        } else {
            EXPECT_EQ(found, roots.at(c.match) + "/SESSION/GPSLog") << c.what;
            EXPECT_TRUE(name.isNull()) << c.what; // no DeviceName.txt
        }
    }

    // The device name is read (the byte-order mark decides the encoding and is dropped).
    const QString named = makeVolume(QStringLiteral("named"), CardWithName);
    QString name;
    EXPECT_EQ(ZMMasterViewController::checkForKnownDevices({named}, &name), named + "/SESSION/GPSLog");
    EXPECT_EQ(name, QStringLiteral("Qstarz BT-Q1000eX"));
    const QString utf16 = QStringLiteral("Logger \u00e9t\u00e9");
    // FF FE is the little-endian UTF-16 mark. The text follows as it lies in memory, two bytes for
    // each of its 10 units, so the data matches its mark on a little-endian machine. The file has
    // 22 bytes in all, several of them zero, hence the QByteArray.
    QByteArray utf16Bytes("\xFF\xFE", 2);
    utf16Bytes.append(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2);
    touch(named + "/CONFIG/DeviceName.txt", utf16Bytes);
    ZMMasterViewController::checkForKnownDevices({named}, &name);
    EXPECT_EQ(name, utf16);
    // A lone E9 at the end of the text cannot be valid UTF-8. The reader has to fall back to a
    // single-byte encoding in which E9 is the accented e, as it is in Latin-1, instead of
    // returning a replacement character or nothing.
    touch(named + "/CONFIG/DeviceName.txt", "Caf\xE9"); // neither marked nor UTF-8
    ZMMasterViewController::checkForKnownDevices({named}, &name);
    EXPECT_EQ(name, QStringLiteral("Caf\u00e9"));
    // The name may be left out, and a volume that does not exist is passed over with an empty
    // result.
    EXPECT_EQ(ZMMasterViewController::checkForKnownDevices({dir.filePath("missing")}), QString());
}

TEST_F(MasterViewControllerTest, TrackPanelStartsOnTheCardElseInTheRememberedFolder)
{
    // The remembered folder counts while it exists (a missing one would leave the panel in the
    // program's working folder).
    const QString remembered = dir.filePath("remembered/tracks");
    // The folder has to exist, as a remembered folder that is missing is not used. The settings
    // scope then puts its path in place before the first call.
    QDir().mkpath(remembered);
    DefaultsScope scope({{ZMMasterViewController::TracksPathKey, remembered}});
    const QString card = dir.filePath("card");
    QDir().mkpath(card + "/SESSION/GPSLog");
    QDir().mkpath(card + "/CONFIG");
    touch(card + "/SESSION/GPSLog/0001.BIN");
    EXPECT_EQ(ZMMasterViewController::trackOpenPanelStartFolder({card}), card + "/SESSION/GPSLog");
    // Changing nothing but the case of the extension turns the volume into no card, so the same
    // call now falls back to the remembered folder.
    QFile::rename(card + "/SESSION/GPSLog/0001.BIN", card + "/SESSION/GPSLog/0001.bin");
    EXPECT_EQ(ZMMasterViewController::trackOpenPanelStartFolder({card}), remembered);
    UserDefaults::standard()->setValue(ZMMasterViewController::TracksPathKey, QStringLiteral("/remembered/gone"));
    // With neither a card nor an existing remembered folder the exact choice is left open. What
    // counts is that the panel gets a folder that exists and is not the working folder.
    EXPECT_NE(ZMMasterViewController::trackOpenPanelStartFolder({card}), QDir::currentPath());
    EXPECT_TRUE(QFileInfo(ZMMasterViewController::trackOpenPanelStartFolder({card})).isDir());
}

// Before, the track panel offered and named ".trk", which the import then refused ("1 file was not
// loaded") or, inside a chosen folder, skipped without a word. The panel offers exactly what the
// import reads, and its message names nothing else.
TEST_F(MasterViewControllerTest, TrackPanelOffersWhatTheImportReads)
{
    const QStringList offered = ZMMasterViewController::trackLogPanelExtensions();
    // Copied into a list and sorted, because the panel's list comes sorted and the comparison
    // depends on the order.
    QStringList readable(TrackLog::readableExtensions().cbegin(), TrackLog::readableExtensions().cend());
    readable.sort();
    EXPECT_EQ(offered, readable);
    DefaultsScope scope({{ZMMasterViewController::TracksPathKey, dir.path()}});
    master->trackImportAction(nullptr);
    ASSERT_TRUE(master->openPanel());
    const QString message = master->openPanel()->findChild<QLabel *>(QStringLiteral("panelMessage"))->text();
    master->openPanel()->reject();
    // Cuts out the text between the parentheses: the first section() drops everything up to the
    // opening one, the second stops at the closing one. "Select GPS log files\n(gpx, nmea)" would
    // give "gpx, nmea", which is then split at the comma and space.
    const QString named = message.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
    ASSERT_FALSE(named.isEmpty()) << message.toStdString();
    // Checked in one direction: an extension named in the message must be offered, while the
    // message may leave out some that are offered.
    for (const QString &extension : named.split(QStringLiteral(", ")))
        EXPECT_TRUE(offered.contains(extension)) << extension.toStdString();
    const QStringList images = ZMMasterViewController::imagePanelExtensions();
    for (const char *extension : {"jpg", "jpeg", "png", "tif", "heic", "mov", "mp4"})
        EXPECT_TRUE(images.contains(QLatin1String(extension))) << extension;
}

TEST_F(MasterViewControllerTest, ThreeChosenPhotosRememberTheFirstFolderAndLoadAll)
{
    DefaultsScope scope({{ZMMasterViewController::ImagesPathKey, QStringLiteral("/before")}});
    QDir().mkpath(dir.filePath("a"));
    QDir().mkpath(dir.filePath("b"));
    // Files from two folders, with more of them in b than in a. The folder remembered must be a,
    // that of the first file, and the whole list must still reach the import page in its order.
    const QStringList chosen{dir.filePath("a/1.jpg"), dir.filePath("b/2.jpg"), dir.filePath("b/3.jpg")};

    // Cancel, and OK without files, change nothing.
    master->imageOpenPanelDidEnd(QDialog::Rejected, chosen);
    master->imageOpenPanelDidEnd(QDialog::Accepted, {});
    settle(20);
    EXPECT_EQ(UserDefaults::standard()->stringForKey(ZMMasterViewController::ImagesPathKey), QStringLiteral("/before"));
    EXPECT_TRUE(factory.pages.isEmpty());

    master->imageOpenPanelDidEnd(QDialog::Accepted, chosen);
    EXPECT_EQ(UserDefaults::standard()->stringForKey(ZMMasterViewController::ImagesPathKey), dir.filePath("a"));
    EXPECT_TRUE(factory.pages.isEmpty()); // loads once the panel has gone
    // Loading is deferred until after the panel has closed, so the page does not exist yet when
    // imageOpenPanelDidEnd() returns and has to be waited for. The setting, by contrast, is
    // written at once and was checked above.
    ASSERT_TRUE(waitFor([&] { return !factory.pages.isEmpty(); }));
    EXPECT_EQ(factory.kinds.first(), FakeImportPage::Images);
    EXPECT_EQ(factory.pages.first()->paths, chosen);
    ASSERT_TRUE(factory.pages.first()->navigationSheetController());
    EXPECT_EQ(factory.pages.first()->navigationSheetController()->window()->parentWidget(), &window);

    DefaultsScope tracks({{ZMMasterViewController::TracksPathKey, QVariant()}});
    // Ends the photo sheet before the track import starts its own. The page found nothing of the
    // other kind, as both flags are false by default, so no offer alert comes in between.
    factory.endLast();
    master->trackOpenPanelDidEnd(QDialog::Accepted, {dir.filePath("b/day.gpx")});
    EXPECT_EQ(UserDefaults::standard()->stringForKey(ZMMasterViewController::TracksPathKey), dir.filePath("b"));
    ASSERT_TRUE(waitFor([&] { return factory.pages.size() == 2; }));
    EXPECT_EQ(factory.kinds.last(), FakeImportPage::Tracks);
}

TEST_F(MasterViewControllerTest, OpenPanelIsAWindowModalSheetWithLoadPrompt)
{
    DefaultsScope scope({{ZMMasterViewController::ImagesPathKey, dir.path()}});
    master->imageImportAction(nullptr);
    QFileDialog *panel = master->openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Load"));
    // Both sides are made canonical, since the temporary folder may be reached through a symbolic
    // link and the two paths could then differ as text.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    auto *message = panel->findChild<QLabel *>(QStringLiteral("panelMessage"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("Select Image and Video Files"));
    // A second request while a panel is open has to keep that panel, not replace it or stack
    // another on top.
    master->imageImportAction(nullptr); // one panel at a time
    EXPECT_EQ(master->openPanel(), panel);
    panel->reject();
    settle(20);
    EXPECT_TRUE(factory.pages.isEmpty());

    // From within a sheet, the track panel goes on that sheet.
    QDialog sheet(&window, Qt::Sheet);
    // The panel looks for a sheet that is already up. With this dialog attached to the window, the
    // new panel must have the dialog as its parent; on the window itself it would be blocked by
    // the modal sheet.
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    master->trackImportAction(nullptr);
    ASSERT_TRUE(master->openPanel());
    EXPECT_EQ(master->openPanel()->parentWidget(), &sheet);
    EXPECT_TRUE(master->openPanel()->nameFilters().join(' ').contains(QLatin1String("*.gpx")));
    EXPECT_FALSE(master->openPanel()->nameFilters().join(' ').contains(QLatin1String("*.trk")));
    EXPECT_EQ(master->openPanel()->findChild<QLabel *>(QStringLiteral("panelMessage"))->text(),
              QStringLiteral("Select GPS log files\n(gpx, nmea, bin, csv, fit, log, nav, tcx, txt, v900)"));
    master->openPanel()->reject();
}

// Before: a folder path typed into the name field of Load Photos or Load Tracks, then Enter, loaded
// the whole folder (and offered the logs in it). As in every file dialog, Enter on a typed folder
// opens it in the panel, and a file typed there is loaded; a folder chosen in the list is loaded.
TEST_F(MasterViewControllerTest, EnterOnATypedFolderOpensItInThePanel)
{
    DefaultsScope scope({{ZMMasterViewController::ImagesPathKey, dir.path()}, {ZMMasterViewController::TracksPathKey, dir.path()}});
    // The name holds a space, brackets and %2, which mean something in wildcard patterns and in
    // QString::arg(). A path that went through either on its way to the panel would no longer
    // match the folder.
    const QString folder = dir.filePath("DCIM [1] %2");
    QDir().mkpath(folder);
    touch(folder + "/IMG_1.jpg");
    touch(folder + "/day.gpx");
    const struct
    {
        void (ZMMasterViewController::*action)(QObject *);
        const char *file;
        FakeImportPage::Kind kind;
    } cases[] = {{&ZMMasterViewController::imageImportAction, "IMG_1.jpg", FakeImportPage::Images},
                 {&ZMMasterViewController::trackImportAction, "day.gpx", FakeImportPage::Tracks}};
    // Runs the same steps for photos and for tracks through member pointers. The lists are emptied
    // at the start of each round, so the counts of 1 and 2 further down hold in both.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        factory.pages.clear();
        factory.kinds.clear();
        (master->*c.action)(nullptr);
        // Guarded, because the panel deletes itself or is deleted after it ends. The check after
        // Enter relies on this: a pointer that is still set shows that the panel was not closed by
        // the typed folder.
        QPointer<QFileDialog> panel = master->openPanel();
        ASSERT_TRUE(panel);
        // The panel must be exposed and active before the field can take the focus.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        QApplication::setActiveWindow(panel);
        auto *field = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClicks(field, folder);
        QTest::keyClick(field, Qt::Key_Return);
        settle(50);
        ASSERT_TRUE(panel);
        EXPECT_EQ(master->openPanel(), panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(folder).canonicalPath());
        EXPECT_TRUE(factory.pages.isEmpty());

        // A file typed in the folder opened is loaded.
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(c.file));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return factory.pages.size() == 1; }));
        EXPECT_EQ(factory.kinds.first(), c.kind);
        EXPECT_EQ(QFileInfo(factory.pages.first()->paths.value(0)).canonicalFilePath(),
                  QFileInfo(folder + "/" + QString::fromLatin1(c.file)).canonicalFilePath());
        EXPECT_FALSE(master->openPanel());
        factory.endLast();
        settle(50);

        // The folder chosen in the list is loaded, not entered.
        (master->*c.action)(nullptr);
        panel = master->openPanel();
        ASSERT_TRUE(panel);
        // The panel is put back in the parent folder and the folder is selected there as an entry.
        // That is the difference from the typed path: accepting now means the folder itself, so
        // the page gets that one path and not the files inside.
        panel->setDirectory(dir.path());
        panel->selectFile(folder);
        // accept() is protected in QFileDialog but public in QDialog, so the cast is what makes
        // the call possible. It is virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(panel)->accept(); // as the Load button does
        ASSERT_TRUE(waitFor([&] { return factory.pages.size() == 2; }));
        EXPECT_EQ(factory.pages.last()->paths, QStringList{folder});
        factory.endLast();
        settle(50);
    }
}

TEST_F(MasterViewControllerTest, ImportActionsAreDisabledWithoutAnImportSheet)
{
    QAction item;
    item.setProperty("action", QByteArray("imageImportAction"));
    // The answer depends on the makers installed at the moment of the call. The same item is
    // enabled before the uninstall and disabled after it, without the pane being told.
    EXPECT_TRUE(master->validateUserInterfaceItem(&item));
    FakeFactory::uninstall();
    EXPECT_FALSE(master->validateUserInterfaceItem(&item));
    EXPECT_FALSE(ZMMasterViewController::validateAction("trackImportAction"));
    // An action that the pane does not know is left enabled; the check for import sheets applies
    // to the import actions.
    EXPECT_TRUE(ZMMasterViewController::validateAction("somethingElse"));

    // Nothing pretends to load: no panel, no sheet.
    master->imageImportAction(nullptr);
    master->trackImportAction(nullptr);
    EXPECT_EQ(master->openPanel(), nullptr);
    master->loadImagesFromPaths({dir.filePath("x.jpg")});
    EXPECT_EQ(ZMProjectWindow::attachedSheet(&window), nullptr);
}

TEST_F(MasterViewControllerTest, PhotoLoadOffersTrackLogsOnceAndTheFollowupOffersNothingBack)
{
    // Both flags are set, so each page would have a reason to offer the other import. Without the
    // rule that a follow-up makes no offer, the two imports could go on offering each other the
    // same files.
    factory.imagesFindTracks = true;
    factory.tracksFindImages = true;
    const QStringList dropped{dir.filePath("trip")};
    master->loadImagesFromPaths(dropped);
    ASSERT_EQ(factory.pages.size(), 1);
    EXPECT_EQ(ZMProjectWindow::attachedSheet(&window), factory.pages.first()->navigationSheetController()->window());
    {
        // Accepting the offer starts a track import with the very paths of the photo import, here
        // the one dropped folder, not a filtered list. The second page appearing is therefore the
        // sign that the button was pressed.
        OfferAnswer offer(QStringLiteral("Load Track Log Files"));
        factory.endLast();
        ASSERT_TRUE(waitFor([&] { return factory.pages.size() == 2; }));
        EXPECT_EQ(offer.text, QStringLiteral("Load Track Log Files?"));
        EXPECT_EQ(offer.informativeText, QStringLiteral("Some of the dropped files are track log files. Do you want to load them too?"));
        EXPECT_EQ(offer.icon, QMessageBox::Information);
        EXPECT_EQ(offer.buttons, (QStringList{"Load Track Log Files", "Skip"}));
    }
    EXPECT_EQ(factory.kinds.at(1), FakeImportPage::Tracks);
    EXPECT_EQ(factory.pages.at(1)->paths, dropped);
    OfferAnswer none(QStringLiteral("Skip"));
    factory.endLast(); // found photos, but a follow-up never offers
    // 150 ms is about fifteen rounds of the 10 ms polling, which gives an unwanted alert time to
    // appear and be caught. The page count then shows that no third import was started.
    settle(150);
    EXPECT_FALSE(none.answered);
    EXPECT_EQ(factory.pages.size(), 2);
}

TEST_F(MasterViewControllerTest, FilesChosenInTheOpenPanelAreNotCalledDropped)
{
    // Before: choosing a text file in Load Photos was answered with "Some of the dropped files
    // are track log files", though nothing had been dropped.
    DefaultsScope scope({{ZMMasterViewController::ImagesPathKey, QVariant()}, {ZMMasterViewController::TracksPathKey, QVariant()}});
    factory.imagesFindTracks = true;
    factory.tracksFindImages = true;
    // Same flow for both panels. The wording must depend on how the files came in, "chosen" here
    // and "dropped" in the tests that call the load methods directly, so the full sentence is
    // compared.
    const struct
    {
        void (ZMMasterViewController::*choose)(int, const QStringList &);
        const char *informative;
    } cases[] = {
        {&ZMMasterViewController::imageOpenPanelDidEnd,
         "Some of the chosen files are track log files. Do you want to load them too?"},
        {&ZMMasterViewController::trackOpenPanelDidEnd, "Some of the chosen files are photo files. Do you want to load them too?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.informative);
        // The pages of the first round stay in the list, so the count is taken relative to it: 0
        // to 1 in the first round, 1 to 2 in the second. Answering Skip adds none.
        const qsizetype before = factory.pages.size();
        (master->*c.choose)(QDialog::Accepted, {dir.filePath("notes.txt")});
        ASSERT_TRUE(waitFor([&] { return factory.pages.size() == before + 1; }));
        OfferAnswer offer(QStringLiteral("Skip"));
        factory.endLast();
        ASSERT_TRUE(waitFor([&] { return offer.answered; }));
        EXPECT_EQ(offer.informativeText, QString::fromUtf8(c.informative));
    }
}

TEST_F(MasterViewControllerTest, SkipEndsTheExchange)
{
    factory.tracksFindImages = true;
    master->loadTrackLogsFromPaths({dir.filePath("mixed")});
    OfferAnswer offer(QStringLiteral("Skip"));
    factory.endLast();
    ASSERT_TRUE(waitFor([&] { return offer.answered; }));
    EXPECT_EQ(offer.text, QStringLiteral("Load Photo Files?"));
    EXPECT_EQ(offer.informativeText, QStringLiteral("Some of the dropped files are photo files. Do you want to load them too?"));
    EXPECT_EQ(offer.buttons, (QStringList{"Load Photo Files", "Skip"}));
    // Skip must not start the other import later either. After the wait there is still the one
    // page, and no second alert is on the screen.
    settle(100);
    EXPECT_EQ(factory.pages.size(), 1);
    EXPECT_EQ(visibleOfferAlert(), nullptr);
}

TEST_F(MasterViewControllerTest, NothingFoundOffersNothingAndCancelStillOffers)
{
    // One watcher serves both halves. It stays unanswered through the first import, where nothing
    // was found, keeps polling, and then answers the alert of the second.
    OfferAnswer none(QStringLiteral("Skip"));
    master->loadImagesFromPaths({dir.filePath("photos")});
    factory.endLast();
    settle(150);
    EXPECT_FALSE(none.answered);

    // The handler does not look at how the sheet ended.
    factory.imagesFindTracks = true;
    // The flag was changed after the first page was made, so this second page is the first one to
    // report track logs.
    master->loadImagesFromPaths({dir.filePath("photos")});
    factory.pages.last()->dismissSheetWithReturnCode(ZMSheetController::Cancel);
    ASSERT_TRUE(waitFor([&] { return none.answered; }));
}

// Before, an import page that a later page of its sheet had replaced (and deleted) could no longer
// say what it found, and the offer was lost.
TEST_F(MasterViewControllerTest, OfferSurvivesTheImportPageBeingReplaced)
{
    // The switch is static and applies to all navigation sheets, so it is turned back on at the
    // end. Without the animation the push finishes sooner and the old page is released in the wait
    // below.
    ZMNavigationSheetController::setAnimatesPushes(false);
    factory.imagesFindTracks = true;
    master->loadImagesFromPaths({dir.filePath("trip")});
    QPointer<FakeImportPage> importPage = factory.pages.first();
    ZMNavigationSheetController *sheet = importPage->navigationSheetController();
    // This page is no import page and cannot say what was found. The offer can appear only if the
    // answer was taken from the import page before it was deleted.
    auto *next = new TestPage(QStringLiteral("camera"), QSize(300, 200), nullptr);
    sheet->pushSheetViewController(next);
    ASSERT_TRUE(waitFor([&] { return importPage.isNull(); }));
    OfferAnswer offer(QStringLiteral("Skip"));
    // endLast() cannot be used here, as the last page it knows has been deleted. The sheet is
    // ended through the page that now lies on top.
    next->dismissSheetWithReturnCode(ZMSheetController::OK);
    EXPECT_TRUE(waitFor([&] { return offer.answered; }));
    ZMNavigationSheetController::setAnimatesPushes(true);
}

TEST_F(MasterViewControllerTest, OfferIsDroppedWhenThePaneHasGone)
{
    factory.imagesFindTracks = true;
    master->loadImagesFromPaths({dir.filePath("trip")});
    OfferAnswer none(QStringLiteral("Skip"));
    // Ending the sheet must not open the alert on the spot. The pane is deleted before any further
    // events run, and the offer still pending then has to notice that its pane is gone; a call on
    // the deleted pane would crash during the wait.
    factory.endLast();
    delete master;
    master = nullptr;
    settle(150);
    EXPECT_FALSE(none.answered);
}

TEST_F(MasterViewControllerTest, MediaBrowserAndPasteboardObjectsRunThePhotoImport)
{
    factory.imagesFindTracks = true;
    // Objects go to the page through their own setters, not as paths. The flag is set so that
    // these pages, too, would have a reason to offer track logs, and the silence at the end comes
    // from the way they were loaded.
    master->loadImagesFromMediaBrowserObjects({QStringLiteral("object")});
    ASSERT_EQ(factory.pages.size(), 1);
    EXPECT_EQ(factory.pages.first()->objects, QVariantList{QStringLiteral("object")});
    factory.endLast();
    master->loadImagesFromPhotosPasteboardObjects({QStringLiteral("asset")});
    ASSERT_EQ(factory.pages.size(), 2);
    EXPECT_EQ(factory.pages.last()->objects, QVariantList{QStringLiteral("asset")});
    OfferAnswer none(QStringLiteral("Skip"));
    factory.endLast();
    settle(150);
    EXPECT_FALSE(none.answered); // their completion does nothing
}

TEST_F(MasterViewControllerTest, ActionsReachListPanesWhoseTabIsHidden)
{
    TestPage helper(QStringLiteral("helper"), QSize(50, 50), nullptr);
    helper.show();
    // The helper sits below the waypoint pane while the photo tab is the active one. The master
    // has to search the hidden panes and their children as well, so that a menu command still
    // finds its target; an action that nobody handles gives null.
    master->wayPointsViewController()->addChildViewController(&helper);
    EXPECT_EQ(master->supplementalTargetForAction("pageAction", nullptr), &helper);
    EXPECT_EQ(master->supplementalTargetForAction("noSuchAction", nullptr), nullptr);
}

TEST_F(MasterViewControllerTest, DropsOnTheLists)
{
    const QString gpx = dir.filePath("day.gpx");
    touch(gpx, "<gpx/>");
    const QString photo = dir.filePath("p.jpg");
    touch(photo, jpegBytes());
    // An .rtf file, because .txt is among the extensions that the track import reads and would be
    // accepted as a log.
    const QString text = dir.filePath("notes.rtf");
    touch(text, "{\\rtf1}");
    // Returns an owner, and the calls below pass .get() of the temporary. It lives until the end
    // of the full expression, so the data is valid during the call but must not be kept by the
    // pane.
    auto mime = [](const QStringList &paths) {
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        data->setUrls(urls);
        return std::unique_ptr<QMimeData>(data);
    };
    ZMTracksViewController *tracks = master->tracksViewController();
    ZMImagesViewController *images = master->imagesViewController();
    ZMWayPointsViewController *wayPoints = master->wayPointsViewController();

    struct Case
    {
        const char *what;
        ZMMasterViewContentController *pane;
        QStringList paths;
        bool accepted;
        int tabAfter; // -1: unchanged
    };
    master->selectTabAtIndex(1);
    // The order matters, as the tab carries over from one case to the next. It starts at 1, the
    // photo on tracks moves it to 0, and the log on photos moves it back to 1. The later cases
    // leave it there, also the photo on the hidden photo pane, which is accepted without a switch.
    const QList<Case> cases{
        {"log file on tracks", tracks, {gpx}, true, -1},
        {"folder on waypoints", wayPoints, {dir.path()}, true, -1},
        {"photo alone on tracks switches to photos", tracks, {photo}, true, 0},
        {"log file alone on photos switches to tracks", images, {gpx}, true, 1},
        {"photo on photos", images, {photo, text}, true, -1},
        {"other files on tracks", tracks, {text}, false, -1},
        {"other files on photos", images, {text}, false, -1},
        {"no files", tracks, {}, false, -1},
    };
    for (const Case &c : cases) {
        const int before = master->selectedTabIndex();
        EXPECT_EQ(c.pane->validateDrop(mime(c.paths).get(), nullptr), c.accepted) << c.what;
        EXPECT_EQ(master->selectedTabIndex(), c.tabAfter < 0 ? before : c.tabAfter) << c.what;
    }
    // A drag from the list itself, or while a sheet is up, is refused; so is everything without
    // an import sheet.
    EXPECT_FALSE(tracks->validateDrop(mime({gpx}).get(), tracks->tableView()));
    QDialog sheet(&window, Qt::Sheet);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    EXPECT_FALSE(tracks->validateDrop(mime({gpx}).get(), nullptr));
    sheet.hide();
    FakeFactory::uninstall();
    EXPECT_FALSE(tracks->validateDrop(mime({gpx}).get(), nullptr));
    EXPECT_FALSE(images->validateDrop(mime({photo}).get(), nullptr));
    // The makers are needed again, since acceptDrop() below has to bring up real pages.
    factory.install();

    // Accepting hands every dropped path, whatever its kind, to the loader.
    EXPECT_TRUE(wayPoints->acceptDrop(mime({gpx, text}).get()));
    ASSERT_EQ(factory.pages.size(), 1);
    EXPECT_EQ(factory.kinds.first(), FakeImportPage::Tracks);
    EXPECT_EQ(factory.pages.first()->paths, (QStringList{gpx, text}));
    factory.endLast();
    EXPECT_TRUE(images->acceptDrop(mime({photo}).get()));
    ASSERT_EQ(factory.pages.size(), 2);
    EXPECT_EQ(factory.kinds.last(), FakeImportPage::Images);
    factory.endLast();
    // A drop without files reports failure and starts no import.
    EXPECT_FALSE(images->acceptDrop(mime({}).get()));
}

TEST_F(MasterViewControllerTest, DraggingOverAndDroppingOnTheTable)
{
    const QString gpx = dir.filePath("day.gpx");
    touch(gpx, "<gpx/>");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(gpx)});
    master->selectTabAtIndex(1);
    // Events go to the viewport, the widget inside a scroll area that receives drags in Qt. This
    // covers the way from the event to validateDrop() and acceptDrop(), which the previous test
    // called directly.
    QWidget *viewport = master->tracksViewController()->tableView()->viewport();
    const QPoint point(20, 20);

    QDragEnterEvent enter(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The drag offers both copy and link, and the table has to choose link; the files stay where
    // they are and are merely read.
    EXPECT_EQ(enter.dropAction(), Qt::LinkAction);

    QDropEvent drop(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(factory.pages.size(), 1);
    EXPECT_EQ(factory.pages.first()->paths, QStringList{gpx});
    factory.endLast();

    // Text without file addresses is refused on entering, so no drop would follow it.
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QDragEnterEvent refused(point, Qt::CopyAction | Qt::LinkAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(MasterViewControllerTest, ListPanesShowTheirColumnsAndEmptyHints)
{
    struct Case
    {
        ZMMasterViewContentController *pane;
        QStringList titles;
        QString hint;
    };
    const QList<Case> cases{
        {master->imagesViewController(), {"Name", "Date & Time", "Latitude", "Longitude", "Altitude"}, "Drop photos and videos here"},
        {master->tracksViewController(), {"Name", "Begin", "End", "Duration"}, "Drop track log and waypoint files here"},
        {master->wayPointsViewController(), {"Name", "Time", "Latitude", "Longitude", "Altitude"}, "Drop track log and waypoint files here"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.pane->tableModel());
        // The columns shown at first (the photo list has more to choose from).
        QStringList titles;
        // Goes through the model's columns but keeps those that the table shows. A hidden column
        // is part of the model, so a comparison with the whole header would fail for the photo
        // list.
        for (int i = 0; i < c.pane->tableModel()->columnCount(); ++i)
            if (!c.pane->tableView()->isColumnHidden(i))
                titles << c.pane->tableModel()->headerData(i, Qt::Horizontal).toString();
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(c.pane->emptyOverlayString(), c.hint);
    }
    saveScreenshot(&window, QStringLiteral("master-pane"));
}

// ---- On a real project window ----------------------------------------------------------------

namespace {

class MasterOnProjectWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<ZMMainWindowController>(&document);
        master = controller->mainViewController()->masterViewController();
        ASSERT_TRUE(master);
        // A list controller without a context would show none of the document's objects. One that
        // already has a context keeps it.
        for (ArrayController *list : {controller->imagesArrayController(), controller->tracksArrayController(),
                                      controller->wayPointsArrayController()})
            if (!list->managedObjectContext())
                list->setManagedObjectContext(document.managedObjectContext());
        factory.install();
    }
    void TearDown() override { FakeFactory::uninstall(); }

    // Adds a photo with a fixed time. All photos made here share it, so sorting by time does not
    // tell them apart; tests that need a certain row ask the array controller for it or set a sort
    // themselves.
    Image *photo(const QString &name, double latitude, double longitude)
    {
        auto *image = context()->insert<Image>();
        image->setValue(QStringLiteral("name"), name);
        image->setValue(QStringLiteral("timestamp"), QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        image->setValue(QStringLiteral("latitude"), latitude);
        image->setValue(QStringLiteral("longitude"), longitude);
        return image;
    }
    ManagedObjectContext *context() const { return document.managedObjectContext(); }
    QString cell(ZMMasterViewContentController *pane, int row, int column)
    {
        return pane->tableModel()->data(pane->tableModel()->index(row, column)).toString();
    }

    // Declared before the document and the controller, so the two units have a known start value
    // by the time the window is built. The test on coordinates then changes one of them.
    DefaultsScope units{{{"coordinateUnit", 0}, {"distanceUnit", 0}}};
    ZMDocument document;
    // Declared after the document, so it is destroyed first, while the document it was given still
    // exists.
    std::unique_ptr<ZMMainWindowController> controller;
    ZMMasterViewController *master = nullptr;
    FakeFactory factory;
};

} // namespace

TEST_F(MasterOnProjectWindowTest, DropsOnTheListsReachTheLoadersAndTabsThroughTheWindow)
{
    // The lists ask their project window, which passes on to the master pane it shows.
    controller->showWindow();
    settle(20);
    QTemporaryDir dir;
    const QString gpx = dir.filePath("day.gpx");
    touch(gpx, "<gpx/>");
    const QString photoPath = dir.filePath("p.jpg");
    touch(photoPath, jpegBytes());
    auto mime = [](const QStringList &paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        data->setUrls(urls);
        return data;
    };
    // Starts on the waypoint tab, so both switches are real changes: the photo on tracks leads
    // from 2 to 0, the log on photos from 0 to 1.
    master->selectTabAtIndex(2);
    EXPECT_TRUE(master->tracksViewController()->validateDrop(mime({photoPath}).get(), nullptr));
    EXPECT_EQ(master->selectedTabIndex(), 0);
    EXPECT_TRUE(master->imagesViewController()->validateDrop(mime({gpx}).get(), nullptr));
    EXPECT_EQ(master->selectedTabIndex(), 1);

    EXPECT_TRUE(master->wayPointsViewController()->acceptDrop(mime({gpx}).get()));
    ASSERT_EQ(factory.pages.size(), 1);
    EXPECT_EQ(factory.kinds.first(), FakeImportPage::Tracks);
    EXPECT_EQ(factory.pages.first()->paths, QStringList{gpx});
    factory.endLast();
    EXPECT_TRUE(master->imagesViewController()->acceptDrop(mime({photoPath}).get()));
    ASSERT_EQ(factory.pages.size(), 2);
    EXPECT_EQ(factory.kinds.last(), FakeImportPage::Images);
    EXPECT_EQ(factory.pages.last()->paths, QStringList{photoPath});
    factory.endLast();
}

TEST_F(MasterOnProjectWindowTest, ListsAndHeadersFollowTheWindowsArrayControllers)
{
    // The three panes have different classes, so the list names their common base; a bare braced
    // list of different pointer types would not compile.
    for (ZMMainWindowViewController *pane : std::initializer_list<ZMMainWindowViewController *>{
             master->imagesViewController(), master->tracksViewController(), master->wayPointsViewController()})
        EXPECT_EQ(pane->mainWindowController(), controller.get());

    Image *a = photo(QStringLiteral("a.jpg"), 47.5, 8.25);
    Image *b = photo(QStringLiteral("b.jpg"), -33.9, 151.2);
    photo(QStringLiteral("c.jpg"), 0, 0);
    // Ends the batch of inserts so that the lists learn of them; the counts are read after it.
    context()->processPendingChanges();
    ZMImagesViewController *images = master->imagesViewController();
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("3 photos"));
    EXPECT_EQ(images->tableView()->model()->rowCount(), 3);

    // One selected photo still shows the total; two or more show the selection.
    controller->imagesArrayController()->setSelectedObjects({a});
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("3 photos"));
    // Selecting with Select and Rows adds a row and clears nothing. The table must therefore
    // already have taken over photo a from the controller; the total of 2 then shows that the
    // selection travels both ways.
    images->tableView()->selectionModel()->select(images->tableModel()->index(controller->imagesArrayController()->indexOf(b), 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(controller->imagesArrayController()->selectedObjects().size(), 2);
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("2 photos selected"));

    // Positions in the user's coordinate unit, re-shown when it changes.
    const int row = int(controller->imagesArrayController()->indexOf(a));
    const QString decimal = cell(images, row, 2);
    EXPECT_FALSE(decimal.isEmpty());
    UserDefaults::standard()->setValue(QStringLiteral("coordinateUnit"), 2);
    EXPECT_NE(cell(images, row, 2), decimal);

    // The date column follows the display time zone.
    const QString utc = cell(images, row, 1);
    // Noon UTC is 21:00 in Tokyo, so the cell has to change although the stored time does not.
    controller->setDisplayTimeZone(vk_timeZoneWithName(QStringLiteral("Asia/Tokyo")));
    EXPECT_NE(cell(images, row, 1), utc);

    // Track logs: count, duration; the header shows while the tab is active.
    auto *log = context()->insert<TrackLog>();
    log->setValue(QStringLiteral("name"), QStringLiteral("Morning"));
    // From 6:00 to 7:30 is 90 minutes, the 5400 seconds expected in the duration column below. The
    // expected text comes from the formatter itself, so the test does not fix its layout.
    log->setBeginDate(QDateTime(QDate(2024, 5, 1), QTime(6, 0), Qt::UTC));
    log->setEndDate(QDateTime(QDate(2024, 5, 1), QTime(7, 30), Qt::UTC));
    context()->processPendingChanges();
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("2 photos selected"));
    master->selectTabAtIndex(1);
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("1 track log")); // the count and the noun agree (it read "1 track logs")
    EXPECT_EQ(cell(master->tracksViewController(), 0, 0), QStringLiteral("Morning"));
    EXPECT_EQ(cell(master->tracksViewController(), 0, 3), zm_secondsFormatter()->stringForObjectValue(5400.0));
    master->selectTabAtIndex(2);
    EXPECT_EQ(master->headerLabel()->text(), QStringLiteral("0 waypoints"));
}

TEST_F(MasterOnProjectWindowTest, HeaderClickSortsTheList)
{
    photo(QStringLiteral("b.jpg"), 1, 1);
    photo(QStringLiteral("a.jpg"), 2, 2);
    photo(QStringLiteral("c.jpg"), 3, 3);
    context()->processPendingChanges();
    ZMImagesViewController *images = master->imagesViewController();
    images->tableView()->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    ASSERT_FALSE(controller->imagesArrayController()->sortDescriptors().isEmpty());
    // Column 0 stands for the key "name", and false means descending. The rows must then run c, b,
    // a.
    EXPECT_EQ(controller->imagesArrayController()->sortDescriptors().first(), (SortDescriptor{QStringLiteral("name"), false}));
    EXPECT_EQ(cell(images, 0, 0), QStringLiteral("c.jpg"));
    EXPECT_EQ(cell(images, 2, 0), QStringLiteral("a.jpg"));

    // A sort set elsewhere shows in the header.
    controller->imagesArrayController()->setSortDescriptors({{QStringLiteral("latitude"), true}});
    EXPECT_EQ(images->tableView()->horizontalHeader()->sortIndicatorSection(), 2);
    EXPECT_EQ(cell(images, 0, 0), QStringLiteral("b.jpg"));
}

TEST_F(MasterOnProjectWindowTest, SheetsGoOnTheProjectWindow)
{
    controller->showWindow();
    // The path need not exist, as the fake page merely records it. The test is about the parent of
    // the sheet, which must be the project window.
    master->loadTrackLogsFromPaths({QStringLiteral("/tmp/day.gpx")});
    ASSERT_EQ(factory.pages.size(), 1);
    EXPECT_EQ(factory.pages.first()->navigationSheetController()->window()->parentWidget(), controller->window());
    EXPECT_EQ(ZMProjectWindow::attachedSheet(controller->window()), factory.pages.first()->navigationSheetController()->window());
    factory.endLast();
    settle(50);

    // The toolbar's import items follow the installed import sheets.
    QAction item;
    item.setProperty("action", QByteArray("trackImportAction"));
    EXPECT_TRUE(master->validateUserInterfaceItem(&item));
    FakeFactory::uninstall();
    EXPECT_FALSE(master->validateUserInterfaceItem(&item));
}
