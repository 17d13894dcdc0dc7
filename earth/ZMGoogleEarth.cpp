/*
 * Decides whether KML files can be opened on this desktop, opens them, and asks the user what to
 * do when they cannot. A KML handler listed in the desktop's MIME files counts as an installed
 * Google Earth. Callers go through one replaceable instance, so a substitute can override the
 * lookup and the opening. A failed lookup can lead to an alert that offers the download page.
 */
#include "earth/ZMGoogleEarth.h"

#include "util/Formatter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextStream>

#include <memory>

namespace {

std::unique_ptr<ZMGoogleEarth> &instance()
{
    // Made on the first call, so no other static object has to be constructed before it.
    static std::unique_ptr<ZMGoogleEarth> shared;
    return shared;
}

std::function<bool()> &notFoundAnswer()
{
    static std::function<bool()> answer;
    return answer;
}

// Whether a "key=value;…" line of a desktop MIME file lists the KML type with a handler.
bool listsHandler(const QString &file, bool sectionMatters)
{
    // A file that is missing or cannot be read counts as having no handler.
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&input);
    QString section;
    const QString prefix = ZMGoogleEarth::KMLMimeType + QLatin1Char('=');
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            section = line;
            continue;
        }
        // Entries under other headings, such as removed associations, do not count as handlers.
        if (sectionMatters && section != QLatin1String("[Default Applications]")
            && section != QLatin1String("[Added Associations]") && section != QLatin1String("[MIME Cache]"))
            continue;
        // The type needs a non-empty value: "…kml+xml=earth.desktop;" counts, while "…kml+xml=;"
        // leaves nothing once the semicolons are removed.
        if (line.startsWith(prefix) && !line.mid(prefix.size()).remove(QLatin1Char(';')).trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace

ZMGoogleEarth::~ZMGoogleEarth() = default;

ZMGoogleEarth *ZMGoogleEarth::shared()
{
    if (!instance())
        instance() = std::make_unique<ZMGoogleEarth>();
    return instance().get();
}

void ZMGoogleEarth::setShared(ZMGoogleEarth *googleEarth)
{
    // The previous instance is deleted here, so pointers from earlier shared() calls become
    // invalid. After nullptr, the next shared() call makes a new desktop instance.
    instance().reset(googleEarth);
}

bool ZMGoogleEarth::hasHandlerInFolders(const QStringList &dataFolders, const QStringList &configFolders)
{
    for (const QString &folder : configFolders)
        if (listsHandler(QDir(folder).filePath(QStringLiteral("mimeapps.list")), true))
            return true;
    for (const QString &folder : dataFolders) {
        const QDir applications(QDir(folder).filePath(QStringLiteral("applications")));
        if (listsHandler(applications.filePath(QStringLiteral("mimeapps.list")), true)
            || listsHandler(applications.filePath(QStringLiteral("mimeinfo.cache")), true))
            return true;
    }
    return false;
}

bool ZMGoogleEarth::isInstalled() const
{
    return hasHandlerInFolders(QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation),
                               QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation));
}

bool ZMGoogleEarth::openFile(const QString &path)
{
    // The path is made absolute first, because a relative one would not give a complete file URL.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(path).absolutePath()));
}

QStringList ZMGoogleEarth::googleEarthBundleIdentifiers()
{
    return {QStringLiteral("com.Google.GoogleEarthPro"), QStringLiteral("com.Google.GoogleEarthPlus")};
}

QUrl ZMGoogleEarth::downloadPage()
{
    return QUrl(QStringLiteral("https://www.google.com/earth/versions/#earth-pro"));
}

void ZMGoogleEarth::setNotFoundAlertForTesting(std::function<bool()> answer)
{
    notFoundAnswer() = std::move(answer);
}

QString ZMGoogleEarth::googleEarthBundleIdentifier(bool alert, QWidget *parent)
{
    // The lookup tells that a handler exists but not which application it is, so the first
    // identifier stands for all.
    if (shared()->isInstalled())
        return googleEarthBundleIdentifiers().first();
    if (!alert)
        return {};
    bool visit = false;
    if (notFoundAnswer()) {
        visit = notFoundAnswer()();
    } else {
        QMessageBox box(QMessageBox::Critical, zm_localizedString("Google Earth not found"),
                        zm_localizedString("Google Earth not found"), QMessageBox::NoButton, parent);
        box.setInformativeText(zm_localizedString("This feature requires Google Earth to be installed.") + QLatin1Char('\n')
                               + zm_localizedString("Click OK to visit the Google Earth web site."));
        QPushButton *ok = box.addButton(zm_localizedString("OK"), QMessageBox::AcceptRole);
        box.addButton(zm_localizedString("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(ok);
        box.exec();
        // Closing the box or choosing Cancel leaves `visit` false.
        visit = box.clickedButton() == ok;
    }
    if (visit)
        QDesktopServices::openUrl(downloadPage());
    // Still empty after the download page was opened, so the caller sees Google Earth as not
    // installed.
    return {};
}
