// The template stores and their preferences panes on real folders: order, what counts as a
// template, one notification per burst, duplicating, renaming, deleting.
#include "TestSupport.h"
#include "TmpfsMount.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "export/ZMTemplateManager.h"
#include "export/ZMTemplatesPreferencesViewController.h"
#include "platform/NotificationCenter.h"
#include "util/VKTemporary.h"

#include <QDir>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zmsheettest;

namespace {

void makeTemplate(const QString &folder, const QByteArray &text = "{{name}}\n")
{
    QDir().mkpath(folder);
    ASSERT_TRUE(zmtest::writeFileBytes(folder + "/doc.mustache", text));
}

QStringList names(const QList<ZMTemplateItemPtr> &items)
{
    QStringList result;
    for (const ZMTemplateItemPtr &item : items)
        result.append(item->name());
    return result;
}

// A fresh user folder for each test.
struct CleanUserFolder
{
    QString folder;
    CleanUserFolder()
    {
        folder = ZMCSVTemplateManager::sharedTemplateManager()->templatesDirectory();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        ZMCSVTemplateManager::sharedTemplateManager()->loadTemplateItems();
    }
    ~CleanUserFolder()
    {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
};

// Gives the template in `row` of the pane another name as the user does: a double-click on the
// row (through the window, as the system delivers it: press, release, press, release), all that
// the editor shows selected and typed over, Return. False when no editor opened.
bool typeName(ZMTemplatesPreferencesViewController &pane, int row, const QString &name)
{
    QTableWidget *table = pane.tableView();
    const QPoint onRow = table->viewport()->mapTo(&pane, table->visualItemRect(table->item(row, 0)).center());
    QTest::mouseDClick(pane.windowHandle(), Qt::LeftButton, {}, onRow);
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    if (!editor || !editor->hasFocus() || editor->text() != table->item(row, 0)->text())
        return false;
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, name);
    QTest::keyClick(editor, Qt::Key_Return);
    settle(); // the editor hands its text over on the next turn of the event loop
    return true;
}

} // namespace

TEST(ZMTemplateStore, BuiltInFirstThenUserTemplatesSortedCaseSensitively)
{
    CleanUserFolder clean;
    ZMCSVTemplateManager *store = ZMCSVTemplateManager::sharedTemplateManager();
    EXPECT_EQ(store, ZMCSVTemplateManager::sharedTemplateManager());
    makeTemplate(clean.folder + "/Zeta");
    makeTemplate(clean.folder + "/Alpha");
    makeTemplate(clean.folder + "/My Export");
    makeTemplate(clean.folder + "/beta");
    QDir().mkpath(clean.folder + "/Empty");
    ASSERT_TRUE(zmtest::writeFileBytes(clean.folder + "/plain-file", "x"));
    store->loadTemplateItems();
    const QList<ZMTemplateItemPtr> items = store->templates().value();
    EXPECT_EQ(names(items), QStringList({"Basic", "Places", "Alpha", "My Export", "Zeta", "beta"}));
    EXPECT_TRUE(items[0]->locked());
    EXPECT_FALSE(items[2]->locked());
    EXPECT_EQ(items[3]->filePath(), clean.folder + "/My Export");

    // Items of two rebuilds are equal by folder; different folders are not, whatever their names.
    store->loadTemplateItems();
    const QList<ZMTemplateItemPtr> again = store->templates().value();
    EXPECT_TRUE(items[2]->isEqual(*again[2]));
    EXPECT_FALSE(items[2]->isEqual(*again[3]));
    ZMKMLTemplateItem kml(items[2]->filePath(), items[2]->name(), false);
    EXPECT_FALSE(items[2]->isEqual(kml));
}

