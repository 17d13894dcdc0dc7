/*
 * Runs the camera import window: it follows the device browser, lists the cameras, opens a session
 * with the selected one and shows its files beside the choices of folder, project and options. A
 * device event updates m_cameras and the camera table; the table's selection drives m_openCamera,
 * whose file list is sorted on a serial queue and shown only if it is still current. The window is
 * built on first use, so handlers that can run earlier test its widgets for null. The folder and
 * project lists share their indexes with their pop-ups.
 */
#include "media/ZMImageCaptureWindowController.h"

#include "media/ZMCameraItemArrayController.h"
#include "media/ZMImageCaptureCGImageToNSImageTransformer.h"
#include "media/ZMImageCaptureItem.h"
#include "model/ZMDocument.h"
#include "platform/CameraDevice.h"
#include "platform/SameElements.h"
#include "platform/DeviceBrowser.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "ui/DialogFolders.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMErrorAlert.h"
#include "ui/ZMProjectWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Gives out the static slot by reference, so that creation, the destructor and the reset all write
// the same pointer.
ZMImageCaptureWindowController *&sharedInstance()
{
    static ZMImageCaptureWindowController *instance = nullptr;
    return instance;
}

// An empty function means that real dialogs are shown; presentAlert and presentError test it
// before they build one.
ZMImageCaptureWindowController::AlertPresenter &alertPresenter()
{
    static ZMImageCaptureWindowController::AlertPresenter presenter;
    return presenter;
}

// Marks the divider in the project list. updateDocuments compares display names with it and
// inserts a separator row in its place.
const QString SeparatorName = QStringLiteral("%:/ SEPARATOR");
constexpr int ShowWindowDelayMs = 200;

// A pop-up that says when it is about to open (the project list is rebuilt then).
class PopUpButton : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void()> willPopUp;
    void showPopup() override
    {
        // The callback comes before the base class opens the list, so entries it rebuilds are
        // already in the list that appears.
        if (willPopUp)
            willPopUp();
        QComboBox::showPopup();
    }
};

QString folderDisplayName(const QString &path)
{
    // dirName() is empty for the root, which is then shown as "/"; "/home/a/Pictures" gives
    // "Pictures".
    const QString name = QDir(path).dirName();
    return name.isEmpty() ? path : name;
}

bool isFolder(const QString &path)
{
    // QFileInfo follows symbolic links, so a link to an existing folder passes, while an empty
    // path, a plain file or a missing folder does not.
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isDir();
}

QVariantMap folderEntry(const QString &path)
{
    return {{QStringLiteral("displayName"), folderDisplayName(path)}, {QStringLiteral("path"), path}};
}

// With the home folder "/home/a", "~/Pictures" becomes "/home/a/Pictures", because mid(1) keeps
// the slash. Other forms such as "~b/x" come back unchanged.
QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// The two placeholders hold a string under "document" and the divider holds nothing; neither
// converts to a QObject, so the answer is null for them and the document for a project entry.
ZMDocument *documentOfEntry(const QVariantMap &entry)
{
    return qobject_cast<ZMDocument *>(entry.value(QStringLiteral("document")).value<QObject *>());
}

} // namespace

// ---- Instance --------------------------------------------------------------------------------

ZMImageCaptureWindowController *ZMImageCaptureWindowController::sharedImageCaptureWindowController()
{
    if (!sharedInstance())
        sharedInstance() = new ZMImageCaptureWindowController;
    return sharedInstance();
}

bool ZMImageCaptureWindowController::sharedImageCaptureWindowControllerExists() { return sharedInstance() != nullptr; }

void ZMImageCaptureWindowController::resetSharedForTesting()
{
    // Deleting null does nothing, so this may be called without an instance; the next request
    // builds a new controller.
    delete sharedInstance();
    sharedInstance() = nullptr;
}

void ZMImageCaptureWindowController::setAlertPresenterForTesting(AlertPresenter presenter) { alertPresenter() = std::move(presenter); }

ZMImageCaptureWindowController::ZMImageCaptureWindowController()
{
    ZMImageCaptureCGImageToNSImageTransformer::registerTransformer();
    // The strings "new" and "none" stand where project entries hold a document pointer, so
    // updateDocuments can find an earlier choice by comparing this one value.
    m_placeholderNewDocument = {{QStringLiteral("displayName"), tr("New Project")}, {QStringLiteral("document"), QStringLiteral("new")}};
    m_placeholderNoDocument = {{QStringLiteral("displayName"), tr("None")}, {QStringLiteral("document"), QStringLiteral("none")}};
    m_mediaFilesController = new ZMCameraItemArrayController(this);
    QPointer<ZMImageCaptureWindowController> self(this);
    // Browsing starts once the constructor has returned. If the window is loaded before the timer
    // fires, windowDidLoad starts the browser, and this later call finds it and returns.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->initDeviceBrowser();
    });
}

ZMImageCaptureWindowController::~ZMImageCaptureWindowController()
{
    if (sharedInstance() == this)
        sharedInstance() = nullptr;
    // The browser is a child of this object and is deleted only by the QObject destructor, after
    // this body; disconnecting now keeps its signals away from a controller that is half gone.
    if (m_deviceBrowser)
        m_deviceBrowser->disconnect(this);
    // The window has no parent, so it is deleted here along with its widgets. Both table models
    // are children of the controller and outlive the views that use them.
    delete m_window;
}

OperationQueue *ZMImageCaptureWindowController::imageCaptureLoadingQueue()
{
    static OperationQueue *queue = [] {
        auto *q = new OperationQueue;
        q->setName(QStringLiteral("com.varnok.Zemlograf.ImageCaptureLoad"));
        // With one operation at a time, a newer file list is not sorted alongside an older one.
        q->setMaxConcurrentOperationCount(1);
        return q;
    }();
    return queue;
}

