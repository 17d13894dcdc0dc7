// The help viewer: the topic tree read from its property list, the outline that follows the page's
// anchor, the page's anchor reports, search, history, links, Open in Browser and printing, and the
// help window opened at launch.
#include "TestSupport.h"
#include "ZMSheetTestSupport.h"

#include "app/HelpItem.h"
#include "app/HelpSearchField.h"
#include "app/HelpSourceViewController.h"
#include "app/HelpWebViewController.h"
#include "app/HelpWindowController.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainWindowController.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QPdfWriter>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Records the URLs the desktop would open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Must stay a slot with this name: QDesktopServices::setUrlHandler finds it by the string
    // "record" and calls it instead of opening the URL.
    void record(const QUrl &url) { urls << url; }
};

// A null name leaves the "name" key out, which is how the tests make a topic without a title;
// "items" is there even when it is empty.
QVariantMap topic(const QString &anchor, const QString &name, const QVariantList &children = {})
{
    QVariantMap map{{"anchor", anchor}, {"items", children}};
    if (!name.isNull())
        map.insert("name", name);
    return map;
}

// a ( a1 ( a11 ) a2 )  b ( b1 )  c
HelpItem::List smallTree()
{
    return HelpItem::itemsFromPropertyList(QVariantMap{
        {"items", QVariantList{topic("a", "A", {topic("a1", "A1", {topic("a11", "A11")}), topic("a2", "A2")}),
                               topic("b", "B", {topic("b1", "B1")}), topic("c", "C")}}});
}

QString selectedAnchor(HelpSourceViewController *source)
{
    // An empty result means that nothing is selected; the tests use it to show that the outline
    // has not moved yet.
    const QModelIndexList rows = source->outlineView()->selectionModel()->selectedRows();
    HelpItem *item = rows.isEmpty() ? nullptr : source->itemAtIndex(rows.first());
    return item ? item->anchor() : QString();
}

bool isExpanded(HelpSourceViewController *source, const QString &anchor)
{
    // The anchor has to belong to a topic of the current tree, since the found item goes straight
    // on to indexOfItem.
    return source->outlineView()->isExpanded(source->indexOfItem(HelpItem::findAnchor(source->helpItems(), anchor)));
}

// Every anchor name in a text document, in order.
QStringList documentAnchors(QTextDocument *document)
{
    QStringList anchors;
    // Anchor names are kept in the character format of the text, so each fragment of each block
    // has to be looked at.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            anchors += it.fragment().charFormat().anchorNames();
    return anchors;
}

// Appends each topic before its subtopics; the small tree gives a, a1, a11, a2, b, b1, c. The list
// is added to, not cleared.
void collectAnchors(const HelpItem::List &items, QStringList *out)
{
    for (const auto &item : items) {
        *out << item->anchor();
        collectAnchors(item->children(), out);
    }
}

} // namespace

TEST(HelpItem, ReadsTopicsAndSkipsThoseWithoutAnchor)
{
    // The subtopic has a valid anchor of its own and must still disappear along with its parent.
    QVariantMap noAnchor{{"name", "Lost"}, {"items", QVariantList{topic("orphan", "Orphan")}}};
    QVariantMap withIndex = topic("s", "S");
    withIndex.insert("searchIndex", "words");
    // Of the four topics at the top, the one without an anchor and the one whose anchor is a
    // number are dropped, which leaves x and bare. Under x the entry 42 is no map and is dropped
    // too, which leaves one subtopic.
    const HelpItem::List items = HelpItem::itemsFromPropertyList(QVariantMap{
        {"items", QVariantList{topic("x", QString(), {withIndex, QVariant(42)}), noAnchor, QVariantMap{{"anchor", 7}},
                               QVariantMap{{"anchor", "bare"}}}}});
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->anchor(), QStringLiteral("x"));
    EXPECT_EQ(items[0]->name(), QString()); // no "name": empty title
    ASSERT_EQ(items[0]->children().size(), 1);
    EXPECT_EQ(items[0]->children()[0]->parent(), items[0].get());
    // The optional keeps a topic that has an index apart from one without: s holds "words", x
    // holds nothing.
    EXPECT_EQ(items[0]->children()[0]->searchIndex(), std::optional<QString>(QStringLiteral("words")));
    EXPECT_EQ(items[0]->searchIndex(), std::nullopt);
    EXPECT_EQ(items[1]->anchor(), QStringLiteral("bare")); // no "items": no subtopics
    EXPECT_TRUE(items[1]->children().isEmpty());
    // Searches the whole tree, so the orphan was not moved up to the top level either.
    EXPECT_EQ(HelpItem::findAnchor(items, QStringLiteral("orphan")), nullptr);
    EXPECT_TRUE(HelpItem::itemsFromPropertyList(QVariant(QStringLiteral("garbage"))).isEmpty());
}

