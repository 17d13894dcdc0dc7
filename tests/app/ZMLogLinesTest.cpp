// What a start and a damaged track file write to the log: each line names what it is about and says
// what the user can act on, and nothing is written that says nothing (an empty library path, a
// keyring without credentials to keep, a system bus that is not there).
#include "TestSupport.h"

#include "import/MediaBrowserViewController.h"
#include "library/PhotoLibraryManager.h"
#include "platform/CredentialStore.h"
#include "tracks/ZMGPXParser.h"
#include "util/KSPowerAssertion.h"

#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QStringList *s_lines = nullptr;

void capture(QtMsgType, const QMessageLogContext &, const QString &text)
{
    // The offscreen platform's own notes about windows are not the program's log.
    if (s_lines && !text.startsWith(QStringLiteral("This plugin does not support")))
        s_lines->append(text);
}

// The lines `action` logs.
QStringList linesOf(const std::function<void()> &action)
{
    QStringList lines;
    s_lines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    action();
    qInstallMessageHandler(previous);
    s_lines = nullptr;
    return lines;
}

using zmtest::EnvironmentScope;

} // namespace

// Before: every start logged "Current Photos Library: " with nothing after it besides a warning
// about digiKam's settings, a keyring line and "No system bus: idle sleep cannot be held off"; a
// GPX file with one damaged point logged "Abort! A GPX parse error has occurred" without naming
// the file.
TEST(ZMLogLines, EachLineSaysWhatItIsAboutOrIsNotWritten)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config"));
    QDir().mkpath(config);
    const QString gpx = dir.filePath(QStringLiteral("Walk 1.gpx"));
    zmtest::writeFileBytes(gpx, "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"x\">\n<trk><trkseg>\n"
                                "<trkpt lat=\"47.1\" lon=\"8.1\"><time>2024-05-04T10:00:00Z</time></trkpt>\n"
                                "<trkpt lat=\"47.2\" lon=\"8.2\"><time>2024-05-04T10:01:00Z</tme></trkpt>\n"
                                "</trkseg></trk>\n</gpx>\n");
    // Before, opening the Media Browser logged "Current Photos Library: " with nothing after it.
    auto browser = std::make_unique<MediaBrowserViewController>();
    std::unique_ptr<CredentialStore> keyring(CredentialStore::withUnavailableKeyring(QStringLiteral("no Secret Service")));

    struct Case
    {
        const char *name;
        std::function<void()> action;
        QStringList expected; // the whole log; a line ending in "…" is matched by its beginning
    };
    const QList<Case> cases = {
        {"a start without digiKam",
         [&] {
             EnvironmentScope xdg("XDG_CONFIG_HOME", config);
             PhotoLibraryManager::resetForTesting();
             ZMPhotosLibraryManager::load();
             PhotoLibraryManager::resetForTesting();
         },
         {QStringLiteral("Current Photos Library: none (digiKam's settings were not found at %1/digikamrc)").arg(config)}},
        {"opening the Media Browser, without digiKam",
         [&] {
             EnvironmentScope xdg("XDG_CONFIG_HOME", config);
             PhotoLibraryManager::resetForTesting();
             browser->showWindow(nullptr);
             browser->hide();
             PhotoLibraryManager::resetForTesting();
         },
         {QStringLiteral("Current Photos Library: none (digiKam's settings were not found at %1/digikamrc)").arg(config)}},
        {"a GPX file with a damaged point",
         [&] { EXPECT_FALSE(ZMGPXParser(QUrl::fromLocalFile(gpx)).parseGPXFile()); },
         {QStringLiteral("Cannot read the GPX file “%1”: …").arg(gpx)}},
        {"a keyring that cannot be used, read without credentials", [&] { EXPECT_TRUE(keyring->value("bingKey").isEmpty()); },
         {}},
        {"a credential entered that the keyring cannot keep",
         [&] { keyring->setValue(QStringLiteral("bingKey"), QStringLiteral("secret-value")); },
         {QStringLiteral("The system keyring cannot be used (no Secret Service): the user names and keys of the web "
                         "services are kept until Zemlograf quits. Unlock or set up a keyring (Secret Service) to keep them.")}},
        {"a second one: said once", [&] { keyring->setValue(QStringLiteral("googleKey"), QStringLiteral("other")); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = linesOf(c.action);
        ASSERT_EQ(lines.size(), c.expected.size()) << lines.join('\n').toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString &expected = c.expected[i];
            if (expected.endsWith(QStringLiteral("…")))
                EXPECT_TRUE(lines[i].startsWith(expected.chopped(1))) << lines[i].toStdString();
            else
                EXPECT_EQ(lines[i], expected);
            EXPECT_FALSE(lines[i].contains(QStringLiteral("secret-value")));
        }
    }
    // The damaged place is named.
    const QStringList gpxLines = linesOf([&] { ZMGPXParser(QUrl::fromLocalFile(gpx)).parseGPXFile(); });
    ASSERT_EQ(gpxLines.size(), 1);
    EXPECT_TRUE(gpxLines[0].contains(QStringLiteral("line 5"))) << gpxLines[0].toStdString();

    // Without a system bus there is nothing to hold idle sleep off with, and nothing to say.
    if (!QDBusConnection::systemBus().isConnected()) {
        const QStringList power = linesOf([] {
            for (int i = 0; i < 2; ++i)
                EXPECT_FALSE(KSPowerAssertion::create(QStringLiteral("NoIdleSleepAssertion"), QStringLiteral("Export")));
        });
        EXPECT_TRUE(power.isEmpty()) << power.join('\n').toStdString();
    }
}