TEST(ZMTemplateStore, TenFoldersCopiedAtOnceGiveOneNotification)
{
    CleanUserFolder clean;
    ZMCSVTemplateManager *store = ZMCSVTemplateManager::sharedTemplateManager();
    settle(800);
    int notifications = 0;
    const quint64 token = NotificationCenter::defaultCenter()->addObserver(store->notificationName(), nullptr,
                                                                           [&](const Notification &) { ++notifications; });
    for (int i = 0; i < 10; ++i)
        makeTemplate(clean.folder + QStringLiteral("/T%1").arg(i));
    ASSERT_TRUE(waitFor([&] { return notifications > 0; }, zmtest::kEventWaitMs));
    settle(1200);
    NotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(store->templates().value().size(), 12);

    // A "doc.mustache" appearing later in a folder that was already there is noticed too.
    QDir().mkpath(clean.folder + "/Later");
    settle(1200);
    ASSERT_TRUE(zmtest::writeFileBytes(clean.folder + "/Later/doc.mustache", "x"));
    ASSERT_TRUE(waitFor([&] { return names(store->templates().value()).contains("Later"); }, zmtest::kEventWaitMs));
}

// Before: "The template “Basic” couldn’t be copied." said only "Cannot create …/Basic copy", not why.
TEST(ZMTemplatePanes, ACopyThatCannotBeMadeSaysWhy)
{
    QTemporaryDir dir;
    const QString readOnly = dir.filePath("read-only & {x}");
    QDir().mkpath(readOnly);
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    ASSERT_TRUE(zmtest::writeFileBytes(dir.filePath("a file [1]"), "x"));
    const struct {
        QString target, reason;
        bool needsPermissions; // root writes in read-only folders
    } cases[] = {
        {dir.filePath("a file [1]/Basic copy"), QStringLiteral("\u201c%1\u201d is not a folder.").arg(dir.filePath("a file [1]")), false},
        {dir.filePath("a file [1]/deeper/Basic copy"), QStringLiteral("\u201c%1\u201d is not a folder.").arg(dir.filePath("a file [1]")), false},
        {readOnly + "/Basic copy", QStringLiteral("You don\u2019t have permission to write in the folder \u201c%1\u201d.").arg(readOnly), true},
        {readOnly + "/deeper/Basic copy", QStringLiteral("You don\u2019t have permission to write in the folder \u201c%1\u201d.").arg(readOnly), true},
    };
    for (const auto &c : cases) {
        if (c.needsPermissions && ::geteuid() == 0)
            continue;
        QString error;
        EXPECT_FALSE(ZMTemplatesPreferencesViewController::copyFolder(":/CSV Templates/Basic", c.target, &error));
        EXPECT_EQ(error, QStringLiteral("Cannot create \u201c%1\u201d: %2").arg(c.target, c.reason));
    }
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A name typed for a template that a folder cannot take went back without a word ("Trip/2023 & Co"
// snapped back to "Basic copy"), and a name of blanks alone became a folder no one can see: the
// name goes back and the user is told why. A good name renames the folder. Each name is typed into
// the row's editor and ends with Return.
TEST(ZMTemplatePanes, ANameATemplateCannotTakeIsRefusedWithTheReason)
{
    CleanUserFolder clean;
    makeTemplate(clean.folder + "/Basic copy");
    ZMCSVTemplatesPreferencesViewController pane;
    pane.resize(420, 320);
    pane.show();
    QApplication::setActiveWindow(&pane);
    ZMCSVTemplateManager *store = ZMCSVTemplateManager::sharedTemplateManager();
    store->loadTemplateItems();
    QTableWidget *table = pane.tableView();
    ASSERT_TRUE(waitFor([&] { return table->rowCount() == 3; }, zmtest::kEventWaitMs));
    QList<Error> presented;
    setZemlografErrorPresenter([&presented](const Error &e, QObject *) { presented.append(e); });
    const auto rowNamed = [table](const QString &name) {
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0) && table->item(row, 0)->text() == name)
                return row;
        return -1;
    };
    const struct {
        const char *typed, *reason; // no reason: the name is taken
    } cases[] = {
        {"Trip/2023 & Co", "A template\u2019s name cannot contain \u201c/\u201d."},
        {"..", "A template cannot be named \u201c..\u201d."},
        {"", "A template needs a name."},
        {"   ", "A template needs a name."},
        {"Trip 2023 & Co", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        presented.clear();
        const int row = rowNamed("Basic copy");
        ASSERT_GE(row, 0);
        ASSERT_TRUE(typeName(pane, row, QString::fromUtf8(c.typed)));
        if (!c.reason) {
            const QString renamed = clean.folder + "/" + QString::fromUtf8(c.typed);
            ASSERT_TRUE(waitFor([&] { return rowNamed(QString::fromUtf8(c.typed)) >= 0; }, zmtest::kEventWaitMs));
            EXPECT_TRUE(presented.isEmpty());
            EXPECT_TRUE(QFileInfo::exists(renamed + "/doc.mustache"));
            EXPECT_FALSE(QFileInfo::exists(clean.folder + "/Basic copy"));
            EXPECT_EQ(rowNamed("Basic copy"), -1);
            continue;
        }
        ASSERT_EQ(presented.size(), 1);
        EXPECT_EQ(presented.first().message(), QStringLiteral("The template \u201cBasic copy\u201d couldn\u2019t be renamed."));
        EXPECT_EQ(presented.first().recoverySuggestion(), QString::fromUtf8(c.reason));
        EXPECT_EQ(table->item(row, 0)->text(), "Basic copy");
        EXPECT_TRUE(QFileInfo::exists(clean.folder + "/Basic copy/doc.mustache"));
        EXPECT_EQ(QDir(clean.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"Basic copy"}));
    }
    setZemlografErrorPresenter({});
}