// ---- Device browsing -------------------------------------------------------------------------

void ZMImageCaptureWindowController::initDeviceBrowser()
{
    if (m_deviceBrowser)
        return;
    m_mediaFiles.clear();
    m_cameras.clear();
    m_deviceBrowser = new DeviceBrowser(this);
    // The mask the browser starts with is widened, not replaced; deviceBrowserDidAddDevice later
    // filters by the camera bit.
    m_deviceBrowser->setBrowsedDeviceTypeMask(m_deviceBrowser->browsedDeviceTypeMask() | CameraDevice::TypeCamera | 0xFF00);
    connect(m_deviceBrowser, &DeviceBrowser::didAddDevice, this, &ZMImageCaptureWindowController::deviceBrowserDidAddDevice);
    connect(m_deviceBrowser, &DeviceBrowser::didRemoveDevice, this, &ZMImageCaptureWindowController::deviceBrowserDidRemoveDevice);
    // Started last, when both signals are connected, so a device reported during start() is
    // received too.
    m_deviceBrowser->start();
}

QList<CameraDevice *> ZMImageCaptureWindowController::cameras() const
{
    // A device that was destroyed leaves a null entry in m_cameras, which is skipped here. Table
    // rows and the argument of ejectCameraAtRow are therefore indexes into this list and not into
    // m_cameras.
    QList<CameraDevice *> cameras;
    for (const QPointer<CameraDevice> &camera : m_cameras)
        if (camera)
            cameras << camera.data();
    return cameras;
}

void ZMImageCaptureWindowController::deviceBrowserDidAddDevice(CameraDevice *device, bool moreComing)
{
    if (!(device->type() & CameraDevice::TypeCamera))
        return;
    connect(device, &CameraDevice::didRemoveDevice, this, &ZMImageCaptureWindowController::didRemoveDevice);
    connect(device, &CameraDevice::didReceiveThumbnail, this, [](CameraItem *item, const QImage &thumbnail, const Error &) {
        zm_loadLazyThumbnail(item, thumbnail);
    });
    // The raw `device` in these handlers is their own sender, so it exists while they run. The
    // comparison with selectedCamera() ignores news from cameras that are not shown.
    connect(device, &CameraDevice::mediaFilesChanged, this, [this, device] {
        if (device == selectedCamera())
            selectedCameraMediaFilesChanged();
    });
    connect(device, &CameraDevice::capabilitiesChanged, this, [this, device] {
        if (device == selectedCamera() && m_canDeleteOneFileCheckBox)
            m_canDeleteOneFileCheckBox->setVisible(device->canDeleteOneFile());
        // The eject button depends on canEject(), so the rows are rebuilt when the capabilities
        // change.
        refreshCamerasTable();
    });
    connect(device, &CameraDevice::sessionError, this, [this, device](const Error &error) {
        if (device == selectedCamera())
            presentError(error);
    });
    // Added before the next two calls, as both work from this list: one makes the row, the other
    // may select it.
    m_cameras << device;
    refreshCamerasTable();
    camerasListChanged();

    if (m_window && m_window->isVisible())
        return;
    // While more devices are announced, the preference and the preferred device are not looked at.
    // When three cards arrive together, only the last one, with moreComing false, is tested for
    // them; a device set to launch this application opens the window in either case.
    bool show = false;
    if (!moreComing)
        show = UserDefaults::standard()->boolForKey(AutoShowCameraWindowKey) || device == m_deviceBrowser->preferredDevice();
    if (!show)
        show = device->autolaunchApplicationPath() == QCoreApplication::applicationFilePath();
    if (show) {
        QPointer<ZMImageCaptureWindowController> self(this);
        QTimer::singleShot(ShowWindowDelayMs, this, [self] {
            if (self)
                self->showWindow(nullptr);
        });
    }
}

void ZMImageCaptureWindowController::deviceBrowserDidRemoveDevice(CameraDevice *device, bool)
{
    // If didRemoveDevice has already handled this device, disconnecting and removing it again
    // changes nothing.
    device->disconnect(this);
    m_cameras.removeAll(device);
    refreshCamerasTable();
}

void ZMImageCaptureWindowController::didRemoveDevice(CameraDevice *device)
{
    if (m_downloadRequest && m_downloadRequest->device == device) {
        Alert alert;
        alert.message = tr("The camera “%1” disconnected while importing").arg(device->name());
        // The text is put together while the request still exists, so before cancelDownload().
        // With 12 files and 9 completed it says that 3 items were not imported; with none
        // remaining the informative text stays empty.
        const int remaining = int(m_downloadRequest->files.size()) - m_downloadRequest->completedFileCount;
        if (remaining > 0)
            alert.informativeText = remaining == 1 ? tr("1 item was not imported.") : tr("%1 items were not imported.").arg(remaining);
        alert.buttons = {tr("OK")};
        alert.sheet = true;
        cancelDownload();
        presentAlert(alert, [](int) {});
    }
    device->disconnect(this);
    m_cameras.removeAll(device);
    // The camera is dropped without requestCloseSession(), which cameraSelectionChanged sends when
    // just the selection moves. The list is emptied so that no rows of the lost device stay on
    // screen.
    if (device == m_openCamera) {
        m_openCamera = nullptr;
        setMediaFiles({});
    }
    refreshCamerasTable();
}

// ---- Window ----------------------------------------------------------------------------------

QWidget *ZMImageCaptureWindowController::window()
{
    // buildWindow sets m_window before windowDidLoad runs, so a call to window() made during
    // loading returns the same window and does not build a second one.
    if (!m_window) {
        buildWindow();
        windowDidLoad();
    }
    return m_window;
}

