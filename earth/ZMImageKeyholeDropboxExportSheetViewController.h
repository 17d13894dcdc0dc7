#pragma once
// The Google Earth export worker that publishes on Dropbox: it creates the cloud folder (with
// its "DO NOT MOVE OR RENAME" file), uploads every written image and thumbnail under a random
// name and puts its direct link into the photo's entry before the KML is rendered, uploads the
// KML last with a shared link and opens that link ("dl=1") in the default browser.

#include "earth/ZMDropboxOperations.h"
#include "earth/ZMImageKeyholeExportSheetViewController.h"

#include <QUrl>

class ZMImageKeyholeDropboxExportSheetViewController : public ZMImageKeyholeExportSheetViewController,
                                                        public ZMDropboxCreateFolderDelegate,
                                                        public ZMDropboxUploadDelegate
{
    Q_OBJECT
public:
    explicit ZMImageKeyholeDropboxExportSheetViewController(QWidget *parent = nullptr);

    // The cloud folder: "/" and its name.
    QString dropboxPathPrefix() const { return m_dropboxPathPrefix; }
    void setDropboxPathPrefix(const QString &path) { m_dropboxPathPrefix = path; }
    QUrl kmlPublicURL() const { return m_kmlPublicURL; }

    // The shared link with its first "dl" item set to 1 (unchanged without one).
    static QUrl downloadURL(const QUrl &link);

    void registerErrorWithMessage(const QString &message, const QString &detail) override;
    void dropboxUploadOperation(ZMDropboxUploadOperation *operation, double progress) override;

protected:
    QString imageNameWithBasename(const QString &basename, const QString &identifier) override;
    std::shared_ptr<Operation> initialUploadOperationWithDirectory(const QString &directory,
                                                                   std::function<void(bool ok)> callback) override;
    std::shared_ptr<Operation> uploadOperationWithPath(const QString &relativePath, const QString &directory,
                                                       std::function<void(bool ok, const QString &address)> callback) override;
    std::shared_ptr<Operation> copyOperationWith(const QString &directory) override;
    void mainThreadWrapUp() override;

private:
    ZMDropboxClient *signedInClient() const;

    QString m_dropboxPathPrefix;
    QUrl m_kmlPublicURL;
};
