/*
 * Asks xdg-mime which desktop entry handles the content type, makes ours the default the same way,
 * and takes it back by rewriting the user's mimeapps.list. The availability, query and set calls
 * first look for a replacement in the one process-wide Backend and go to the real desktop where
 * that function is empty. setOurs() checks isAvailable() before turning on and isOurs() before
 * editing the file. No answer is cached, so without a replacement isOurs() runs xdg-mime anew and
 * blocks its caller meanwhile.
 */
#include "platform/DeviceAutolaunch.h"

#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

struct Backend
{
    std::function<QString()> query;
    std::function<bool(const QString &)> set;
    std::function<bool()> available;
};

Backend &backend()
{
    static Backend b;
    return b;
}

// `output` is filled even when xdg-mime ends with an error code, so its text counts only together
// with a true result.
bool runXdgMime(const QStringList &arguments, QString *output)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty())
        return false;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Removes "x-content/image-dcf=…zemlograf.desktop…" from the user's mimeapps.list (xdg-mime has
// no command for it); other entries and other programs' choices stay as they are.
bool removeOurEntry(Error *error)
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        Error::set(error, Error(QStringLiteral("DeviceAutolaunchErrorDomain"), 1, QStringLiteral("“%1” could not be read.").arg(path)));
        return false;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    const QByteArray key = DeviceAutolaunch::ContentType.toUtf8() + '=';
    const QByteArray ours = DeviceAutolaunch::DesktopEntryName.toUtf8();
    QByteArray result;
    bool changed = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.trimmed().startsWith(key)) {
            // "x-content/image-dcf=a.desktop;zemlograf.desktop;" gives a.desktop, our entry and an
            // empty piece after the last semicolon; only a.desktop stays, and the line becomes
            // "x-content/image-dcf=a.desktop;".
            QList<QByteArray> entries = line.trimmed().mid(key.size()).split(';');
            const qsizetype before = entries.size();
            entries.removeAll(ours);
            entries.removeAll(QByteArray());
            if (entries.size() != before) {
                changed = true;
                // Ours was the only choice: the line goes together with its line break, instead of
                // staying as a key without a value.
                if (entries.isEmpty())
                    continue;
                line = key + entries.join(';') + ';';
            }
        }
        result += line;
        // A file ending in a line break gives an empty last piece; adding no break after it keeps
        // the ending as it was.
        if (i + 1 < lines.size())
            result += '\n';
    }
    if (!changed)
        return true;
    QSaveFile out(path);
    QString message;
    // QSaveFile writes to a temporary file until the commit, so a failed open or write leaves the
    // old list in place; `message` is then empty, as only the commit is given it.
    if (!out.open(QIODevice::WriteOnly) || out.write(result) != result.size() || !zm_commitSaveFile(out, &message)) {
        Error::set(error, Error(QStringLiteral("DeviceAutolaunchErrorDomain"), 2, QStringLiteral("“%1” could not be written. %2").arg(path, message)));
        return false;
    }
    return true;
}

} // namespace

namespace DeviceAutolaunch {

bool isAvailable()
{
    if (backend().available)
        return backend().available();
    return !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, DesktopEntryName).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty();
}

bool isOurs()
{
    if (backend().query)
        return backend().query() == DesktopEntryName;
    QString handler;
    if (!runXdgMime({QStringLiteral("query"), QStringLiteral("default"), ContentType}, &handler))
        return false;
    return handler.split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(DesktopEntryName);
}

bool setOurs(bool on, Error *error)
{
    // Checked only for turning on, so the choice can still be withdrawn after the desktop entry
    // was uninstalled.
    if (on && !isAvailable()) {
        Error::set(error, Error(QStringLiteral("DeviceAutolaunchErrorDomain"), 3,
                                QStringLiteral("The program's desktop entry “%1” is not installed.").arg(DesktopEntryName)));
        return false;
    }
    if (backend().set)
        return backend().set(on ? DesktopEntryName : QString());
    if (on) {
        if (runXdgMime({QStringLiteral("default"), DesktopEntryName, ContentType}, nullptr))
            return true;
        Error::set(error, Error(QStringLiteral("DeviceAutolaunchErrorDomain"), 4, QStringLiteral("xdg-mime could not make this program the handler of cards with photos.")));
        return false;
    }
    // When another program is the handler, turning off succeeds without opening the file.
    return !isOurs() || removeOurEntry(error);
}

void setBackendForTesting(std::function<QString()> query, std::function<bool(const QString &)> set, std::function<bool()> available)
{
    backend() = {std::move(query), std::move(set), std::move(available)};
}

} // namespace DeviceAutolaunch