TEST(HelpItem, SameAnchorIsFoundBreadthFirstAndCountsAsTheSameTopic)
{
    // "dup" deep under the first topic and shallow under the second: the shallow one wins.
    const HelpItem::List items = HelpItem::itemsFromPropertyList(QVariantMap{
        {"items", QVariantList{topic("a", "A", {topic("a1", "A1", {topic("dup", "Deep")})}), topic("b", "B", {topic("dup", "Shallow")})}}});
    // "dup" is on the third level under a and on the second under b. A depth-first search would
    // come to "Deep" first.
    HelpItem *found = HelpItem::findAnchor(items, QStringLiteral("dup"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name(), QStringLiteral("Shallow"));
    // The two topics differ in name and place and share only the anchor, so equality has to go by
    // the anchor. The hash must agree, or equal topics would count as different in a QSet or
    // QHash.
    EXPECT_TRUE(*found == *items[0]->children()[0]->children()[0]);
    EXPECT_EQ(qHash(*found), qHash(*items[0]->children()[0]->children()[0]));
}

TEST(HelpContent, EveryTopicHasItsAnchorInThePageAndEveryStageSheetAndWindowATopic)
{
    Error error;
    const HelpItem::List items = HelpItem::readResource(HelpItem::ResourcePath, &error);
    // Asserted, because with an empty list the loop over the anchors would pass without checking
    // one.
    ASSERT_FALSE(items.isEmpty()) << error.message().toStdString();
    QStringList anchors;
    collectAnchors(items, &anchors);
    QTextBrowser page;
    page.setSource(QUrl(QStringLiteral("qrc:/help/help_mac.html")));
    const QStringList pageAnchors = documentAnchors(page.document());
    // Checked in one direction only: the page may hold anchors that no topic names.
    for (const QString &anchor : anchors)
        EXPECT_TRUE(pageAnchors.contains(anchor)) << anchor.toStdString();
    EXPECT_EQ(QSet<QString>(anchors.begin(), anchors.end()).size(), anchors.size()); // no anchor twice
    for (const char *needed : {"stage-load", "stage-process", "stage-output", "sheet-load-photos", "sheet-load-tracks",
                               "sheet-camera-setup", "sheet-track-log", "sheet-fill-gaps", "sheet-great-circle",
                               "sheet-google-earth", "sheet-dive-log", "sheet-weather-log", "sheet-place-names",
                               "sheet-altitude", "sheet-save-files", "sheet-export-kml", "sheet-export-csv",
                               "sheet-export-gpx", "window-places", "window-preferences", "window-help", "window-about",
                               "window-feedback", "window-updates", "window-crash-reports"})
        EXPECT_TRUE(anchors.contains(QLatin1String(needed))) << needed;
    // The page's images are resources next to it.
    for (const QString &image : QDir(QStringLiteral(":/help/images")).entryList(QDir::Files))
        EXPECT_FALSE(page.document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("images/") + image)).isNull())
            << image.toStdString();
}

// The page says what the program does. Filling gaps used to be described as placing photos on the
// line between two positioned photos, while it gives each photo the position of one reference
// photo; the weather log promised wind, which no log value carries.
TEST(HelpContent, SectionsDescribeWhatTheProgramDoes)
{
    QTextBrowser page;
    page.setSource(QUrl(QStringLiteral("qrc:/help/help_mac.html")));
    // Runs of blanks and line breaks become one blank, so a phrase is found even where the page
    // breaks it over two lines.
    const QString text = page.toPlainText().simplified();
    // Cuts from the first occurrence of the title to the next occurrence of the following title.
    // The search covers the whole page text, so an earlier mention of a title would shift the cut.
    // If either title is missing the result is empty.
    const auto section = [&](const QString &title, const QString &next) {
        const qsizetype start = text.indexOf(title);
        const qsizetype end = text.indexOf(next, start + 1);
        return start < 0 || end < 0 ? QString() : text.mid(start, end - start);
    };
    const QString gapFill = section(QStringLiteral("Filling Gaps"), QStringLiteral("Great Circle Interpolation"));
    // An empty section would pass the checks for absent words below, so it is ruled out first.
    ASSERT_FALSE(gapFill.isEmpty());
    EXPECT_FALSE(gapFill.contains(QStringLiteral("line between"))) << gapFill.toStdString();
    EXPECT_FALSE(gapFill.contains(QStringLiteral("proportion"))) << gapFill.toStdString();
    EXPECT_TRUE(gapFill.contains(QStringLiteral("exactly that photo's position"))) << gapFill.toStdString();
    EXPECT_TRUE(gapFill.contains(QStringLiteral("maximum gap"))) << gapFill.toStdString();
    const QString greatCircle = section(QStringLiteral("Great Circle Interpolation"), QStringLiteral("Positions from Google Earth"));
    EXPECT_FALSE(greatCircle.contains(QStringLiteral("Like filling gaps"))) << greatCircle.toStdString();
    const QString weather = section(QStringLiteral("Weather Logs"), QStringLiteral("Place Names"));
    ASSERT_FALSE(weather.isEmpty());
    EXPECT_FALSE(weather.contains(QStringLiteral("wind"))) << weather.toStdString();
}