void ZMImageCaptureWindowController::showWindow(QObject *)
{
    QWidget *w = window();
    // Without hot-plug events cameras are looked for now.
    if (m_deviceBrowser)
        m_deviceBrowser->rescan();
    w->show();
    w->raise();
    w->activateWindow();
}

// Only creates and connects the widgets. Stored options, folders, projects and the first sort
// order are filled in by windowDidLoad, which relies on the members set here.
void ZMImageCaptureWindowController::buildWindow()
{
    auto *w = new QWidget(nullptr, Qt::Window);
    m_window = w;
    w->setObjectName(QStringLiteral("ZMImageCaptureWindowController"));
    w->setWindowTitle(tr("Import from Camera"));
    w->resize(860, 540);

    auto *layout = new QVBoxLayout(w);
    m_splitView = new QSplitter(Qt::Horizontal, w);
    m_splitView->setObjectName(QStringLiteral("splitView"));
    layout->addWidget(m_splitView, 1);

    m_camerasModel = new QStandardItemModel(0, 2, this);
    m_camerasModel->setHorizontalHeaderLabels({tr("Devices"), QString()});
    m_camerasTableView = new QTableView(m_splitView);
    m_camerasTableView->setObjectName(QStringLiteral("camerasTableView"));
    m_camerasTableView->setModel(m_camerasModel);
    m_camerasTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_camerasTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_camerasTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_camerasTableView->verticalHeader()->hide();
    m_camerasTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_camerasTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_camerasTableView->setShowGrid(false);
    m_camerasTableView->setMinimumWidth(180);
    // Fires for clicks and for selectRow() alike. refreshCamerasTable blocks the signals of this
    // selection model while it rebuilds the rows, so a rebuild does not count as a change of
    // camera.
    connect(m_camerasTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        cameraSelectionChanged();
        updateDownloadButtons();
    });

    auto *content = new QWidget(m_splitView);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_cameraContentTableView = new QTableView(content);
    m_cameraContentTableView->setObjectName(QStringLiteral("cameraContentTableView"));
    m_cameraContentTableView->setModel(m_mediaFilesController);
    m_cameraContentTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_cameraContentTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_cameraContentTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_cameraContentTableView->verticalHeader()->hide();
    m_cameraContentTableView->verticalHeader()->setDefaultSectionSize(40);
    m_cameraContentTableView->setIconSize(QSize(48, 36));
    m_cameraContentTableView->horizontalHeader()->setSectionResizeMode(ZMCameraItemArrayController::NameColumn, QHeaderView::Stretch);
    m_cameraContentTableView->horizontalHeader()->setSectionResizeMode(ZMCameraItemArrayController::DateColumn, QHeaderView::ResizeToContents);
    m_cameraContentTableView->horizontalHeader()->setSectionResizeMode(ZMCameraItemArrayController::ExtensionColumn, QHeaderView::ResizeToContents);
    m_cameraContentTableView->horizontalHeader()->setSectionsClickable(true);
    m_cameraContentTableView->horizontalHeader()->setSortIndicatorShown(true);
    m_cameraContentTableView->setShowGrid(false);
    // The header is wired by hand because the order must reach three places: the controller sorts
    // by it, m_mediaSortDescriptors hands it to later background updates, and m_mediaFiles takes
    // the new arrangement, so that updateMediaFiles compares its next result with what is shown.
    connect(m_cameraContentTableView->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        const QString key = ZMCameraItemArrayController::sortKeyForColumn(column);
        // A column without a sort key leaves the order as it is.
        if (key.isEmpty())
            return;
        m_mediaSortDescriptors = {{key, order == Qt::AscendingOrder}};
        m_mediaFilesController->setSortDescriptors(m_mediaSortDescriptors);
        m_mediaFiles = m_mediaFilesController->arrangedObjects();
    });
    connect(m_cameraContentTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        QPointer<ZMImageCaptureWindowController> self(this);
        // Posted, so the buttons are set by the selection as it stands when the current event has
        // been handled.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->updateDownloadButtons();
        });
    });
    contentLayout->addWidget(m_cameraContentTableView, 1);
    m_emptyLabel = new QLabel(tr("Connect a camera, a phone or a memory card with photos."), content);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setEnabled(false);
    contentLayout->addWidget(m_emptyLabel);
    // Adding a widget that the splitter already holds moves it to the end; in this order the
    // cameras come first and the files second, which makes index 1 below the file side.
    m_splitView->addWidget(m_camerasTableView);
    m_splitView->addWidget(content);
    m_splitView->setStretchFactor(1, 1);
    m_splitView->setSizes({200, 660});

    // Options and buttons.
    auto *options = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(tr("Download to:"), w));
    m_foldersPopUpButton = new QComboBox(w);
    m_foldersPopUpButton->setObjectName(QStringLiteral("foldersPopUpButton"));
    m_foldersPopUpButton->setMinimumWidth(180);
    folderRow->addWidget(m_foldersPopUpButton, 1);
    auto *otherFolder = new QPushButton(tr("Other…"), w);
    otherFolder->setObjectName(QStringLiteral("otherFolderButton"));
    connect(otherFolder, &QPushButton::clicked, this, [this] { selectOtherFolder(nullptr); });
    folderRow->addWidget(otherFolder);
    left->addLayout(folderRow);
    auto *documentRow = new QHBoxLayout;
    documentRow->addWidget(new QLabel(tr("Import into:"), w));
    auto *documents = new PopUpButton(w);
    // Rebuilt at each opening, so the list shows the names the projects have at that moment.
    documents->willPopUp = [this] { updateDocuments(); };
    m_documentsPopUpButton = documents;
    m_documentsPopUpButton->setObjectName(QStringLiteral("documentsPopUpButton"));
    documentRow->addWidget(m_documentsPopUpButton, 1);
    left->addLayout(documentRow);
    options->addLayout(left, 1);

    auto *checks = new QVBoxLayout;
    m_createSubfoldersCheckBox = new QCheckBox(tr("Create subfolders by date"), w);
    m_createSubfoldersCheckBox->setObjectName(QStringLiteral("createSubfoldersCheckBox"));
    // toggled also fires for setChecked(), so the member follows both clicks and code. The
    // autolaunch box below uses clicked instead: updateShouldOpenZemlograf sets it from the
    // camera's state, and that must not be written back to the camera.
    connect(m_createSubfoldersCheckBox, &QCheckBox::toggled, this, [this](bool on) { m_createSubfolders = on; });
    m_canDeleteOneFileCheckBox = new QCheckBox(tr("Delete after download"), w);
    m_canDeleteOneFileCheckBox->setObjectName(QStringLiteral("canDeleteOneFileCheckBox"));
    connect(m_canDeleteOneFileCheckBox, &QCheckBox::toggled, this, [this](bool on) { m_deleteAfterDownload = on; });
    m_openZemlografCheckBox = new QCheckBox(tr("Open %1 when a camera or card is connected").arg(QCoreApplication::applicationName()), w);
    m_openZemlografCheckBox->setObjectName(QStringLiteral("openZemlografCheckBox"));
    connect(m_openZemlografCheckBox, &QCheckBox::clicked, this, [this] { toggleAutolaunch(m_openZemlografCheckBox); });
    checks->addWidget(m_createSubfoldersCheckBox);
    checks->addWidget(m_canDeleteOneFileCheckBox);
    checks->addWidget(m_openZemlografCheckBox);
    options->addLayout(checks);
    layout->addLayout(options);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_downloadSelectionButton = new QPushButton(tr("Download Selected"), w);
    m_downloadSelectionButton->setObjectName(QStringLiteral("downloadSelectionButton"));
    connect(m_downloadSelectionButton, &QPushButton::clicked, this, [this] { downloadSelection(nullptr); });
    m_downloadAllButton = new QPushButton(tr("Download All"), w);
    m_downloadAllButton->setObjectName(QStringLiteral("downloadAllButton"));
    m_downloadAllButton->setDefault(true);
    connect(m_downloadAllButton, &QPushButton::clicked, this, [this] { downloadAll(nullptr); });
    buttons->addWidget(m_downloadSelectionButton);
    buttons->addWidget(m_downloadAllButton);
    layout->addLayout(buttons);
}

