/*
 * Asks for the name of the cloud folder, makes sure nothing is in its place and then shows the
 * export worker. ok() turns the name into a path and createFolder() looks it up: a missing path
 * leads to proceed(), an existing one to reportConflict(), which can delete it and start the
 * lookup again. Both requests go through runRequest(), which keeps the running one in m_task and
 * the page's busy state in step with it. The worker has to be handed over with
 * setExportSheetViewController() before OK can lead anywhere.
 */
#include "earth/ZMImageKeyholeDropboxNameSheetController.h"

#include "earth/ZMDropboxClient.h"
#include "earth/ZMImageKeyholeDropboxExportSheetViewController.h"
#include "export/ZMExportSettingsSheetViewController.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"
#include "util/VKStringAdditions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One runner shared by all pages, returned by reference so that the setter can assign it. While it
// is empty, runAlert() shows the real dialog.
std::function<QAbstractButton *(QMessageBox &)> &alertRunner()
{
    static std::function<QAbstractButton *(QMessageBox &)> runner;
    return runner;
}

QString errorCode(const QString &tag) { return zm_localizedString("Error code: %@").replace(QLatin1String("%@"), tag); }

} // namespace

ZMImageKeyholeDropboxNameSheetController::ZMImageKeyholeDropboxNameSheetController(QWidget *parent)
    : ZMSheetViewController(parent)
{
    if (ZMAppServices *app = ZMAppServices::instance())
        app->setupDropboxClient();
}

ZMImageKeyholeDropboxNameSheetController::~ZMImageKeyholeDropboxNameSheetController()
{
    // The page is the one waiting for this answer, so the request is stopped with it.
    if (m_task)
        m_task->cancel();
    // A worker that was never shown is ours.
    if (m_exportSheetViewController && !m_exportSheetViewController->navigationSheetController())
        delete m_exportSheetViewController.data();
}

void ZMImageKeyholeDropboxNameSheetController::setAlertRunnerForTesting(std::function<QAbstractButton *(QMessageBox &)> runner)
{
    alertRunner() = std::move(runner);
}

void ZMImageKeyholeDropboxNameSheetController::setKmlFolderName(const QString &name)
{
    m_kmlFolderName = name;
    // Setting the text only when it differs leaves the cursor alone while the user types.
    if (m_nameField && m_nameField->text() != name)
        m_nameField->setText(name);
}

// Until the worker has been pushed, the destructor of this page deletes it.
void ZMImageKeyholeDropboxNameSheetController::setExportSheetViewController(ZMImageKeyholeDropboxExportSheetViewController *worker)
{
    m_exportSheetViewController = worker;
}

// The leading "/" puts the folder at the top of the Dropbox. The resulting path is handed from
// step to step, so editing the field during a request does not change which folder is checked,
// deleted or exported to.
QString ZMImageKeyholeDropboxNameSheetController::folderPathForName(const QString &name)
{
    return QLatin1Char('/') + vk_fileNameString(name);
}

void ZMImageKeyholeDropboxNameSheetController::setDropboxBusy(bool busy)
{
    // The flag is kept even before the widgets exist; loadView() reads it for the indicator.
    m_dropboxBusy = busy;
    if (m_busyIndicator)
        m_busyIndicator->setVisible(busy);
    if (m_okButton)
        m_okButton->setEnabled(!busy);
}

// Returns the button pressed, which callers compare by pointer with the ones they added.
QAbstractButton *ZMImageKeyholeDropboxNameSheetController::runAlert(QMessageBox &box)
{
    if (alertRunner())
        return alertRunner()(box);
    box.exec();
    return box.clickedButton();
}

void ZMImageKeyholeDropboxNameSheetController::ok(QObject *)
{
    if (m_nameField)
        m_kmlFolderName = m_nameField->text();
    // The busy flag alone is not enough: during a rate-limit wait it is already cleared while the
    // request is still active, and the last test keeps OK from starting a second one.
    if (m_kmlFolderName.isEmpty() || m_dropboxBusy || (m_task && m_task->isActive()))
        return;
    createFolder(folderPathForName(m_kmlFolderName));
}