// Gives each test a help window of its own, along with its outline and page controllers. The
// window starts hidden; tests that need layout or real scrolling show it themselves.
class HelpWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        controller = std::make_unique<HelpWindowController>();
        source = controller->sourceViewController();
        web = controller->webViewController();
    }
    void TearDown() override
    {
        // URL handlers belong to the whole process, and the recorders are locals of the tests.
        // Removing them here also covers a test that an ASSERT ended early.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Until the outline's delayed selection has run.
    void waitForOutline()
    {
        // qWaitFor keeps the event loop running, which the delay needs to pass. It returns at once
        // when nothing is pending.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !source->isSelectAnchorPending(); }, zmtest::kEventWaitMs));
    }
    // Scrolls the page so that `anchor` is at its top, as the user would.
    void scrollPageTo(const QString &anchor)
    {
        QTextBrowser *page = web->webView();
        // Moves the view without setting a new source, so the window learns of it only through the
        // page's report of its anchor.
        page->scrollToAnchor(anchor);
    }

    // Made anew for each test; the two pointers below are obtained from it and are not deleted
    // here.
    std::unique_ptr<HelpWindowController> controller;
    HelpSourceViewController *source = nullptr;
    HelpWebViewController *web = nullptr;
};

TEST_F(HelpWindowTest, OutlineFollowsAnAnchorAfterTheDelayWithThePathAndTheUsersTopicsOpen)
{
    source->setHelpItems(smallTree());
    QTreeView *outline = source->outlineView();
    outline->expand(source->indexOfItem(HelpItem::findAnchor(source->helpItems(), "b"))); // by the user
    outline->expand(source->indexOfItem(HelpItem::findAnchor(source->helpItems(), "c"))); // no children: nothing

    // Stands in for the page's report. The anchor reaches the window and the outline controller at
    // once; only the selection in the tree waits for the delay.
    web->userContentControllerDidReceiveScriptMessage(HelpWebViewController::ScrolledToAnchorMessage, QStringLiteral("a11"));
    EXPECT_EQ(controller->anchor(), QStringLiteral("a11"));
    EXPECT_EQ(source->anchor(), QStringLiteral("a11"));
    EXPECT_TRUE(selectedAnchor(source).isEmpty()); // not yet
    waitForOutline();
    EXPECT_EQ(selectedAnchor(source), QStringLiteral("a11"));
    EXPECT_TRUE(isExpanded(source, "a"));
    EXPECT_TRUE(isExpanded(source, "a1"));
    EXPECT_TRUE(isExpanded(source, "b"));
    // Holds only what the user opened: a and a1 were opened by the outline to show a11, and
    // expanding c, which has no subtopics, left no trace.
    EXPECT_EQ(source->userExpandedAnchors(), QSet<QString>{"b"});

    // The user collapses b: it stays closed from then on.
    outline->collapse(source->indexOfItem(HelpItem::findAnchor(source->helpItems(), "b")));
    // Moving on to c shows both rules at once: the path opened for a11 closes again, and b is not
    // reopened after the user closed it.
    web->userContentControllerDidReceiveScriptMessage(HelpWebViewController::ScrolledToAnchorMessage, QStringLiteral("c"));
    waitForOutline();
    EXPECT_EQ(selectedAnchor(source), QStringLiteral("c"));
    EXPECT_FALSE(isExpanded(source, "b"));
    EXPECT_FALSE(isExpanded(source, "a")); // the old path collapsed

    // An anchor of no topic: the outline stays as it is.
    web->userContentControllerDidReceiveScriptMessage(HelpWebViewController::ScrolledToAnchorMessage, QStringLiteral("nowhere"));
    waitForOutline();
    EXPECT_EQ(selectedAnchor(source), QStringLiteral("c"));
}

