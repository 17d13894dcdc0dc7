// System services: the program-removal watcher, the idle-sleep inhibitor without a login
// manager, the automation stand-in, validated buttons and stored button flags.
#include "util/KSPowerAssertion.h"
#include "util/VKAutomation.h"
#include "util/VKMainBundleWatcher.h"
#include "util/VKValidatedButton.h"
#include "util/VKValidatedViewToolbarItem.h"
#include "util/VKWorkaroundButtonCell.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Processes events until done() holds or ms milliseconds have passed, since watcher signals and
// timers reach their receivers only while events are processed. With a condition that is never
// true it serves as a fixed wait. The condition is asked once more at the end, so a change in the
// last round still counts.
bool spin(const std::function<bool()> &done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A Qt message handler is a plain function and cannot capture a local list, so the running test
// lends its list through this pointer. Null means that messages are dropped.
QStringList *s_lines = nullptr;
void capture(QtMsgType, const QMessageLogContext &, const QString &m)
{
    if (s_lines)
        s_lines->append(m);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

TEST(VKMainBundleWatcher, ReplacementKeepsRunningRemovalAsksToQuitOnce)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("Zemlograf"));
    ASSERT_TRUE(writeFile(program, "v1"));
    int quitRequests = 0;
    QStringList lines;
    s_lines = &lines;
    QtMessageHandler previous = qInstallMessageHandler(capture);
    {
        // The inner block destroys the watcher while the counter it refers to is still alive and
        // the message handler is still installed.
        VKMainBundleWatcher watcher(program, [&] { ++quitRequests; });
        // An update puts a new program in place by renaming over the old one.
        const QString fresh = dir.filePath(QStringLiteral("Zemlograf.new"));
        ASSERT_TRUE(writeFile(fresh, "v2"));
        // QFile::rename does not overwrite an existing file, so the old program is removed first.
        // The path is missing for a moment, but no events are processed until the new file is in
        // place.
        ASSERT_TRUE(QFile::remove(program) && QFile::rename(fresh, program));
        // The absence of a quit request cannot be waited for, so a fixed time is given for a wrong
        // one to show up.
        spin([] { return false; }, 400);
        EXPECT_EQ(quitRequests, 0);
        EXPECT_TRUE(watcher.watcherSource()->files().contains(program)); // the new file is watched

        // Before: removal ended the process at once with status 0, skipping the normal quit.
        ASSERT_TRUE(QFile::remove(program));
        EXPECT_TRUE(spin([&] { return quitRequests > 0; }));
        // Leaves time for a second request, which would break the "once" checked next.
        spin([] { return false; }, 200);
        EXPECT_EQ(quitRequests, 1);
    }
    qInstallMessageHandler(previous);
    s_lines = nullptr;
    EXPECT_TRUE(lines.contains(QStringLiteral("WARNING: Application bundle %1 was removed").arg(program)));
}

TEST(KSPowerAssertion, HeldOrRefusedWithAnError)
{
    Error error;
    auto assertion = KSPowerAssertion::create(QStringLiteral("NoIdleSleepAssertion"), QStringLiteral("Geotagging"), &error);
    // Whether the assertion is granted depends on the machine, so both outcomes pass, as long as
    // each is consistent: an ID with no error, or no object with an error that has the right
    // domain and a message.
    if (assertion) {
        EXPECT_GE(assertion->assertionID(), 0);
        EXPECT_TRUE(error.isNull());
    } else {
        EXPECT_EQ(error.domain(), KSPowerAssertion::ErrorDomain);
        EXPECT_FALSE(error.message().isEmpty());
    }
    Error unknown;
    // An unknown assertion type is refused on every machine.
    EXPECT_EQ(KSPowerAssertion::create(QStringLiteral("Nonsense"), QStringLiteral("x"), &unknown), nullptr);
    EXPECT_FALSE(unknown.isNull());
}

TEST(VKAutomation, StandInAnswersNotPermitted)
{
    // Starts with a value so that the check proves the call clears it.
    QString running = QStringLiteral("stale");
    EXPECT_FALSE(VKAutomation::checkAndPromptForPermissionToAutomate(QStringLiteral("com.apple.Photos"), &running));
    EXPECT_TRUE(running.isEmpty());
    Error error;
    EXPECT_FALSE(VKAutomation::executeSubroutine(QStringLiteral("script"), QStringLiteral("importPhotos"), {}, &error).isValid());
    EXPECT_EQ(error.code(), VKAutomation::NotAvailable);
}

