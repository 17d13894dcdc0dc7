#pragma once
// Google Earth as this program sees it on the Linux desktop. Google Earth Pro is "installed" when
// the desktop has a handler for KML ("application/vnd.google-earth.kml+xml" in the MIME caches or
// mimeapps.list of the XDG data and config folders); opening a file hands it to that handler
// (QDesktopServices). The desktop does not tell when the application quits, so the real one never
// sends `terminated`.
//
// Tests install a fake (setShared) that records the opened files and can report quitting.

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

class ZMGoogleEarth : public QObject
{
    Q_OBJECT
public:
    static inline const QString KMLMimeType = QStringLiteral("application/vnd.google-earth.kml+xml");
    static inline const QString KMZMimeType = QStringLiteral("application/vnd.google-earth.kmz");

    ZMGoogleEarth() = default;
    ~ZMGoogleEarth() override;

    static ZMGoogleEarth *shared();
    // Replaces the program's instance (takes ownership); nullptr restores the desktop one.
    static void setShared(ZMGoogleEarth *googleEarth);

    // Whether a handler for KML is installed.
    virtual bool isInstalled() const;
    // Opens the file with the KML handler; false when the desktop refused.
    virtual bool openFile(const QString &path);
    // Whether an instance is still running (the desktop cannot tell: false).
    virtual bool isRunning() const { return false; }

    // "com.Google.GoogleEarthPro", "com.Google.GoogleEarthPlus".
    static QStringList googleEarthBundleIdentifiers();
    // The first installed Google Earth's identifier, or an empty text; with `alert` and none
    // installed, first the "Google Earth not found" alert whose OK opens the download page.
    static QString googleEarthBundleIdentifier(bool alert, QWidget *parent = nullptr);
    // Google Earth Pro's download page.
    static QUrl downloadPage();

    // Tests: answers the "not found" alert (true = OK) instead of showing it.
    static void setNotFoundAlertForTesting(std::function<bool()> answer);

    // The desktop's KML handler lookup over the given data and config folders (for tests).
    static bool hasHandlerInFolders(const QStringList &dataFolders, const QStringList &configFolders);

signals:
    // A Google Earth instance quit (only fakes report it).
    void terminated();
};