// A template folder on a disk that cannot change: the rename and the removal said only the
// folder's path, not why. Both now give the system's reason.
TEST(ZMTemplatePanes, AFolderThatCannotChangeSaysWhy)
{
    CleanUserFolder clean;
    TmpfsMount volume(clean.folder, "size=256k");
    if (!volume.mounted)
        GTEST_SKIP() << "tmpfs mount refused: " << volume.reason.toStdString();
    const QString copy = clean.folder + "/Basic copy";
    makeTemplate(copy);
    ASSERT_TRUE(volume.remountReadOnly());
    ZMCSVTemplatesPreferencesViewController pane;
    pane.resize(420, 320);
    pane.show();
    QApplication::setActiveWindow(&pane);
    ZMCSVTemplateManager::sharedTemplateManager()->loadTemplateItems();
    QTableWidget *table = pane.tableView();
    ASSERT_TRUE(waitFor([&] { return table->rowCount() == 3 && table->item(2, 0)->text() == "Basic copy"; }, zmtest::kEventWaitMs));
    QList<Error> presented;
    setZemlografErrorPresenter([&presented](const Error &e, QObject *) { presented.append(e); });

    ASSERT_TRUE(typeName(pane, 2, "Trip 2023"));
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.first().message(), QStringLiteral("The template \u201cBasic copy\u201d couldn\u2019t be renamed."));
    EXPECT_EQ(presented.first().recoverySuggestion(),
              QStringLiteral("\u201c%1\u201d could not be moved to \u201c%2\u201d: Read-only file system.").arg(copy, clean.folder + "/Trip 2023"));
    EXPECT_EQ(table->item(2, 0)->text(), "Basic copy");

    presented.clear();
    table->selectRow(2);
    QPushButton *remove = nullptr;
    for (QPushButton *button : pane.findChildren<QPushButton *>())
        if (button->text() == "Delete")
            remove = button;
    ASSERT_TRUE(remove && remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.first().message(), QStringLiteral("The template \u201cBasic copy\u201d couldn\u2019t be removed."));
    EXPECT_EQ(presented.first().recoverySuggestion(), QStringLiteral("\u201c%1\u201d could not be removed: Read-only file system.").arg(copy));
    EXPECT_TRUE(QFileInfo::exists(copy + "/doc.mustache"));
    setZemlografErrorPresenter({});
}