void ZMImageCaptureWindowController::windowDidLoad()
{
    initDeviceBrowser();
    UserDefaults *defaults = UserDefaults::standard();
    m_createSubfolders = defaults->boolForKey(CreateSubfoldersKey);
    m_deleteAfterDownload = defaults->boolForKey(DeleteAfterDownloadKey);
    m_createSubfoldersCheckBox->setChecked(m_createSubfolders);
    m_canDeleteOneFileCheckBox->setChecked(m_deleteAfterDownload);

    // Folders: the stored ones that exist, else ~/Pictures.
    const QString selectedPath = defaults->stringForKey(SelectedFolderKey);
    QList<QVariantMap> entries;
    int selected = -1;
    // With the home folder "/home/a", the stored paths "~/Pictures", "/gone" and
    // "/home/a/Pictures" give one entry if "/gone" does not exist: the third equals the first once
    // that is expanded. The index of the selected folder is taken before its entry is appended,
    // when size() is the place it will get.
    for (const QVariant &value : defaults->arrayForKey(FoldersKey)) {
        const QString path = expandTilde(value.toString());
        if (!isFolder(path) || std::any_of(entries.begin(), entries.end(), [&](const QVariantMap &e) { return e.value("path") == path; }))
            continue;
        if (selected < 0 && !selectedPath.isEmpty() && path == expandTilde(selectedPath))
            selected = int(entries.size());
        entries << folderEntry(path);
    }
    // The fallback guarantees at least one entry, so index 0 is valid for setFolderList whatever
    // was stored.
    if (entries.isEmpty()) {
        const QString pictures = QDir::homePath() + QStringLiteral("/Pictures");
        defaults->setValue(FoldersKey, QVariantList{pictures});
        entries << folderEntry(pictures);
        selected = 0;
    }
    if (selected < 0)
        selected = 0;
    setFolderList(entries, selected);
    // activated answers the user's choice and not setCurrentIndex(), so changing the index in here
    // does not call this again. With 3 folders the separator is row 3 and "Other…" row 4, both
    // outside m_folders.
    connect(m_foldersPopUpButton, &QComboBox::activated, this, [this](int index) {
        if (index >= m_folders.size()) {
            // "Other…": back to the folder that was chosen, then the panel.
            m_foldersPopUpButton->setCurrentIndex(int(m_folders.isEmpty() ? -1 : 0));
            selectOtherFolder(nullptr);
        }
        updateDownloadButtons();
    });

    if (ZMAppServices *app = ZMAppServices::instance()) {
        connect(app, &ZMAppServices::documentAdded, this, [this] { updateDocuments(); });
        connect(app, &ZMAppServices::documentRemoved, this, [this] {
            QPointer<ZMImageCaptureWindowController> self(this);
            // Posted, so documents() is read after the handlers of the removal signal have run and
            // not between them.
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->updateDocuments();
            });
        });
    }
    updateDocuments();

    // Cameras may have been found before the window existed, when refreshCamerasTable had no model
    // to fill, so their rows are made now. Selecting the first row opens that camera through the
    // selection handler.
    refreshCamerasTable();
    if (!m_cameras.isEmpty())
        m_camerasTableView->selectRow(0);

    m_mediaSortDescriptors = {{QStringLiteral("creationDate"), false}};
    m_mediaFilesController->setSortDescriptors(m_mediaSortDescriptors);
    {
        // The sort descriptors already hold this order; with the header's signals blocked, showing
        // the arrow does not set them again.
        const QSignalBlocker blocker(m_cameraContentTableView->horizontalHeader());
        m_cameraContentTableView->horizontalHeader()->setSortIndicator(ZMCameraItemArrayController::DateColumn, Qt::DescendingOrder);
    }

    // If selecting the row has already opened the camera, this leaves the session alone and only
    // brings the delete and autolaunch boxes up to date. Without a camera it does the same, hiding
    // the one and disabling the other.
    cameraSelectionChanged();
    camerasListChanged();
    updateDownloadButtons();
}

