// The time-zone pickers' submenus: every zone lies on the screen when its menus are open (named
// zones by region, long lists in pages), and the keyboard reaches and chooses each one.
#include "ui/ZMTimeZoneMenus.h"
#include "util/VKTimeZone.h"

#include "MenuKeys.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString where(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Opens each submenu of the shown `menu` with the Right key and closes it with Left; each zone's
// item must lie inside `screen`. The zones met go to `seen`, the deepest nesting to `depth`.
void walk(QMenu *menu, const QRect &screen, QStringList *seen, int level, int *depth)
{
    ASSERT_TRUE(menu->isVisible());
    *depth = std::max(*depth, level);
    EXPECT_TRUE(screen.contains(menu->geometry())) << menu->title().toStdString() << " at " << where(menu->geometry()).toStdString();
    for (QAction *action : menu->actions()) {
        const QRect local = menu->actionGeometry(action);
        const QRect item(menu->mapToGlobal(local.topLeft()), local.size());
        EXPECT_TRUE(!item.isEmpty() && screen.contains(item)) << action->text().toStdString() << " at " << where(item).toStdString();
        if (QMenu *sub = action->menu()) {
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Right);
            ASSERT_TRUE(sub->isVisible()) << action->text().toStdString();
            walk(sub, screen, seen, level + 1, depth);
            QTest::keyClick(sub, Qt::Key_Left);
            EXPECT_FALSE(sub->isVisible()) << action->text().toStdString();
        } else {
            seen->append(action->data().toString());
        }
    }
}

// The smallest screen the window is made for.
const QSize kSmallScreen(1024, 768);

} // namespace

// Run on the offscreen platform's own screen, and again in a process of its own on a screen of
// the smallest size.
TEST(ZMTimeZoneMenus, EveryZoneLiesOnTheScreenAndIsReachedByTheKeyboard)
{
    QMenu menu;
    QStringList chosen;
    zm_addTimeZoneSubMenus(&menu, &menu, [&chosen](QAction *item) { chosen.append(item->data().toString()); });
    const QRect screen = menu.screen()->availableGeometry();
    if (screen.size() != kSmallScreen) {
        QTemporaryDir dir;
        QFile configuration(dir.filePath(QStringLiteral("screen.json")));
        ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
        configuration.write(QStringLiteral(R"({"screens": [{"name": "Small", "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96}]})")
                                .arg(kSmallScreen.width())
                                .arg(kSmallScreen.height())
                                .toUtf8());
        configuration.close();
        QProcess small;
        small.setProcessChannelMode(QProcess::MergedChannels);
        small.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("-platform"), QStringLiteral("offscreen:configfile=") + configuration.fileName(),
                     QStringLiteral("--gtest_filter=ZMTimeZoneMenus.EveryZoneLiesOnTheScreenAndIsReachedByTheKeyboard")});
        ASSERT_TRUE(small.waitForFinished(-1));
        const QByteArray output = small.readAll();
        EXPECT_EQ(small.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
    }

    QStringList expected;
    for (const VKTimeZoneSubMenu &subMenu : vk_timeZoneSubMenus())
        for (const VKTimeZoneMenuItem &item : subMenu.items)
            expected.append(item.lookupText);
    ASSERT_GT(expected.size(), 400);

    // Opened where the project window's "Other" button sits: at the right end of the top edge,
    // and, for the other pickers, in the middle of the screen.
    for (const QPoint &at : {QPoint(screen.right() - 40, screen.top() + 24), screen.center()}) {
        SCOPED_TRACE(where(QRect(at, QSize())).toStdString());
        menu.popup(at);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        QStringList seen;
        int depth = 0;
        walk(&menu, screen, &seen, 0, &depth);
        menu.hide();
        EXPECT_EQ(seen, expected);
        EXPECT_LE(depth, 3); // a submenu, a region, a page
    }

    // Named zones of both ends and the middle, an abbreviation and an offset: chosen with the
    // keyboard alone.
    for (const char *zone : {"Africa/Abidjan", "America/Argentina/Buenos_Aires", "Europe/Berlin", "Indian/Reunion", "Pacific/Auckland",
                             "Pacific/Wallis", "WIB", "Etc/GMT-14"}) {
        SCOPED_TRACE(zone);
        chosen.clear();
        menu.popup(screen.center());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        QAction *item = zmtest::keyDownToMenuItem(&menu, QString::fromLatin1(zone));
        ASSERT_NE(item, nullptr);
        QTest::keyClick(qobject_cast<QMenu *>(item->parent()), Qt::Key_Return);
        EXPECT_EQ(chosen, QStringList{QString::fromLatin1(zone)});
        EXPECT_FALSE(menu.isVisible());
    }
}
