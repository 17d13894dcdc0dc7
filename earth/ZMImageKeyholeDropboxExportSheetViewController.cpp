/*
 * Fills in the export worker's steps with Dropbox operations that all write below one cloud
 * folder, m_dropboxPathPrefix. That path has to be set before the operations are built, since they
 * take it as an argument then. Photo uploads report their address through the callback they are
 * given, while the KML upload keeps its link in m_kmlPublicURL, which mainThreadWrapUp() opens at
 * the end. Operations report back to this object as their delegate, and upload progress is passed
 * on to the main thread for display.
 */
#include "earth/ZMImageKeyholeDropboxExportSheetViewController.h"

#include "earth/ZMDropboxClient.h"
#include "platform/MainThread.h"
#include "ui/ZMAppServices.h"
#include "util/Formatter.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QUrlQuery>

ZMImageKeyholeDropboxExportSheetViewController::ZMImageKeyholeDropboxExportSheetViewController(QWidget *parent)
    : ZMImageKeyholeExportSheetViewController(parent)
{
    // The shared client has to exist before the operations ask signedInClient() for it.
    if (ZMAppServices *app = ZMAppServices::instance())
        app->setupDropboxClient();
}

// Looked up on each call instead of being kept, so an operation gets the client authorized at the
// time it is built. Null when there is no shared client.
ZMDropboxClient *ZMImageKeyholeDropboxExportSheetViewController::signedInClient() const
{
    return ZMDropboxClient::shared() ? ZMDropboxClient::shared()->authorizedClient() : nullptr;
}

void ZMImageKeyholeDropboxExportSheetViewController::registerErrorWithMessage(const QString &message, const QString &detail)
{
    ZMImageKeyholeExportSheetViewController::registerErrorWithMessage(message, detail);
}

QString ZMImageKeyholeDropboxExportSheetViewController::imageNameWithBasename(const QString &, const QString &identifier)
{
    // Cloud names never carry the photos' own names.
    QString name = identifier;
    // A non-empty identifier is used as it stands the first time; an empty or taken one is
    // replaced by random strings of 8 until one is free.
    while (name.isEmpty() || imageNames().contains(name))
        name = randomStringOfLength(8);
    // Recording the name here keeps a later call from giving it to a second image.
    imageNames().insert(name);
    return name;
}

std::shared_ptr<Operation> ZMImageKeyholeDropboxExportSheetViewController::initialUploadOperationWithDirectory(
    const QString &, std::function<void(bool)> callback)
{
    auto operation = std::make_shared<ZMDropboxCreateFolderOperation>(m_dropboxPathPrefix, signedInClient(), std::move(callback));
    operation->setDelegate(this, this);
    // The last path section is the bare folder name: "/Trip" shows as "Trip".
    operation->setName(zm_localizedString("Creating folder %@").replace(QLatin1String("%@"), m_dropboxPathPrefix.section(QLatin1Char('/'), -1)));
    return operation;
}

std::shared_ptr<Operation> ZMImageKeyholeDropboxExportSheetViewController::uploadOperationWithPath(
    const QString &relativePath, const QString &directory, std::function<void(bool, const QString &)> callback)
{
    // With prefix "/Trip", "images/a.jpg" gives file "a.jpg" and target "/Trip/images". A plain
    // "a.jpg" has no folder part and goes to "/Trip" itself, without a trailing slash.
    const QString file = relativePath.section(QLatin1Char('/'), -1);
    const QString folder = relativePath.section(QLatin1Char('/'), 0, -2);
    const QString toPath = folder.isEmpty() ? m_dropboxPathPrefix : m_dropboxPathPrefix + QLatin1Char('/') + folder;
    auto operation = std::make_shared<ZMDropboxUploadOperation>(
        file, toPath, QDir(directory).filePath(relativePath), signedInClient(), true,
        [callback](bool ok, const QUrl &url) {
            if (callback)
                callback(ok, url.toString(QUrl::FullyEncoded));
        });
    operation->setDelegate(this, this);
    return operation;
}

std::shared_ptr<Operation> ZMImageKeyholeDropboxExportSheetViewController::copyOperationWith(const QString &directory)
{
    QPointer<ZMImageKeyholeDropboxExportSheetViewController> self(this);
    auto operation = std::make_shared<ZMDropboxUploadOperation>(
        kmlFilename(), m_dropboxPathPrefix, QDir(directory).filePath(kmlFilename()), signedInClient(), false,
        [self](bool ok, const QUrl &url) {
            // Stored on success only, so after a failed upload the link stays empty and no browser
            // is opened.
            if (self && ok)
                self->m_kmlPublicURL = url;
        });
    operation->setDelegate(this, this);
    // Without a KML written in this run nothing is delivered.
    operation->setCondition([self] { return self && self->kmlWritten(); });
    operation->setName(zm_localizedString("Uploading KML file"));
    return operation;
}

void ZMImageKeyholeDropboxExportSheetViewController::dropboxUploadOperation(ZMDropboxUploadOperation *, double progress)
{
    QPointer<ZMImageKeyholeDropboxExportSheetViewController> self(this);
    // Widgets may be touched on the main thread only. The worker can be gone by the time this
    // runs, hence the check inside.
    MainThread::run([self, progress] {
        if (!self)
            return;
        QProgressBar *indicator = self->detailProgressIndicator();
        if (progress < 1.0) {
            indicator->setRange(0, 1000);
            // The bar counts in thousandths: 0.25 shows as 250, and a negative value as 0. From
            // 1.0 on the bar is hidden instead.
            indicator->setValue(int(std::clamp(progress, 0.0, 1.0) * 1000));
            indicator->setVisible(true);
        } else {
            indicator->setVisible(false);
        }
    }, false);
}

QUrl ZMImageKeyholeDropboxExportSheetViewController::downloadURL(const QUrl &link)
{
    QUrlQuery query(link);
    // Items are read and written back in encoded form, so an escaped "&" inside another value does
    // not turn into a separator. "?k=x&dl=0" becomes "?k=x&dl=1".
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].first != QLatin1String("dl"))
            continue;
        QList<QPair<QString, QString>> changed = items;
        changed[i].second = QStringLiteral("1");
        QUrlQuery replaced;
        replaced.setQueryItems(changed);
        QUrl result = link;
        result.setQuery(replaced.query(QUrl::FullyEncoded), QUrl::StrictMode);
        return result.isValid() ? result : link;
    }
    return link;
}

void ZMImageKeyholeDropboxExportSheetViewController::mainThreadWrapUp()
{
    // A link that was never set is invalid, so a run without an uploaded KML skips the browser and
    // goes straight to the base class.
    if (m_kmlPublicURL.isValid() && !m_kmlPublicURL.isEmpty())
        QDesktopServices::openUrl(downloadURL(m_kmlPublicURL));
    ZMImageKeyholeExportSheetViewController::mainThreadWrapUp();
}