TEST_F(HelpWindowTest, QuickChangesMakeOneOutlineUpdateForTheLastAnchor)
{
    source->setHelpItems(smallTree());
    for (const char *anchor : {"a1", "b1", "a2"}) {
        QElapsedTimer sinceMessage;
        // Started before the message, so the measured time is never shorter than the age of the
        // delay. Staying below the limit then proves that the delay has not run out.
        sinceMessage.start();
        web->userContentControllerDidReceiveScriptMessage(HelpWebViewController::ScrolledToAnchorMessage, QString::fromLatin1(anchor));
        QTest::qWait(50);
        // Only while the delay has surely not passed (its timer may fire 5 % early): a busy machine
        // can stall past it.
        if (sinceMessage.elapsed() < HelpSourceViewController::SelectAnchorDelayMs * 95 / 100) {
            EXPECT_TRUE(selectedAnchor(source).isEmpty());
        }
    }
    waitForOutline();
    EXPECT_EQ(selectedAnchor(source), QStringLiteral("a2"));
    // b would be open if the report of b1 in the middle had been carried out.
    EXPECT_FALSE(isExpanded(source, "b"));

    // Setting the same anchor starts nothing.
    source->setAnchor(QStringLiteral("a2"));
    EXPECT_FALSE(source->isSelectAnchorPending());
}

TEST_F(HelpWindowTest, ChoosingATopicScrollsThePageAndScrollingThePageSelectsTheTopic)
{
    controller->showWindow();
    zmtest::settle(20);
    QTreeView *outline = source->outlineView();
    HelpItem *altitude = HelpItem::findAnchor(source->helpItems(), QStringLiteral("sheet-altitude"));
    ASSERT_TRUE(altitude);
    const QModelIndex index = source->indexOfItem(altitude);
    // Opens the outer level before the inner one, so the topic's row is visible when it is
    // selected, as it would be for a click.
    outline->expand(index.parent().parent());
    outline->expand(index.parent());
    outline->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A choice in the outline takes effect at once, without the delay used in the other direction.
    // The page's source takes the anchor as its fragment.
    EXPECT_EQ(controller->anchor(), QStringLiteral("sheet-altitude"));
    EXPECT_EQ(web->anchor(), QStringLiteral("sheet-altitude"));
    EXPECT_EQ(web->webView()->source().fragment(), QStringLiteral("sheet-altitude"));
    zmtest::settle(20); // past the page's own scroll to the anchor, which the next pass ends
    EXPECT_GT(web->webView()->verticalScrollBar()->value(), 0);

    // The user scrolls to a subtopic elsewhere: its topic is selected after the delay.
    const QUrl before = web->webView()->source();
    // The source keeps the fragment of the chosen topic while the reported anchor moves on, so
    // from here the two differ on purpose.
    scrollPageTo(QStringLiteral("sheet-fill-gaps"));
    EXPECT_EQ(web->anchor(), QStringLiteral("sheet-fill-gaps"));
    EXPECT_EQ(web->webView()->source(), before); // the page was not loaded again
    waitForOutline();
    EXPECT_EQ(selectedAnchor(source), QStringLiteral("sheet-fill-gaps"));
    EXPECT_TRUE(isExpanded(source, "stage-process"));
    EXPECT_FALSE(isExpanded(source, "stage-load"));
    controller->window()->hide();
}

TEST_F(HelpWindowTest, PageMessagesOtherThanAnAnchorAreIgnored)
{
    web->setAnchor(QStringLiteral("welcome"));
    // Set up after the first navigation, so that only loads caused by the messages are counted.
    QSignalSpy loads(web->webView(), &QTextBrowser::sourceChanged);
    // The cases run in order on the same page. In turn: a body that is not text, an unknown
    // message name, the anchor already shown, and a real change. The last column is the anchor
    // expected after each message, so only the fourth moves it.
    const struct
    {
        QString name;
        QVariant body;
        QString anchor;
    } cases[] = {
        {"scrolledToAnchor", QVariant(3), "welcome"},
        {"scrolledToAnchors", QVariant(QStringLiteral("windows")), "welcome"},
        {"scrolledToAnchor", QVariant(QStringLiteral("welcome")), "welcome"},
        {"scrolledToAnchor", QVariant(QStringLiteral("windows")), "windows"},
    };
    for (const auto &entry : cases) {
        web->userContentControllerDidReceiveScriptMessage(entry.name, entry.body);
        EXPECT_EQ(web->anchor(), entry.anchor) << entry.name.toStdString();
    }
    EXPECT_EQ(loads.count(), 0); // reports never reload the page
}