// Sends one request built by make. Success and route errors go to answered, since a route error
// can be the answer hoped for; a missing account, a network error or a refused retry goes to fail
// as text for an alert.
void ZMImageKeyholeDropboxNameSheetController::runRequest(const std::function<ZMDropboxRequest *(ZMDropboxClient *)> &make,
                                                          std::function<void(const ZMDropboxRequest::Result &)> answered,
                                                          void (ZMImageKeyholeDropboxNameSheetController::*fail)(const QString &))
{
    ZMDropboxClient *client = ZMDropboxClient::shared() ? ZMDropboxClient::shared()->authorizedClient() : nullptr;
    // Reported before the page turns busy, so OK stays usable afterwards.
    if (!client) {
        (this->*fail)(ZMDropboxClient::tr("No Dropbox account is linked."));
        return;
    }
    setDropboxBusy(true);
    ZMDropboxRequest *request = make(client);
    m_task = request;
    // The answer can arrive after the page or the request has gone. The callers' answered
    // functions hold a plain this and rely on the check of self below.
    QPointer<ZMImageKeyholeDropboxNameSheetController> self(this);
    QPointer<ZMDropboxRequest> task(request);
    request->setResponseHandler([self, task, answered, fail](const ZMDropboxRequest::Result &result) {
        if (!self)
            return;
        // Cleared before the answer is handled, because handling it may start the next request, as
        // a deletion starts a new lookup. Clearing it afterwards would show the page as free while
        // that request runs.
        self->setDropboxBusy(false);
        switch (result.kind) {
        case ZMDropboxRequest::Result::Success:
        case ZMDropboxRequest::Result::RouteError:
            answered(result);
            break;
        // The request restarts itself after the given delay; if it is gone or refuses another
        // restart, the user gets the failure alert.
        case ZMDropboxRequest::Result::RateLimited:
            // Waited out with the page free (a new OK waits for the running request).
            if (!task || !task->scheduleRestart(result.retryAfter))
                (self->*fail)(ZMDropboxClient::tr("Dropbox asked to wait too many times."));
            break;
        // Ends quietly: no alert is shown and the page stays as it is.
        case ZMDropboxRequest::Result::Cancelled:
            break;
        case ZMDropboxRequest::Result::NetworkError:
            (self->*fail)(result.description);
            break;
        }
    });
    // Started last, when the handler is in place and m_task is set.
    request->start();
}

// Creates nothing yet: it only asks for the metadata of the path, and the worker makes the folder
// later.
void ZMImageKeyholeDropboxNameSheetController::createFolder(const QString &path)
{
    runRequest([path](ZMDropboxClient *client) { return client->metadata(path); },
               [this, path](const ZMDropboxRequest::Result &result) {
                   // Success means that something already has this path. Of the errors, "path"
                   // with "not_found" is the good case and goes on; "path" with "not_folder"
                   // counts as a conflict too. Anything else is shown as a code, the subtag for a
                   // "path" error and the tag otherwise.
                   if (result.kind == ZMDropboxRequest::Result::Success)
                       reportConflict(path);
                   else if (result.tag == QLatin1String("path") && result.subTag == QLatin1String("not_found"))
                       proceed(path);
                   else if (result.tag == QLatin1String("path")
                            && (result.subTag == QLatin1String("not_file") || result.subTag == QLatin1String("not_folder")))
                       reportConflict(path);
                   else
                       reportCreationFailure(errorCode(result.tag == QLatin1String("path") ? result.subTag : result.tag));
               },
               &ZMImageKeyholeDropboxNameSheetController::reportCreationFailure);
}