namespace {
// The button is given only the name "press", so the methods are slots that can be looked up by
// name. Pressing withdraws the permission, which makes the next validation disable the button.
class ButtonTarget : public QObject
{
    Q_OBJECT
public:
    bool allow = true;
    int presses = 0;
public slots:
    void press(QObject *) { ++presses; allow = false; }
    bool validateButton(QObject *) { return allow; }
};
} // namespace

TEST(VKValidatedButton, EnablesFromItsReceiver)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *button = new VKValidatedButton(QStringLiteral("Go"), &window);
    layout->addWidget(button);
    ButtonTarget target;
    button->setTarget(&target);
    button->setAction("press");
    window.show();
    button->validate();
    EXPECT_TRUE(button->isEnabled());
    button->click(); // the target refuses further presses
    EXPECT_EQ(target.presses, 1);
    // The test does not call validate() here: the button has to ask its target again by itself,
    // while events are processed.
    EXPECT_TRUE(spin([&] { return !button->isEnabled(); }));

    // A receiver without the action disables; no receiver at all keeps the last state.
    button->setAction("noSuchAction");
    // The target would allow the press again, so the disabled state can only come from the unknown
    // action.
    target.allow = true;
    button->validate();
    EXPECT_FALSE(button->isEnabled());
    // Enabled by hand, because the button was just disabled and a kept state must differ from a
    // refusal.
    button->setEnabled(true);
    button->setTarget(nullptr);
    button->validate();
    EXPECT_TRUE(button->isEnabled());
}

namespace {
class ToolbarTarget : public QObject
{
    Q_OBJECT
public:
    bool allow = true;
public slots:
    void showMap(QObject *) {}
    bool validateToolbarItem(QObject *) { return allow; }
};
// Has the action but no validateToolbarItem, unlike ToolbarTarget, so it gives the item no answer.
class SilentTarget : public QObject
{
    Q_OBJECT
public slots:
    void showMap(QObject *) {}
};
} // namespace

TEST(VKValidatedViewToolbarItem, EnablesItemAndControlFromTheReceiver)
{
    ToolbarTarget target;
    auto *button = new QPushButton(QStringLiteral("Map"));
    VKValidatedViewToolbarItem item;
    item.setControl(button, &target, "showMap");
    target.allow = false;
    item.validate();
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(button->isEnabled());
    target.allow = true;
    item.validate();
    EXPECT_TRUE(item.isEnabled());
    EXPECT_TRUE(button->isEnabled());
    // A receiver that does not answer leaves the state alone.
    SilentTarget silent;
    item.setControl(button, &silent, "showMap");
    // The last validation enabled the control, so it is disabled by hand to show that silence is
    // not taken as consent.
    button->setEnabled(false);
    item.validate();
    EXPECT_FALSE(button->isEnabled());
}

TEST(VKWorkaroundButtonCell, ImagePositionFromStoredFlags)
{
    struct Case
    {
        quint32 flags;
        int expected;
    };
    // The second argument, 7, is the fallback and comes back when no flag is set. 0x380000 alone
    // gives 2, but with 0x400000 added it gives 1, so that bit takes precedence.
    for (const Case c : {Case{0x180000, 4}, Case{0x400000 | 0x380000, 1}, Case{0x380000, 2}, Case{0x280000, 3},
                         Case{0x80000, 5}, Case{0x0, 7}}) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(VKWorkaroundButtonCell::imagePositionFromButtonFlags(c.flags, 7), c.expected);
    }
    VKWorkaroundButtonCell cell;
    EXPECT_TRUE(cell.forceDarkTemplateImages());
    // The two calls differ only in the second argument, which alone switches the dark drawing off.
    EXPECT_TRUE(cell.drawsTemplateDark(true, false, false, true));
    EXPECT_FALSE(cell.drawsTemplateDark(true, true, false, true));
}

#include "VKMainBundleWatcherTest.moc"