TEST(ZMTemplatePanes, DuplicateRenameDeleteAndReveal)
{
    CleanUserFolder clean;
    EXPECT_EQ(ZMTemplatesPreferencesViewController::duplicatePath(clean.folder, "Basic"), clean.folder + "/Basic copy");
    QDir().mkpath(clean.folder + "/Basic copy");
    QDir().mkpath(clean.folder + "/Basic copy 1");
    EXPECT_EQ(ZMTemplatesPreferencesViewController::duplicatePath(clean.folder, "Basic"), clean.folder + "/Basic copy 2");
    QDir(clean.folder + "/Basic copy").removeRecursively();
    QDir(clean.folder + "/Basic copy 1").removeRecursively();

    ZMCSVTemplatesPreferencesViewController pane;
    EXPECT_EQ(pane.panelPath(), "csv-templates");
    pane.resize(420, 320);
    pane.show();
    ZMCSVTemplateManager *store = ZMCSVTemplateManager::sharedTemplateManager();
    store->loadTemplateItems();
    ASSERT_EQ(pane.tableView()->rowCount(), 2);

    // A built-in template: duplicate only.
    pane.tableView()->selectRow(0);
    EXPECT_TRUE(pane.canAdd());
    EXPECT_FALSE(pane.canRemove());
    EXPECT_FALSE(pane.canReveal());
    pane.duplicateTemplate();
    ASSERT_TRUE(waitFor([&] { return pane.tableView()->rowCount() == 3; }, zmtest::kEventWaitMs));
    const QString copy = clean.folder + "/Basic copy";
    EXPECT_TRUE(QFileInfo(copy + "/doc.mustache").isWritable()); // out of read-only resources
    EXPECT_EQ(zmtest::fileBytes(copy + "/doc.mustache"), zmtest::fileBytes(":/CSV Templates/Basic/doc.mustache"));
    saveScreenshot(&pane, QStringLiteral("csv-templates-pane"));

    // Renaming: taken names count on, unusable names and built-in rows go back.
    QDir().mkpath(clean.folder + "/Summary");
    makeTemplate(clean.folder + "/Summary 1");
    store->loadTemplateItems();
    const int row = int(names(store->templates().value()).indexOf("Basic copy"));
    ASSERT_GE(row, 0);
    pane.renameTemplateAtRow(row, "Summary");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(clean.folder + "/Summary 2/doc.mustache"); }));
    EXPECT_FALSE(QFileInfo::exists(copy));
    store->loadTemplateItems();
    for (const char *name : {"../x", ".", "..", "a/b"}) {
        const int summary = int(names(store->templates().value()).indexOf("Summary 2"));
        pane.renameTemplateAtRow(summary, QLatin1String(name));
        EXPECT_TRUE(QFileInfo::exists(clean.folder + "/Summary 2")) << name;
        EXPECT_EQ(pane.tableView()->item(summary, 0)->text(), "Summary 2");
    }
    EXPECT_FALSE(QFileInfo::exists(clean.folder + "/../x"));
    pane.renameTemplateAtRow(0, "Renamed");
    EXPECT_EQ(pane.tableView()->item(0, 0)->text(), "Basic");

    // Deleting a linked template removes the link, not what it points to.
    QTemporaryDir elsewhere;
    makeTemplate(elsewhere.path() + "/Shared");
    ASSERT_TRUE(QFile::link(elsewhere.path() + "/Shared", clean.folder + "/Linked"));
    store->loadTemplateItems();
    const int linked = int(names(store->templates().value()).indexOf("Linked"));
    ASSERT_GE(linked, 0);
    pane.tableView()->clearSelection();
    pane.tableView()->selectRow(linked);
    EXPECT_TRUE(pane.canRemove());
    EXPECT_TRUE(pane.canReveal());
    pane.deleteTemplate();
    EXPECT_FALSE(QFileInfo(clean.folder + "/Linked").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + "/Shared/doc.mustache"));

    // Two rows of the user's: delete is enabled, duplicate and reveal are not.
    store->loadTemplateItems();
    pane.tableView()->clearSelection();
    pane.tableView()->setSelectionMode(QAbstractItemView::MultiSelection);
    pane.tableView()->selectRow(2);
    pane.tableView()->selectRow(3);
    EXPECT_TRUE(pane.canRemove());
    EXPECT_FALSE(pane.canAdd());
    EXPECT_FALSE(pane.canReveal());
}
