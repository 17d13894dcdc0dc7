#pragma once
// The page of the Google Earth export that asks for the name of the Dropbox folder (preset with
// the export's caption). OK looks the name up at the top of the user's Dropbox: a free name
// pushes the prepared export worker with that folder; an existing folder or file of that name is
// offered for replacement ("Replace" deletes it, then the name is looked up again). Failures are
// shown in alerts and the page stays for another name.

#include "earth/ZMDropboxClient.h"
#include "ui/ZMSheetViewController.h"

#include <QPointer>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class ZMImageKeyholeDropboxExportSheetViewController;

class ZMImageKeyholeDropboxNameSheetController : public ZMSheetViewController
{
    Q_OBJECT
public:
    explicit ZMImageKeyholeDropboxNameSheetController(QWidget *parent = nullptr);
    ~ZMImageKeyholeDropboxNameSheetController() override;

    QString kmlFolderName() const { return m_kmlFolderName; }
    void setKmlFolderName(const QString &name);
    ZMImageKeyholeDropboxExportSheetViewController *exportSheetViewController() const { return m_exportSheetViewController; }
    // Takes ownership until the worker is pushed.
    void setExportSheetViewController(ZMImageKeyholeDropboxExportSheetViewController *worker);
    bool dropboxBusy() const { return m_dropboxBusy; }
    ZMDropboxRequest *task() const { return m_task; }

    // The cloud path of a folder name: "/" and the name with "/" and ":" made "-".
    static QString folderPathForName(const QString &name);

    // Tests: runs the alerts (answers the button clicked; none for a closed alert).
    static void setAlertRunnerForTesting(std::function<QAbstractButton *(QMessageBox &)> runner);

public slots:
    void ok(QObject *sender = nullptr);

public:
    void createFolder(const QString &path);
    void proceed(const QString &path);
    void reportConflict(const QString &path);
    void reportCreationFailure(const QString &text);
    void reportDeletionFailure(const QString &text);

protected:
    void loadView() override;

private:
    void setDropboxBusy(bool busy);
    // Runs the request `make` makes with the linked account as the page's task, the page busy
    // meanwhile. Successes and route errors go to `answered`; a missing account, Dropbox asking to
    // wait too often and network failures go to `fail`; a cancelled request ends quietly.
    void runRequest(const std::function<ZMDropboxRequest *(ZMDropboxClient *)> &make,
                    std::function<void(const ZMDropboxRequest::Result &)> answered,
                    void (ZMImageKeyholeDropboxNameSheetController::*fail)(const QString &));
    QAbstractButton *runAlert(QMessageBox &box);

    QString m_kmlFolderName;
    QPointer<ZMImageKeyholeDropboxExportSheetViewController> m_exportSheetViewController;
    bool m_dropboxBusy = false;
    QPointer<ZMDropboxRequest> m_task;
    QPointer<QLineEdit> m_nameField;
    QPointer<QProgressBar> m_busyIndicator;
    QPointer<QPushButton> m_okButton;
};