void ZMImageCaptureWindowController::refreshCamerasTable()
{
    if (!m_camerasModel)
        return;
    // Dropping the rows clears the selection, so the selected camera is read first and its row is
    // looked for again while the new rows are made.
    CameraDevice *selected = selectedCamera();
    // Unblocked, clearing and reselecting the rows would look like two changes of camera, and the
    // session would be closed and opened again.
    const QSignalBlocker blocker(m_camerasTableView->selectionModel());
    m_camerasModel->setRowCount(0);
    int selectedRow = -1;
    const QList<CameraDevice *> devices = cameras();
    for (int row = 0; row < devices.size(); ++row) {
        auto *name = new QStandardItem(devices[row]->name());
        name->setIcon(QIcon::fromTheme(QStringLiteral("camera-photo")));
        m_camerasModel->appendRow({name, new QStandardItem});
        if (devices[row]->canEject()) {
            auto *eject = new QToolButton;
            eject->setObjectName(QStringLiteral("ejectButton"));
            eject->setIcon(QIcon::fromTheme(QStringLiteral("media-eject")));
            eject->setText(tr("Eject"));
            eject->setToolTip(tr("Eject “%1”").arg(devices[row]->name()));
            eject->setAutoRaise(true);
            // The row of a device can change after the button is made, so the button keeps a
            // guarded pointer and looks up the row when it is clicked.
            connect(eject, &QToolButton::clicked, this, [this, device = QPointer<CameraDevice>(devices[row])] {
                const int index = int(cameras().indexOf(device.data()));
                if (device)
                    ejectCameraAtRow(index);
            });
            m_camerasTableView->setIndexWidget(m_camerasModel->index(row, 1), eject);
        }
        if (devices[row] == selected)
            selectedRow = row;
    }
    if (selectedRow >= 0)
        m_camerasTableView->selectRow(selectedRow);
    if (m_emptyLabel)
        m_emptyLabel->setVisible(devices.isEmpty());
    if (selected && selectedRow < 0) {
        QPointer<ZMImageCaptureWindowController> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->cameraSelectionChanged();
        });
    }
}

CameraDevice *ZMImageCaptureWindowController::openCamera() const { return m_openCamera; }

CameraDevice *ZMImageCaptureWindowController::selectedCamera() const
{
    if (!m_camerasTableView)
        return nullptr;
    // The table allows one selected row, which is an index into cameras(). A row beyond the
    // present list gives null instead of a read past its end.
    const QModelIndexList rows = m_camerasTableView->selectionModel()->selectedRows();
    const QList<CameraDevice *> devices = cameras();
    if (rows.isEmpty() || rows.first().row() >= devices.size())
        return nullptr;
    return devices[rows.first().row()];
}

void ZMImageCaptureWindowController::selectCamera(CameraDevice *camera)
{
    window();
    // A camera that is not listed, null included, gives -1 and clears the selection. Either way
    // the selection handler does the switching.
    const int row = int(cameras().indexOf(camera));
    if (row >= 0)
        m_camerasTableView->selectRow(row);
    else
        m_camerasTableView->clearSelection();
}

// Moves the session from the camera that was open to the selected one. It is also called when the
// camera is the same; then only the option boxes are refreshed.
void ZMImageCaptureWindowController::cameraSelectionChanged()
{
    CameraDevice *camera = selectedCamera();
    if (camera != m_openCamera) {
        if (m_openCamera) {
            if (m_downloadRequest && m_downloadRequest->device == m_openCamera)
                qWarning().noquote() << "WARN: Camera selection changed while download is in progress";
            m_openCamera->requestCloseSession();
        }
        m_openCamera = nullptr;
        // Without forgetting the last list, two cameras with equal lists, such as two empty ones,
        // would look unchanged to updateMediaFiles and the second would not be processed.
        m_previousMediaFiles.clear();
        m_hasPreviousMediaFiles = false;
        setMediaFiles({});
        if (camera) {
            QPointer<CameraDevice> target(camera);
            // The camera may be gone when the timer fires, hence the guarded pointer.
            QTimer::singleShot(0, this, [target] {
                if (target)
                    target->requestOpenSession();
            });
            // Set at once, not when the session opens, so that file updates arriving in the
            // meantime are taken from the new camera.
            m_openCamera = camera;
            // With a session already open there may be no further change signal to wait for, so
            // the files are read now.
            if (camera->hasOpenSession())
                selectedCameraMediaFilesChanged();
        }
    }
    if (m_canDeleteOneFileCheckBox)
        m_canDeleteOneFileCheckBox->setVisible(camera && camera->canDeleteOneFile());
    updateShouldOpenZemlograf();
}

void ZMImageCaptureWindowController::camerasListChanged()
{
    // Before the window is built there is nothing to select, and during a download the selection
    // is left alone.
    if (!m_camerasTableView || m_downloadRequest)
        return;
    const bool mediaSelected = m_cameraContentTableView->selectionModel()->hasSelection();
    const bool cameraSelected = m_camerasTableView->selectionModel()->hasSelection();
    // Selects the first camera only if neither table has a selection, so a newly connected camera
    // opens by itself but does not take the place of one in use.
    if (!mediaSelected && !cameraSelected && !m_cameras.isEmpty())
        m_camerasTableView->selectRow(0);
}