TEST_F(HelpWindowTest, SearchFindsWrapsAndClears)
{
    controller->showWindow();
    HelpSearchField *field = controller->searchField();
    QAction *next = controller->action(QStringLiteral("findNext"));
    QAction *previous = controller->action(QStringLiteral("findPrevious"));
    QAction *find = controller->action(QStringLiteral("find"));
    // The buttons get their state from validation: before the first search there is no match to
    // step from, while Find itself stays available.
    controller->validateItems();
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_TRUE(find->isEnabled());

    field->setText(QStringLiteral("exiftool")); // case-blind
    // Emitted by hand in place of the Return key; setting the text alone is not relied on to
    // search.
    emit field->returnPressed();
    EXPECT_TRUE(web->searchMatchFound());
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ(web->webView()->textCursor().selectedText(), QStringLiteral("ExifTool"));
    zmsheettest::saveScreenshot(controller->window(), QStringLiteral("help"));

    // Forwards through every match comes back to the first; backwards from the first wraps to the last.
    const int first = web->webView()->textCursor().selectionStart();
    int steps = 0;
    // With n matches the loop ends after n steps. The limit stops it if the search never wraps.
    do {
        next->trigger();
        ++steps;
    } while (web->webView()->textCursor().selectionStart() != first && steps < 100);
    // At least two matches are needed, or the step backwards below could not land on a later one.
    EXPECT_GT(steps, 1);
    EXPECT_LT(steps, 100);
    // The loop ended on the first match, so one step back has to wrap round to the end of the
    // page.
    previous->trigger();
    EXPECT_GT(web->webView()->textCursor().selectionStart(), first);

    // A word that the page does not contain: the failed search must also switch both step buttons
    // off again.
    field->setText(QStringLiteral("qqzzxx"));
    emit field->returnPressed();
    EXPECT_FALSE(web->searchMatchFound());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(previous->isEnabled());

    field->setText(QStringLiteral("track"));
    emit field->returnPressed();
    EXPECT_TRUE(web->searchMatchFound());
    field->clear(); // clearing searches for nothing: highlight gone
    EXPECT_FALSE(web->searchMatchFound());
    EXPECT_FALSE(web->webView()->textCursor().hasSelection());
    EXPECT_FALSE(next->isEnabled());
    controller->window()->hide();
}

TEST_F(HelpWindowTest, BackAndForwardFollowTheHistory)
{
    controller->validateItems();
    EXPECT_FALSE(controller->action(QStringLiteral("toolbarBack"))->isEnabled());
    // Two anchors in a row, so that going back has an earlier anchor to return to.
    controller->setAnchor(QStringLiteral("window-places"));
    controller->setAnchor(QStringLiteral("window-help"));
    EXPECT_TRUE(controller->action(QStringLiteral("toolbarBack"))->isEnabled());
    controller->action(QStringLiteral("toolbarBack"))->trigger();
    EXPECT_EQ(controller->anchor(), QStringLiteral("window-places"));
    // Going back must move the outline along with the page, not the page alone.
    EXPECT_EQ(source->anchor(), QStringLiteral("window-places"));
    EXPECT_TRUE(controller->action(QStringLiteral("toolbarForward"))->isEnabled());
    // Uses the other forward command on purpose; it has to follow the same history as the
    // toolbar's button.
    controller->action(QStringLiteral("forward"))->trigger();
    EXPECT_EQ(controller->anchor(), QStringLiteral("window-help"));
}

TEST_F(HelpWindowTest, LinksStayInsideExceptWebLinks)
{
    UrlRecorder recorder;
    // Catches the web link, so the test starts no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "record");
    QTextBrowser *page = web->webView();
    // A link within the page moves the whole window to the anchor, as choosing a topic does.
    emit page->anchorClicked(QUrl(QStringLiteral("#window-about")));
    EXPECT_EQ(controller->anchor(), QStringLiteral("window-about"));
    emit page->anchorClicked(QUrl(QStringLiteral("https://www.geonames.org/")));
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://www.geonames.org/"))});
    emit page->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    // The fragment is taken off because the source may carry the current anchor; what matters is
    // that the help page is still loaded and the file link was not followed.
    EXPECT_EQ(page->source().adjusted(QUrl::RemoveFragment), QUrl(QStringLiteral("qrc:/help/help_mac.html")));
    EXPECT_EQ(controller->anchor(), QStringLiteral("window-about"));
}