void ZMImageKeyholeDropboxNameSheetController::proceed(const QString &path)
{
    // Without a worker, a path or a navigation controller to push on, nothing happens.
    if (!m_exportSheetViewController || path.isEmpty() || !navigationSheetController())
        return;
    // Set before the push, because the worker builds its cloud paths from this prefix.
    m_exportSheetViewController->setDropboxPathPrefix(path);
    navigationSheetController()->pushSheetViewController(m_exportSheetViewController);
}

void ZMImageKeyholeDropboxNameSheetController::reportConflict(const QString &path)
{
    QMessageBox box(QMessageBox::Warning, zm_localizedString("A KML folder by that name already exists on Dropbox"),
                    zm_localizedString("A KML folder by that name already exists on Dropbox"), QMessageBox::NoButton, window());
    QPushButton *replace = box.addButton(zm_localizedString("Replace"), QMessageBox::DestructiveRole);
    QPushButton *cancelButton = box.addButton(zm_localizedString("Cancel"), QMessageBox::RejectRole);
    // Return and Escape both keep the folder; replacing it takes a click.
    replace->setAutoDefault(false);
    box.setDefaultButton(cancelButton);
    box.setEscapeButton(cancelButton);
    // Any result but the Replace button returns to the page with the name still in the field, so
    // another one can be tried.
    if (runAlert(box) != replace)
        return;
    // After the deletion the path is looked up again instead of being taken as free: normally that
    // gives "not_found" and leads to proceed(), but anything found there brings the question back.
    runRequest([path](ZMDropboxClient *client) { return client->deletePath(path); },
               [this, path](const ZMDropboxRequest::Result &result) {
                   if (result.kind == ZMDropboxRequest::Result::Success)
                       createFolder(path);
                   else
                       reportDeletionFailure(errorCode(result.tag));
               },
               &ZMImageKeyholeDropboxNameSheetController::reportDeletionFailure);
}

// Has the signature runRequest() expects of fail, so it receives account and network texts as well
// as the error codes of createFolder(). An empty text leaves out the second paragraph of the
// alert.
void ZMImageKeyholeDropboxNameSheetController::reportCreationFailure(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, zm_localizedString("Failed to create KML folder on Dropbox"),
                    zm_localizedString("Failed to create KML folder on Dropbox"), QMessageBox::Ok, window());
    if (!text.isEmpty())
        box.setInformativeText(text);
    runAlert(box);
}

// The counterpart for the deletion step; the existing folder name stays in the field for another
// attempt.
void ZMImageKeyholeDropboxNameSheetController::reportDeletionFailure(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, zm_localizedString("Failed to replace KML folder on Dropbox"),
                    zm_localizedString("Failed to replace KML folder on Dropbox"), QMessageBox::Ok, window());
    if (!text.isEmpty())
        box.setInformativeText(text);
    runAlert(box);
}

void ZMImageKeyholeDropboxNameSheetController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    auto *title = new QLabel(zm_localizedString("Export to Dropbox"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto *explanation = new QLabel(zm_localizedString("The photos and the KML file go into a new folder at the top of your Dropbox."), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(zm_localizedString("Folder name:"), this));
    // Starts with the stored name, so one set before the view was loaded appears here.
    m_nameField = new QLineEdit(m_kmlFolderName, this);
    m_nameField->setObjectName(QStringLiteral("kmlFolderNameField"));
    // Keeps the stored name current with each edit, so kmlFolderName readers need not ask the
    // field.
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString &text) { m_kmlFolderName = text; });
    row->addWidget(m_nameField, 1);
    layout->addLayout(row);
    m_busyIndicator = new QProgressBar(this);
    // A range of 0 to 0 makes the bar run without a percentage, as the length of a request is
    // unknown.
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setMaximumHeight(8);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setVisible(m_dropboxBusy);
    layout->addWidget(m_busyIndicator);
    // The OK button is kept so that setDropboxBusy() can disable it during a request.
    m_okButton = addSheetButtonRow(this, layout, [this](QObject *sender) { ok(sender); }, {}, 8);
    setMinimumWidth(460);
}