void ZMImageCaptureWindowController::selectedCameraMediaFilesChanged()
{
    QPointer<ZMImageCaptureWindowController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // An empty list is filled straight away. Once files are shown, updates go through
        // scheduleUpdateMediaFiles, where further calls add nothing while one update is waiting.
        if (self->m_mediaFiles.isEmpty())
            self->updateMediaFiles();
        else
            self->scheduleUpdateMediaFiles();
    });
}

// ---- Media list ------------------------------------------------------------------------------

CameraItem *ZMImageCaptureWindowController::mediaFileAtRow(int row) const { return m_mediaFilesController->objectAtRow(row); }

// Shown [b, a, x] and device files [a, b, c] merge to [b, a, c]: x has left the device and c is
// new. Items are compared by address and not read, which lets this run on the loading queue.
QList<CameraItem *> ZMImageCaptureWindowController::mergedMediaFiles(const QList<CameraItem *> &shown, const QList<CameraItem *> &deviceFiles,
                                                                     const ZMCameraItemArrayController::SortKeyTable &keys,
                                                                     const SortDescriptors &sortDescriptors)
{
    const QSet<CameraItem *> present(deviceFiles.begin(), deviceFiles.end());
    QList<CameraItem *> merged;
    merged.reserve(deviceFiles.size());
    QSet<CameraItem *> kept;
    kept.reserve(shown.size());
    for (CameraItem *item : shown)
        if (present.contains(item)) {
            merged << item;
            kept.insert(item);
        }
    for (CameraItem *item : deviceFiles)
        if (!kept.contains(item))
            merged << item;
    // The sort is stable, so items with equal keys keep the order in which they are shown and new
    // ones follow them. Each merged item comes from deviceFiles, so a key table built from that
    // list covers them all.
    return ZMCameraItemArrayController::arranged(merged, keys, sortDescriptors);
}

void ZMImageCaptureWindowController::scheduleUpdateMediaFiles()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QPointer<ZMImageCaptureWindowController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Cleared before the update, so a change reported while it runs schedules another one.
        self->m_updateScheduled = false;
        self->updateMediaFiles();
    });
}

void ZMImageCaptureWindowController::updateMediaFiles()
{
    QPointer<CameraDevice> camera = m_openCamera;
    const QList<CameraItem *> files = camera ? camera->mediaFiles() : QList<CameraItem *>();
    // The flag tells "no list yet" from an empty list: the first list of a camera goes through
    // even if it is empty, and a later one that matches the last is not sorted again.
    if (m_hasPreviousMediaFiles && sameElements(files, m_previousMediaFiles))
        return;
    m_previousMediaFiles = files;
    m_hasPreviousMediaFiles = true;
    // Copies, so the operation does not touch the controller's members from the queue's thread.
    const QList<CameraItem *> shown = m_mediaFiles;
    const SortDescriptors sort = m_mediaSortDescriptors;
    // The queue sorts copies of the items' keys: it never reads an item, which the device may
    // drop meanwhile (the result is then dropped too).
    QPointer<ZMImageCaptureWindowController> self(this);
    // Shared by the operation that fills it and the completion that reads it afterwards; each
    // holds a reference, so it lives as long as either needs it.
    auto result = std::make_shared<QList<CameraItem *>>();
    const ZMCameraItemArrayController::SortKeyTable keys = ZMCameraItemArrayController::sortKeysOf(files);
    auto operation = Operation::blockOperation([shown, files, keys, sort, result] { *result = mergedMediaFiles(shown, files, keys, sort); });
    operation->setCompletionBlock([self, camera, result, files] {
        // The completion may run off the main thread, so it only posts this check to the
        // application object; the controller and the camera are looked at there.
        QMetaObject::invokeMethod(
            qApp,
            [self, camera, result, files] {
                // The result counts only if the same camera is open and its list is exactly the
                // one that was sorted. If [a, b] was sorted and the camera now holds [a], the
                // result is dropped before its pointers are used.
                if (!self || !camera || self->m_openCamera != camera || camera->mediaFiles() != files)
                    return;
                // An equal arrangement is not set again, which spares the table and the receivers
                // of mediaFilesChanged an update.
                if (*result != self->m_mediaFiles)
                    self->setMediaFiles(*result);
            },
            Qt::QueuedConnection);
    });
    imageCaptureLoadingQueue()->addOperation(operation);
}

void ZMImageCaptureWindowController::setMediaFiles(const QList<CameraItem *> &files)
{
    // The member and the controller are given the new list before the signal goes out, so a
    // receiver that asks for the files does not get the old ones.
    m_mediaFiles = files;
    m_mediaFilesController->setContent(files);
    emit mediaFilesChanged();
    updateDownloadButtons();
}

// ---- Folders ---------------------------------------------------------------------------------

void ZMImageCaptureWindowController::setFolderList(const QList<QVariantMap> &folders, int selected)
{
    m_folders = folders;
    if (!m_foldersPopUpButton)
        return;
    const QSignalBlocker blocker(m_foldersPopUpButton);
    m_foldersPopUpButton->clear();
    for (const QVariantMap &entry : folders)
        m_foldersPopUpButton->addItem(QIcon::fromTheme(QStringLiteral("folder")), entry.value("displayName").toString(), entry.value("path"));
    m_foldersPopUpButton->insertSeparator(int(folders.size()));
    m_foldersPopUpButton->addItem(tr("Other…"));
    m_foldersPopUpButton->setCurrentIndex(selected);
    updateDownloadButtons();
}