TEST_F(HelpWindowTest, OpenInBrowserWritesTheDocumentAndOpensItAtTheAnchor)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "record");
    // Triggered once before any anchor is set and once after, to get both forms of the URL.
    controller->action(QStringLiteral("openInBrowser"))->trigger();
    controller->setAnchor(QStringLiteral("sheet-export-gpx"));
    controller->action(QStringLiteral("openInBrowser"))->trigger();
    // Asserted, because the entries are read by index below.
    ASSERT_EQ(recorder.urls.size(), 2);
    EXPECT_FALSE(recorder.urls[0].hasFragment()); // no anchor: no fragment
    EXPECT_EQ(recorder.urls[1].fragment(), QStringLiteral("sheet-export-gpx"));
    const QString path = recorder.urls[1].toLocalFile();
    // The written page is a byte-for-byte copy of the resource.
    EXPECT_EQ(zmtest::fileBytes(path), zmtest::fileBytes(QStringLiteral(":/help/help_mac.html")));
    // The page names its images relative to itself, so they have to be written beside it.
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(path).absolutePath() + QStringLiteral("/images/toolbar.group.load.svg")));
    // Neither bit may be left after the mask: other users of the machine can neither list the
    // folder nor write to it.
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
}

TEST_F(HelpWindowTest, PrintsThePage)
{
    // Without a window on screen the print command does nothing (no dialog to block on).
    web->printHelpDocument(nullptr);
    const QString pdf = zmtest::screenshotPath(QStringLiteral("help.pdf"));
    // Removes the file of an earlier run, so that finding it later proves this run wrote it.
    QFile::remove(pdf);
    {
        // The inner scope ends the writer, which completes the PDF, before the file is read.
        QPdfWriter writer(pdf);
        web->printDocument(&writer);
    }
    ASSERT_TRUE(QFileInfo::exists(pdf));
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    // A tool that cannot be started also ends the wait with false, so the text checks are skipped
    // and not failed on a machine without it.
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0)
        GTEST_SKIP() << "pdftotext is not available";
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Welcome to Zemlograf")));
    EXPECT_TRUE(text.contains(QStringLiteral("Crash Reports")));
}

TEST(HelpAtLaunch, HelpOpensAfterLaunchWhenAskedAndTheWindowIsKept)
{
    QTemporaryDir dir;
    ZMMainWindowController::installAsDocumentWindowFactory();
    // Declared outside the delegate's scope, since the delegate works on it and must go first.
    auto documents = std::make_unique<ZMDocumentController>();
    // Settings in a temporary folder: the run starts as a first launch and leaves the user's own
    // settings alone.
    UserDefaults defaults(dir.filePath("defaults.plist"));
    defaults.setValue(ZMApplicationDelegate::ShowHelpOnLaunchKey, true);
    {
        ZMApplicationDelegate delegate(documents.get(), &defaults);
        delegate.setWatchesMainBundle(false);
        delegate.applicationDidFinishLaunching();
        // The window is not expected as soon as the launch call returns, so the test waits for it
        // with events running.
        EXPECT_TRUE(zmsheettest::waitFor([&] {
            return delegate.helpWindowController()->window()->isVisible();
        }));
        EXPECT_EQ(defaults.integerForKey(ZMApplicationDelegate::LicenseAgreementVersionKey), 20260115); // first launch
        HelpWindowController *help = delegate.helpWindowController();
        help->window()->close();
        delegate.showHelp(nullptr);
        // Closing only hides the window: showing help again brings back the same controller and
        // does not make a second one.
        EXPECT_EQ(delegate.helpWindowController(), help);
        EXPECT_TRUE(help->window()->isVisible());
        delegate.applicationWillTerminate();
    }
    QTest::qWait(300); // the untitled project of the launch
    for (ZMDocument *document : documents->documents())
        documents->closeDocument(document);
    // Carries out the pending deleteLater() calls now, while the document controller, the settings
    // and the temporary folder still exist. No event loop runs here that would do it later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

#include "HelpViewerTest.moc"