QString ZMImageCaptureWindowController::selectedFolderPath() const
{
    if (!m_foldersPopUpButton)
        return {};
    const int index = m_foldersPopUpButton->currentIndex();
    // The separator and "Other…" lie past m_folders and give an empty path, as does no selection;
    // updateDownloadButtons takes that as having no folder.
    return index >= 0 && index < m_folders.size() ? m_folders[index].value("path").toString() : QString();
}

void ZMImageCaptureWindowController::selectFolderPath(const QString &path)
{
    for (int i = 0; i < m_folders.size(); ++i)
        if (m_folders[i].value("path") == path) {
            m_foldersPopUpButton->setCurrentIndex(i);
            // setCurrentIndex() does not send activated, so the buttons are updated here. A path
            // that is not listed changes nothing.
            updateDownloadButtons();
            return;
        }
}

// Puts an existing folder at the front of the list and selects it; a path that is not a folder is
// taken out of the list instead.
void ZMImageCaptureWindowController::addFolder(const QString &path)
{
    window();
    const int previous = m_foldersPopUpButton->currentIndex();
    const QString previousPath = selectedFolderPath();
    QList<QVariantMap> entries = m_folders;
    // Removed in both cases, so a folder that is already listed moves to the front and does not
    // appear twice.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const QVariantMap &e) { return e.value("path") == path; }), entries.end());
    if (!isFolder(path)) {
        int selected = -1;
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].value("path") == previousPath)
                selected = i;
        // The selection is found again by path, because a removal shifts the rows: in [A, B, C]
        // with C selected, removing A puts C at index 1. If C itself is removed, its old index 2
        // is limited to the last entry, which selects B; an empty list gives -1.
        setFolderList(entries, selected >= 0 ? selected : std::min(previous, int(entries.size()) - 1));
        return;
    }
    entries.prepend(folderEntry(path));
    setFolderList(entries, 0);
    QVariantList stored = UserDefaults::standard()->arrayForKey(FoldersKey);
    stored.prepend(path);
    // The list is cut from the front, so entries at its end fall off. Repeated paths in it are
    // skipped when windowDidLoad reads it.
    UserDefaults::standard()->setValue(FoldersKey, stored.mid(0, MaximumFolders));
}

void ZMImageCaptureWindowController::selectOtherFolder(QObject *)
{
    const QString current = selectedFolderPath();
    auto *panel = new QFileDialog(window(), tr("Choose a Download Folder"),
                                  QFileInfo(current).isDir() ? current : DialogFolders::defaultFolder());
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, tr("Choose"));
    panel->setWindowModality(Qt::WindowModal);
    // open() returns at once; the choice arrives through fileSelected, and the panel deletes
    // itself when it closes.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &path) {
        // The canonical path resolves links and "..", so a folder reached in two ways gets one
        // entry. It is empty for a path that does not exist; the cleaned path is passed then, and
        // addFolder treats it as a folder to remove.
        if (!path.isEmpty())
            addFolder(QFileInfo(path).canonicalFilePath().isEmpty() ? QDir::cleanPath(path) : QFileInfo(path).canonicalFilePath());
    });
    panel->open();
}

// ---- Projects --------------------------------------------------------------------------------

void ZMImageCaptureWindowController::updateDocuments()
{
    // The flag stops a second run from starting while the entries and the pop-up are being
    // replaced.
    if (!m_documentsPopUpButton || m_updatingDocuments)
        return;
    m_updatingDocuments = true;
    // Read before the entries are replaced, since the pop-up's index refers to the old list.
    const QVariantMap previous = selectedDocumentEntry();
    // The placeholders keep the places 0 and 1, on which the preference cases below rely. With two
    // open projects the rows are 0 new, 1 none, 2 divider, 3 and 4 the projects.
    QList<QVariantMap> entries{m_placeholderNewDocument, m_placeholderNoDocument};
    ZMAppServices *app = ZMAppServices::instance();
    const QList<ZMDocument *> documents = app ? app->documents() : QList<ZMDocument *>();
    if (!documents.isEmpty())
        entries << QVariantMap{{QStringLiteral("displayName"), SeparatorName}};
    for (ZMDocument *document : documents)
        entries << QVariantMap{{QStringLiteral("displayName"), app->displayName(document)},
                               {QStringLiteral("document"), QVariant::fromValue<QObject *>(document)}};

    int selected = -1;
    // The earlier choice is found by its "document" value and not by name or row, so a project
    // stays selected after it is renamed or moves in the list. One that has been closed is not
    // found and falls to the preference.
    if (!previous.isEmpty())
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].value("displayName") != SeparatorName && entries[i].value("document") == previous.value("document"))
                selected = i;
    if (selected < 0) {
        // Preference 0 takes a new project, 1 none, and 2 the project of the active window, but
        // the last only if nothing was chosen before: when the chosen project closes, preference 2
        // ends at index 0. So does a value or a window that leads to no entry.
        const int preference = UserDefaults::standard()->integerForKey(DocumentPreferenceKey);
        if (preference == 2 && previous.isEmpty()) {
            ZMProjectWindow *active = app ? app->activeProjectWindow() : nullptr;
            if (ZMDocument *document = active ? active->document() : nullptr)
                for (int i = 0; i < entries.size(); ++i)
                    if (documentOfEntry(entries[i]) == document)
                        selected = i;
        } else if (preference == 1) {
            selected = 1;
        } else if (preference == 0) {
            selected = 0;
        }
        if (selected < 0)
            selected = 0;
    }

    // The pop-up is filled from this same list, and the divider takes a row too, so an index means
    // the same entry in both.
    m_documentEntries = entries;
    const QSignalBlocker blocker(m_documentsPopUpButton);
    m_documentsPopUpButton->clear();
    for (const QVariantMap &entry : entries) {
        if (entry.value("displayName") == SeparatorName)
            m_documentsPopUpButton->insertSeparator(m_documentsPopUpButton->count());
        else
            m_documentsPopUpButton->addItem(entry.value("displayName").toString());
    }
    m_documentsPopUpButton->setCurrentIndex(selected);
    m_updatingDocuments = false;
}

QVariantMap ZMImageCaptureWindowController::selectedDocumentEntry() const
{
    if (!m_documentsPopUpButton)
        return {};
    const int index = m_documentsPopUpButton->currentIndex();
    // An index outside the list gives an empty map, which updateDocuments reads as no choice made
    // yet.
    return index >= 0 && index < m_documentEntries.size() ? m_documentEntries[index] : QVariantMap();
}

void ZMImageCaptureWindowController::selectDocumentEntry(int index)
{
    window();
    m_documentsPopUpButton->setCurrentIndex(index);
}

// ---- Options ---------------------------------------------------------------------------------

void ZMImageCaptureWindowController::setCreateSubfolders(bool on)
{
    // Loading the window reads the stored options and would overwrite a value set earlier, so it
    // has to come first.
    window();
    m_createSubfoldersCheckBox->setChecked(on);
    m_createSubfolders = on;
}

void ZMImageCaptureWindowController::setDeleteAfterDownload(bool on)
{
    // As with the subfolders option, the window must be loaded before the value is set. The box
    // may be hidden for a camera that cannot delete single files; the option keeps its value all
    // the same.
    window();
    m_canDeleteOneFileCheckBox->setChecked(on);
    m_deleteAfterDownload = on;
}

void ZMImageCaptureWindowController::updateDownloadButtons()
{
    // setMediaFiles can come here before the window is built, when there are no buttons to set.
    if (!m_cameraContentTableView)
        return;
    const bool hasFolder = !selectedFolderPath().isEmpty();
    // Both buttons need a folder. Beyond that, one needs files in the table and the other a
    // selection.
    m_canDownloadAll = hasFolder && !m_mediaFilesController->arrangedObjects().isEmpty();
    m_canDownloadSelection = hasFolder && m_cameraContentTableView->selectionModel()->hasSelection();
    m_downloadAllButton->setEnabled(m_canDownloadAll);
    m_downloadSelectionButton->setEnabled(m_canDownloadSelection);
}

void ZMImageCaptureWindowController::updateShouldOpenZemlograf()
{
    CameraDevice *camera = selectedCamera();
    if (camera) {
        camera->requestOpenSession();
        // Only this application's own path counts as on; a camera set to open another application
        // shows the box unchecked. Without a camera the last answer is kept, but the box is
        // disabled.
        m_shouldOpenZemlograf = camera->autolaunchApplicationPath() == QCoreApplication::applicationFilePath();
    }
    if (m_openZemlografCheckBox) {
        const QSignalBlocker blocker(m_openZemlografCheckBox);
        m_openZemlografCheckBox->setChecked(m_shouldOpenZemlograf);
        m_openZemlografCheckBox->setEnabled(camera && camera->canChangeAutolaunch());
    }
}

void ZMImageCaptureWindowController::toggleAutolaunch(QObject *sender)
{
    CameraDevice *camera = selectedCamera();
    if (!camera)
        return;
    auto *box = qobject_cast<QCheckBox *>(sender);
    // A check box has already changed when its click arrives, so its state is what the user wants.
    // For any other sender the last known state is flipped.
    const bool on = box ? box->isChecked() : !m_shouldOpenZemlograf;
    const QString ours = QCoreApplication::applicationFilePath();
    // Switching off clears the camera's setting only if it names this application, so one that
    // names another stays.
    if (on)
        camera->setAutolaunchApplicationPath(ours);
    else if (camera->autolaunchApplicationPath() == ours)
        camera->setAutolaunchApplicationPath(QString());
    // Sets the box from what the camera now reports, not from what was asked of it.
    updateShouldOpenZemlograf();
}

void ZMImageCaptureWindowController::ejectCameraAtRow(int row)
{
    const QList<CameraDevice *> devices = cameras();
    // A device that has left the list gives row -1 from indexOf() and is refused here, like a row
    // past the end.
    if (row < 0 || row >= devices.size())
        return;
    QPointer<ZMImageCaptureWindowController> self(this);
    // The answer may come after the controller is gone, so it holds a guarded pointer; an unset
    // error means there is nothing to show.
    devices[row]->requestEject([self](const Error &error) {
        if (self && error)
            self->presentError(error);
    });
}

// ---- Alerts ----------------------------------------------------------------------------------

void ZMImageCaptureWindowController::presentAlert(const Alert &alert, std::function<void(int button)> done)
{
    if (alertPresenter()) {
        alertPresenter()(alert, std::move(done));
        return;
    }
    auto *box = new QMessageBox(alert.sheet ? window() : nullptr);
    box->setIcon(QMessageBox::Warning);
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
    QList<QAbstractButton *> buttons;
    // The first title gets the accept role and the others the reject role, so the order in
    // alert.buttons matters.
    for (const QString &title : alert.buttons)
        buttons << box->addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (alert.sheet) {
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [box, buttons, done] { done(int(buttons.indexOf(box->clickedButton()))); });
        box->open();
        return;
    }
    box->exec();
    // The index is read before the box is deleted, and `done` comes last, when the box is already
    // gone, so it may present another alert.
    const int index = int(buttons.indexOf(box->clickedButton()));
    delete box;
    done(index);
}

void ZMImageCaptureWindowController::presentError(const Error &error)
{
    if (alertPresenter()) {
        // The presenter receives the error as a sheet with a single OK button, and its answer is
        // ignored.
        alertPresenter()({error.message(), error.recoverySuggestion(), {tr("OK")}, true}, [](int) {});
        return;
    }
    // window() builds the window if needed, so the error has a parent even when the import window
    // was not opened before.
    presentErrorAlert(error, {}, window());
}
