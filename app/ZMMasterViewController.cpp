/*
 * Builds the list side of the window, keeps the tab buttons, header label and accessory area in
 * step with the pane shown, and carries file paths into import sheets. A tab change travels from
 * the stacked widget's signal through tabIndexDidChange to setActiveViewController, which moves
 * the signal connections to the new pane and refreshes what surrounds it. A menu import goes
 * through runOpenPanel, a did-end method and openPanelDidEnd to a loader on a later event-loop
 * pass, and the loader ends in beginImportSheet. That may queue offerFollowup, which calls the
 * opposite loader with the follow-up flag set, so the chain stops there. The panes and the tab
 * widget do not exist until the view is loaded, so the getters that need them load it first.
 */
#include "app/ZMMasterViewController.h"

#include "app/ZMMainWindowController.h"
#include "model/TrackLog.h"
#include "photos/ZMImagesViewController.h"
#include "platform/FileName.h"
#include "platform/MountedVolumes.h"
#include "platform/UserDefaults.h"
#include "tracks/ZMTracksViewController.h"
#include "tracks/ZMWayPointsViewController.h"
#include "ui/DialogFolders.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMMasterViewContentController.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMSheetViewController.h"
#include "ui/ZMToolbar.h"
#include "util/Formatter.h"

#include <QAction>
#include <QButtonGroup>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// An open panel in which files and folders may be chosen, several at once: a folder chosen in the
// list is loaded, not entered (a double click still enters it). A folder typed into the name field
// is entered, as in every file dialog.
class ZMOpenPanel : public QFileDialog
{
public:
    explicit ZMOpenPanel(QWidget *parent) : QFileDialog(parent) {}

    // Ends in one of three ways: an alert that leaves the panel open, QDialog::accept, which
    // closes with the selection as it stands, or QFileDialog::accept, which applies the stock
    // rules. Going straight to QDialog::accept is what lets a folder be returned at all, since the
    // stock method would enter it.
    void accept() override
    {
        const QStringList paths = selectedFiles();
        // The list shows a name that is not valid UTF-8 as text with U+FFFD, and that text names
        // another file (spelt so) or none: such a name is refused by name, never read as the other.
        QStringList refusals;
        // A reason shared by several paths is listed once.
        for (const QString &path : paths)
            if (const QString why = FileName::unnamableAlong(path); !why.isEmpty() && !refusals.contains(why))
                refusals << why;
        if (!refusals.isEmpty()) {
            // The alert is shown with open(), which returns at once, so it must live on the heap
            // and delete itself on closing. Returning without calling any accept keeps the panel
            // and its selection in place.
            auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), zm_localizedString("Some files cannot be loaded"),
                                        QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("unnamableFilesAlert"));
            box->setInformativeText(refusals.join(QLatin1Char('\n')));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->open();
            return;
        }
        // all_of is true for an empty list, so emptiness is tested separately; otherwise the panel
        // could close with nothing selected.
        const bool allExist = !paths.isEmpty() && std::all_of(paths.begin(), paths.end(), [](const QString &path) {
            return QFileInfo::exists(path);
        });
        // Clicking the folder "trip" in the list and pressing Load returns it, because the dialog
        // wrote that name into the field. Typing "trip" and pressing Load makes typedFolder true,
        // and the stock accept below enters the folder.
        const bool typedFolder = typedNames() && std::any_of(paths.begin(), paths.end(), [](const QString &path) {
            return QFileInfo(path).isDir();
        });
        if (allExist && !typedFolder) {
            QDialog::accept();
            return;
        }
        // The typed text is spent here. If it were kept, a later click in the list that puts the
        // same text into the field would count as typing.
        m_typed.clear();
        QFileDialog::accept(); // enters a folder, warns of a missing file
    }

    // Called once the dialog's widgets exist (the panel is not native).
    void watchNameField()
    {
        // textEdited is emitted for the user's edits but not for setText, so names the dialog
        // writes itself do not reach m_typed. The field is found by the object name Qt gives it;
        // if it is not found, m_typed stays empty and an existing folder is treated as chosen in
        // the list.
        if (QLineEdit *field = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            connect(field, &QLineEdit::textEdited, this, [this](const QString &text) { m_typed = text; });
    }

private:
    // Whether the name field holds what the user typed (and not the names of the items selected
    // in the list, which the dialog writes there itself).
    bool typedNames() const
    {
        // The comparison matters when the user types and then clicks an item: the dialog rewrites
        // the field, m_typed still holds the old text, and the two no longer match.
        const QLineEdit *field = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        return field && !m_typed.isEmpty() && field->text() == m_typed;
    }

    // The last text edited by hand in the name field; empty when nothing has been typed since the
    // last stock accept.
    QString m_typed;
};

// Remembers what an import page found when it is taken off the screen: a later page of the sheet
// replaces (and deletes) it before the sheet ends.
class ImportFindingsWatcher : public QObject
{
public:
    // The page is the parent, so the watcher is deleted with it and needs no other owner. The
    // result lives in a shared flag because the sheet's completion handler may read it after both
    // are gone.
    ImportFindingsWatcher(QWidget *page, std::function<bool()> read, std::shared_ptr<bool> found)
        : QObject(page), m_read(std::move(read)), m_found(std::move(found))
    {
        page->installEventFilter(this);
    }

protected:
    // Returns false so that the page still handles the event itself. A page that is hidden more
    // than once overwrites the flag, so the latest reading counts.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Hide)
            *m_found = m_read();
        return false;
    }

private:
    std::function<bool()> m_read;
    std::shared_ptr<bool> m_found;
};

// A directory entry that is a folder itself (links are not followed, as the volume's own
// listing reports them).
bool isDirectoryEntry(const QFileInfo &info)
{
    // QFileInfo::isDir is also true for a link that leads to a folder, hence the second test.
    return info.isDir() && !info.isSymLink();
}

// The top level of `folder` without hidden entries; empty when it cannot be listed.
QFileInfoList listFolder(const QString &folder)
{
    // Hidden entries are left out because QDir::Hidden is not among the flags. The order is
    // whatever the file system gives, so callers must not depend on it.
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// The text of a small file, its encoding detected from a byte-order mark, else UTF-8, else Latin-1.
QString readDetectedText(const QString &path, bool *ok)
{
    // `ok` must not be null. It turns false when the file cannot be opened; an empty file gives
    // true and an empty text.
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok)
        return {};
    const QByteArray data = file.readAll();
    // With a mark the encoding is settled: the bytes FF FE 41 00 are taken as little-endian UTF-16
    // and give "A".
    if (const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*encoding); // drops the mark
        return decoder.decode(data);
    }
    // Stateless makes a sequence cut off at the end of the data an error instead of a wait for
    // more input. A file ending in the lone byte E9 therefore fails here and is read below as
    // Latin-1, giving "é".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work when the result is converted to a QString, so the text has to be
    // stored before hasError() is asked.
    const QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    // Latin-1 maps every byte to a character, so this last step cannot fail.
    return QString::fromLatin1(data);
}

// A QSet has no fixed iteration order; sorting gives the panels the same filter text each time.
QStringList sortedUnique(QSet<QString> set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

ZMMasterViewController::ZMMasterViewController(QWidget *parent) : ZMMainWindowViewController(parent) {}

// Cuts the incoming signals before the members go. The panes are destroyed later, by the base
// class, and the open panel belongs to its host window and may outlive this object; neither may
// call back into it by then.
ZMMasterViewController::~ZMMasterViewController()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_activeConnections))
        disconnect(connection);
    if (m_openPanel)
        m_openPanel->disconnect(this);
}

// --- Panes ------------------------------------------------------------------------------------

ZMImagesViewController *ZMMasterViewController::imagesViewController() const
{
    // The const getters build the view on demand, which needs the cast. Until then the pane
    // pointers are null.
    const_cast<ZMMasterViewController *>(this)->loadViewIfNeeded();
    return m_imagesViewController;
}

ZMTracksViewController *ZMMasterViewController::tracksViewController() const
{
    const_cast<ZMMasterViewController *>(this)->loadViewIfNeeded();
    return m_tracksViewController;
}

ZMWayPointsViewController *ZMMasterViewController::wayPointsViewController() const
{
    const_cast<ZMMasterViewController *>(this)->loadViewIfNeeded();
    return m_wayPointsViewController;
}

ZMMainWindowViewController *ZMMasterViewController::activeViewController() const
{
    const_cast<ZMMasterViewController *>(this)->loadViewIfNeeded();
    return m_activeViewController;
}

// Works before and after the view is loaded: existing panes get the controller here, and panes
// made later receive it in addListPane.
void ZMMasterViewController::setMainWindowController(ZMProjectWindow *controller)
{
    ZMMainWindowViewController::setMainWindowController(controller);
    for (ZMMainWindowViewController *pane : std::initializer_list<ZMMainWindowViewController *>{
             m_imagesViewController, m_tracksViewController, m_wayPointsViewController})
        if (pane)
            pane->setMainWindowController(controller);
    // Repeated here because the first tab may have been activated before this view was inside its
    // project window, in which case the earlier call did nothing.
    updateInitialFirstResponder();
}

void ZMMasterViewController::updateInitialFirstResponder()
{
    // The list shown takes the window's focus when nothing else in the window had it.
    if (auto *projectWindow = qobject_cast<ZMParentWindow *>(window()); projectWindow && m_activeViewController)
        projectWindow->setInitialFirstResponder(m_activeViewController->tableView());
}

void ZMMasterViewController::loadImagesViewController()
{
    auto *pane = new ZMImagesViewController;
    m_imagesViewController = pane;
    addListPane(pane);
}

void ZMMasterViewController::loadTracksViewController()
{
    auto *pane = new ZMTracksViewController;
    m_tracksViewController = pane;
    addListPane(pane);
}

void ZMMasterViewController::loadWayPointsViewController()
{
    auto *pane = new ZMWayPointsViewController;
    m_wayPointsViewController = pane;
    addListPane(pane);
}

// The links to this controller and the window controller are set before the pane's view is loaded,
// so that loading can use them. The page is appended, so the order of the calls decides its tab
// index.
void ZMMasterViewController::addListPane(ZMMasterViewContentController *pane)
{
    pane->setMasterViewController(this);
    pane->setMainWindowController(mainWindowController());
    pane->loadViewIfNeeded();
    addChildViewController(pane);
    m_tabView->addWidget(pane);
}

// --- Layout -----------------------------------------------------------------------------------

void ZMMasterViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *top = new QWidget(this);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(8, 6, 8, 4);
    topLayout->setSpacing(4);

    auto *segmented = new QWidget(top);
    segmented->setObjectName(QStringLiteral("segmentedControl"));
    auto *segmentedLayout = new QHBoxLayout(segmented);
    segmentedLayout->setContentsMargins(0, 0, 0, 0);
    segmentedLayout->setSpacing(0);
    auto *group = new QButtonGroup(segmented);
    group->setExclusive(true);
    // The strings are only marked for translation here and looked up in the loop. Their order must
    // match the order in which viewDidLoad adds the panes.
    const char *titles[] = {QT_TRANSLATE_NOOP("Zemlograf", "Photos"), QT_TRANSLATE_NOOP("Zemlograf", "Track Logs"),
                            QT_TRANSLATE_NOOP("Zemlograf", "Waypoints")};
    segmentedLayout->addStretch();
    for (int i = 0; i < 3; ++i) {
        auto *button = new QToolButton(segmented);
        button->setText(zm_localizedString(titles[i]));
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The button id is the page index in the stacked widget, and idClicked hands it straight
        // to selectTabAtIndex. A further tab needs a title, a higher loop bound and a pane added
        // at the same position.
        group->addButton(button, i);
        segmentedLayout->addWidget(button);
    }
    segmentedLayout->addStretch();
    topLayout->addWidget(segmented);

    auto *header = new QLabel(top);
    header->setObjectName(QStringLiteral("headerLabel"));
    header->setAlignment(Qt::AlignCenter);
    QFont headerFont = header->font();
    headerFont.setBold(true);
    header->setFont(headerFont);
    // Header strings are shown literally; with automatic detection, text that looks like markup
    // would be rendered as rich text.
    header->setTextFormat(Qt::PlainText);
    topLayout->addWidget(header);
    layout->addWidget(top);

    auto *container = new QWidget(this);
    container->setObjectName(QStringLiteral("containerView"));
    auto *containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    auto *tabView = new QStackedWidget(container);
    containerLayout->addWidget(tabView);
    // The stretch factor gives spare height to the list, while the top and accessory rows keep to
    // what their contents need.
    layout->addWidget(container, 1);

    auto *accessory = new QWidget(this);
    accessory->setObjectName(QStringLiteral("accessoryContainerView"));
    auto *accessoryLayout = new QVBoxLayout(accessory);
    accessoryLayout->setContentsMargins(0, 0, 0, 0);
    accessoryLayout->setSpacing(0);
    layout->addWidget(accessory);

    m_segmentedControl = segmented;
    m_segmentGroup = group;
    m_headerLabel = header;
    m_containerView = container;
    m_tabView = tabView;
    m_accessoryContainerView = accessory;
}

// The panes are added before the signals are connected, so filling the stacked widget does not
// trigger tab handling while some panes are still missing.
void ZMMasterViewController::viewDidLoad()
{
    ZMMainWindowViewController::viewDidLoad();
    loadImagesViewController();
    loadTracksViewController();
    loadWayPointsViewController();

    // idClicked reports clicks and not setChecked calls, so checking a button from
    // tabIndexDidChange does not come back here.
    connect(m_segmentGroup, &QButtonGroup::idClicked, this, &ZMMasterViewController::selectTabAtIndex);
    connect(m_tabView, &QStackedWidget::currentChanged, this, &ZMMasterViewController::tabIndexDidChange);
    m_tabView->setCurrentIndex(0);
    // The first page added to a stacked widget becomes current by itself, so setCurrentIndex(0)
    // changes nothing and emits no signal. This direct call does the first update of button,
    // header and accessory.
    tabIndexDidChange(m_tabView->currentIndex());
}

QAbstractButton *ZMMasterViewController::segmentButton(int index) const
{
    const_cast<ZMMasterViewController *>(this)->loadViewIfNeeded();
    return m_segmentGroup ? m_segmentGroup->button(index) : nullptr;
}

// Clicks and calls from code share this path. It only switches the page; the rest follows from
// currentChanged, which stays silent if the tab is already shown.
void ZMMasterViewController::selectTabAtIndex(int index)
{
    loadViewIfNeeded();
    if (index < 0 || index >= m_tabView->count())
        return;
    m_tabView->setCurrentIndex(index);
}

int ZMMasterViewController::selectedTabIndex() const
{
    const_cast<ZMMasterViewController *>(this)->loadViewIfNeeded();
    return m_tabView->currentIndex();
}

// The button group is exclusive, so checking one button releases the other. An index of -1, sent
// when no page is left, finds neither button nor page and makes the active pane null.
void ZMMasterViewController::tabIndexDidChange(int index)
{
    if (QAbstractButton *button = m_segmentGroup->button(index); button && !button->isChecked())
        button->setChecked(true);
    setActiveViewController(qobject_cast<ZMMasterViewContentController *>(m_tabView->widget(index)));
}

void ZMMasterViewController::setActiveViewController(ZMMasterViewContentController *pane)
{
    if (pane == m_activeViewController)
        return;
    // Without this, going from photos to tracks and back would connect the photo pane twice, and
    // each header change would then run loadHeaderString twice.
    for (const QMetaObject::Connection &connection : std::as_const(m_activeConnections))
        disconnect(connection);
    m_activeConnections.clear();
    m_activeViewController = pane;
    if (pane) {
        m_activeConnections << connect(pane, &ZMMasterViewContentController::headerStringChanged, this,
                                       &ZMMasterViewController::loadHeaderString);
        m_activeConnections << connect(pane, &ZMMasterViewContentController::accessoryViewChanged, this,
                                       &ZMMasterViewController::loadAccessoryView);
    }
    // The connections report later changes only, so the present state is fetched here. Both
    // loaders read m_activeViewController, which must already be the new pane, and the signal
    // comes last so that listeners find everything updated.
    loadHeaderString();
    loadAccessoryView();
    updateInitialFirstResponder();
    emit activeViewControllerChanged();
}

void ZMMasterViewController::loadHeaderString()
{
    if (!m_headerLabel)
        return;
    const QString header = m_activeViewController ? m_activeViewController->headerString() : QString();
    m_headerLabel->setText(header.isNull() ? QString(QLatin1String("")) : header);
}

// Swaps the placed view for the active pane's current one. It is called on a tab change and
// whenever the active pane signals a new accessory, and it does nothing if the view is the same.
void ZMMasterViewController::loadAccessoryView()
{
    QWidget *next = m_activeViewController ? m_activeViewController->accessoryView() : nullptr;
    if (next == m_accessoryView)
        return;
    if (QWidget *placed = m_accessoryView) {
        // The view goes back to the pane it came from.
        placed->hide();
        // If the pane is gone there is nobody to return the view to, so it is deleted rather than
        // left in the container.
        if (m_accessoryOwner)
            placed->setParent(m_accessoryOwner);
        else
            placed->deleteLater();
    }
    m_accessoryView = nullptr;
    m_accessoryOwner = nullptr;
    if (next && m_accessoryContainerView) {
        // The parent has to be read before addWidget, which moves the view into the container. A
        // view without a parent is credited to the active pane.
        m_accessoryOwner = next->parentWidget() ? next->parentWidget() : m_activeViewController.data();
        next->move(0, 0);
        m_accessoryContainerView->layout()->addWidget(next);
        // A view placed before was hidden explicitly when it was taken out, and such a widget
        // stays hidden under a new parent until it is shown.
        next->show();
        m_accessoryView = next;
    }
}

// --- Action forwarding and validation -----------------------------------------------------------

QObject *ZMMasterViewController::supplementalTargetForAction(const QByteArray &action, QObject *sender)
{
    if (QObject *target = ZMMainWindowViewController::supplementalTargetForAction(action, sender))
        return target;
    if (!m_tabView)
        return nullptr;
    // Asks the panes in tab order, including those not shown, so an action can reach a pane behind
    // another tab. A pane that responds itself is preferred to the target it would name.
    for (int i = 0; i < m_tabView->count(); ++i) {
        QWidget *child = m_tabView->widget(i);
        QObject *target = ZMResponder::respondsToAction(child, action) ? child
                                                                        : ZMResponder::supplementalTarget(child, action, sender);
        // A target named by a pane is accepted only if it really responds; otherwise the search
        // goes on with the next pane.
        if (target && ZMResponder::respondsToAction(target, action))
            return target;
    }
    return nullptr;
}

// Actions not named here are enabled, as is a null item in validateUserInterfaceItem.
bool ZMMasterViewController::validateAction(const QByteArray &action)
{
    if (action == "imageImportAction")
        return canLoadImages();
    if (action == "trackImportAction")
        return canLoadTrackLogs();
    return true;
}

bool ZMMasterViewController::validateUserInterfaceItem(QObject *item)
{
    if (!item)
        return true;
    return validateAction(ZMFeatureSheetFactory::actionOfItem(item));
}

// --- Loading ----------------------------------------------------------------------------------

bool ZMMasterViewController::canLoadImages()
{
    return ZMImportSheetFactory::hasImageImportSheetMaker();
}

bool ZMMasterViewController::canLoadTrackLogs()
{
    return ZMImportSheetFactory::hasTrackImportSheetMaker();
}

// Without a window controller, or while it has no window, the top-level widget holding this view
// serves instead.
QWidget *ZMMasterViewController::mainWindow() const
{
    if (ZMProjectWindow *controller = mainWindowController(); controller && controller->window())
        return controller->window();
    return window();
}

ZMSheetContext ZMMasterViewController::sheetContext() const
{
    if (ZMProjectWindow *controller = mainWindowController())
        return controller->sheetContext();
    return ZMSheetContext::forDocument(document(), window());
}

void ZMMasterViewController::loadImagesFromPaths(const QStringList &paths, bool isFollowup, PathsSource source)
{
    // The loaders do not ask canLoadImages or canLoadTrackLogs first, so a missing page is handled
    // here by logging and giving up.
    ZMSheetViewController *page = ZMImportSheetFactory::makeImageImportSheet();
    if (!page) {
        qWarning().noquote() << "## ERROR: Photos cannot be imported here";
        return;
    }
    // A follow-up gets the complete path list again. With a.jpg and b.gpx loaded as photos first,
    // the track follow-up would report a.jpg as not taken although it was already dealt with, so
    // reporting is off for follow-ups.
    ZMImageImportSheet *import = ZMImportSheetFactory::imageImportSheet(page);
    import->setFileAndFolderPaths(paths);
    import->setReportsFilesNotTaken(!isFollowup);
    beginImportSheet(page, [import] { return import->foundTrackLogFiles(); }, paths, isFollowup, true, source);
}

void ZMMasterViewController::loadTrackLogsFromPaths(const QStringList &paths, bool isFollowup, PathsSource source)
{
    ZMSheetViewController *page = ZMImportSheetFactory::makeTrackImportSheet();
    if (!page) {
        qWarning().noquote() << "## ERROR: Track logs cannot be imported here";
        return;
    }
    ZMTrackImportSheet *import = ZMImportSheetFactory::trackImportSheet(page);
    import->setFilePaths(paths);
    import->setReportsFilesNotTaken(!isFollowup);
    beginImportSheet(page, [import] { return import->foundImageFiles(); }, paths, isFollowup, false, source);
}

void ZMMasterViewController::beginImportSheet(ZMSheetViewController *page, const std::function<bool()> &foundOtherFiles,
                                              const QStringList &paths, bool isFollowup, bool otherFilesAreTrackLogs,
                                              PathsSource source)
{
    auto *sheet = new ZMNavigationSheetController(sheetContext(), page);
    // The page may be gone when the sheet ends (a later page replaced it): what it found is noted
    // when it leaves the screen.
    QPointer<ZMSheetViewController> pageGuard(page);
    // Shared by the watcher and the completion handler, so it stays valid whichever of them goes
    // first.
    auto found = std::make_shared<bool>(false);
    new ImportFindingsWatcher(page, foundOtherFiles, found);
    QPointer<ZMMasterViewController> self(this);
    sheet->beginSheetWithCompletionHandler(
        [self, pageGuard, foundOtherFiles, found, paths, isFollowup, otherFilesAreTrackLogs, source](ZMSheetController *, int) {
            // A living page is asked directly, which gives its latest state. Calling the reader
            // after the page is gone would use a dangling pointer, so the noted value is used
            // then.
            const bool foundOther = pageGuard ? foundOtherFiles() : *found;
            if (!foundOther || isFollowup || !self)
                return;
            // The offer runs its own modal loop, so it is queued to let the completion handler
            // return first. The controller may be deleted in between, hence the second test of
            // `self`.
            QMetaObject::invokeMethod(self, [self, paths, otherFilesAreTrackLogs, source] {
                if (self)
                    self->offerFollowup(paths, otherFilesAreTrackLogs, source);
            }, Qt::QueuedConnection);
        });
}

// No completion handler is passed: these objects are not a path list that could be handed to the
// track loader, so no follow-up is offered.
void ZMMasterViewController::loadImagesFromMediaBrowserObjects(const QVariantList &objects)
{
    ZMSheetViewController *page = ZMImportSheetFactory::makeImageImportSheet();
    if (!page) {
        qWarning().noquote() << "## ERROR: Photos cannot be imported here";
        return;
    }
    ZMImportSheetFactory::imageImportSheet(page)->setMediaBrowserObjects(objects);
    auto *sheet = new ZMNavigationSheetController(sheetContext(), page);
    sheet->beginSheetWithCompletionHandler();
}

void ZMMasterViewController::loadImagesFromPhotosPasteboardObjects(const QVariantList &objects)
{
    ZMSheetViewController *page = ZMImportSheetFactory::makeImageImportSheet();
    if (!page) {
        qWarning().noquote() << "## ERROR: Photos cannot be imported here";
        return;
    }
    ZMImportSheetFactory::imageImportSheet(page)->setPhotosPasteboardObjects(objects);
    auto *sheet = new ZMNavigationSheetController(sheetContext(), page);
    sheet->beginSheetWithCompletionHandler();
}

// Blocks in exec() until answered. Escape counts as Skip, and anything but the load button ends
// here without loading.
void ZMMasterViewController::offerFollowup(const QStringList &paths, bool offerTrackLogs, PathsSource source)
{
    QMessageBox alert(window());
    alert.setObjectName(QStringLiteral("followupOfferAlert"));
    alert.setIcon(QMessageBox::Information);
    alert.setWindowModality(Qt::ApplicationModal);
    QPushButton *load = nullptr;
    if (offerTrackLogs) {
        alert.setText(zm_localizedString("Load Track Log Files?"));
        alert.setInformativeText(
            source == PathsSource::Chosen
                ? zm_localizedString("Some of the chosen files are track log files. Do you want to load them too?")
                : zm_localizedString("Some of the dropped files are track log files. Do you want to load them too?"));
        load = alert.addButton(zm_localizedString("Load Track Log Files"), QMessageBox::AcceptRole);
    } else {
        alert.setText(zm_localizedString("Load Photo Files?"));
        alert.setInformativeText(
            source == PathsSource::Chosen
                ? zm_localizedString("Some of the chosen files are photo files. Do you want to load them too?")
                : zm_localizedString("Some of the dropped files are photo files. Do you want to load them too?"));
        load = alert.addButton(zm_localizedString("Load Photo Files"), QMessageBox::AcceptRole);
    }
    QPushButton *skip = alert.addButton(zm_localizedString("Skip"), QMessageBox::RejectRole);
    alert.setDefaultButton(load);
    alert.setEscapeButton(skip);
    alert.exec();
    if (alert.clickedButton() != load)
        return;
    // Passes the whole list on and leaves it to the import to pick its own kind. The source stays
    // at its default because only an offer reads it, and a follow-up makes none.
    if (offerTrackLogs)
        loadTrackLogsFromPaths(paths, true);
    else
        loadImagesFromPaths(paths, true);
}

// --- Open panels ------------------------------------------------------------------------------

QStringList ZMMasterViewController::imagePanelExtensions()
{
    // Computed on the first call and kept, so the MIME database is walked once per run.
    static const QStringList extensions = [] {
        QSet<QString> set;
        const QList<QMimeType> types = QMimeDatabase().allMimeTypes();
        for (const QMimeType &type : types) {
            const QString name = type.name();
            if (!name.startsWith(QLatin1String("image/")) && !name.startsWith(QLatin1String("video/")))
                continue;
            // One type can have several suffixes, and one suffix can belong to several types; the
            // set removes the repeats.
            for (const QString &suffix : type.suffixes())
                set.insert(suffix.toLower());
        }
        return sortedUnique(set);
    }();
    return extensions;
}

QStringList ZMMasterViewController::trackLogPanelExtensions()
{
    // What the panel offers is what the track import reads: one list serves both.
    return sortedUnique(TrackLog::readableExtensions());
}

void ZMMasterViewController::imageImportAction(QObject *)
{
    // One panel at a time, whichever kind: m_openPanel stays set until the panel is deleted, and
    // it blocks both import actions.
    if (!canLoadImages() || m_openPanel)
        return;
    runOpenPanel(mainWindow(), imagePanelExtensions(), zm_localizedString("Image and Video Files"),
                 zm_localizedString("Select Image and Video Files"),
                 DialogFolders::startFolder(ImagesPathKey), &ZMMasterViewController::imageOpenPanelDidEnd);
}

QString ZMMasterViewController::trackOpenPanelStartFolder(const QStringList &volumeRoots)
{
    // A card that is plugged in takes precedence over the remembered folder.
    const QString card = checkForKnownDevices(volumeRoots);
    if (!card.isEmpty())
        return card;
    return DialogFolders::startFolder(TracksPathKey);
}

void ZMMasterViewController::trackImportAction(QObject *)
{
    if (!canLoadTrackLogs() || m_openPanel)
        return;
    QWidget *host = mainWindow();
    // From within a sheet (the camera set-up) the panel goes on that sheet.
    if (QWidget *sheet = ZMProjectWindow::attachedSheet(host))
        host = sheet;
    runOpenPanel(host, trackLogPanelExtensions(), zm_localizedString("GPS Log Files"),
                 zm_localizedString("Select GPS log files\n(gpx, nmea, bin, csv, fit, log, nav, tcx, txt, v900)"),
                 trackOpenPanelStartFolder(MountedVolumes::roots()), &ZMMasterViewController::trackOpenPanelDidEnd);
}

void ZMMasterViewController::runOpenPanel(QWidget *host, const QStringList &extensions, const QString &filterName,
                                          const QString &message, const QString &startFolder,
                                          void (ZMMasterViewController::*didEnd)(int, const QStringList &))
{
    auto *panel = new ZMOpenPanel(host);
    panel->setObjectName(QStringLiteral("openPanel"));
    // Must come before watchNameField: a native dialog has no name field to find, and the grid
    // layout used below belongs to Qt's own dialog as well.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->watchNameField();
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setWindowModality(Qt::WindowModal);
    panel->setLabelText(QFileDialog::Accept, zm_localizedString("Load"));
    // The title takes the first line only: "Select GPS log files\n(gpx, ...)" gives "Select GPS
    // log files". The label added below shows the full message.
    panel->setWindowTitle(message.section(QLatin1Char('\n'), 0, 0));
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    // For the extensions fit and gpx under "GPS Log Files" the filter reads "GPS Log Files (*.fit
    // *.gpx)".
    panel->setNameFilter(QStringLiteral("%1 (%2)").arg(filterName, patterns.join(QLatin1Char(' '))));
    if (!startFolder.isEmpty())
        panel->setDirectory(startFolder);
    if (auto *grid = qobject_cast<QGridLayout *>(panel->layout())) {
        auto *label = new QLabel(message, panel);
        label->setObjectName(QStringLiteral("panelMessage"));
        label->setAlignment(Qt::AlignCenter);
        // rowCount() is the index just past the last row, so the message goes below the dialog's
        // own widgets and spans the full width.
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    m_openPanel = panel;
    // The paths are read while the panel still exists. It is released with deleteLater because
    // this runs inside the panel's own signal, where deleting it directly would pull the object
    // from under its caller.
    connect(panel, &QDialog::finished, this, [this, panel, didEnd](int result) {
        const QStringList paths = result == QDialog::Accepted ? panel->selectedFiles() : QStringList();
        panel->deleteLater();
        (this->*didEnd)(result, paths);
    });
    panel->open();
}

void ZMMasterViewController::imageOpenPanelDidEnd(int response, const QStringList &paths)
{
    openPanelDidEnd(response, paths, ImagesPathKey, true);
}

void ZMMasterViewController::trackOpenPanelDidEnd(int response, const QStringList &paths)
{
    openPanelDidEnd(response, paths, TracksPathKey, false);
}

void ZMMasterViewController::openPanelDidEnd(int response, const QStringList &paths, const QString &defaultsKey, bool images)
{
    if (response != QDialog::Accepted || paths.isEmpty())
        return;
    // absolutePath() gives the folder that holds the item: /data/trip/a.jpg remembers /data/trip,
    // and choosing the folder /data/trip itself remembers /data.
    UserDefaults::standard()->setValue(defaultsKey, QFileInfo(paths.first()).absolutePath());
    // Once the panel has closed.
    QTimer::singleShot(0, this, [this, paths, images] {
        if (images)
            loadImagesFromPaths(paths, false, PathsSource::Chosen);
        else
            loadTrackLogsFromPaths(paths, false, PathsSource::Chosen);
    });
}

// --- Memory cards -----------------------------------------------------------------------------

QString ZMMasterViewController::checkForKnownDevices(QString *deviceName)
{
    return checkForKnownDevices(MountedVolumes::roots(), deviceName);
}

// A root counts as a card when it has the folders CONFIG and SESSION and at least one BIN file in
// SESSION/GPSLog. With /media/card/SESSION/GPSLog/A.BIN and a CONFIG folder the result is
// /media/card/SESSION/GPSLog. The names are compared with case. `deviceName` may be null and is
// left untouched if no card is found.
QString ZMMasterViewController::checkForKnownDevices(const QStringList &volumeRoots, QString *deviceName)
{
    for (const QString &root : volumeRoots) {
        QString name;
        bool configSeen = false;
        bool sessionSeen = false;
        QStringList logFiles;
        for (const QFileInfo &entry : listFolder(root)) {
            if (!isDirectoryEntry(entry))
                continue;
            const QString entryName = entry.fileName();
            if (entryName == QLatin1String("CONFIG")) {
                // Only read when asked for: the text is not needed otherwise.
                if (deviceName) {
                    bool ok = false;
                    const QString text = readDetectedText(entry.filePath() + QStringLiteral("/DeviceName.txt"), &ok);
                    // A missing or unreadable name file does not rule the card out; the name is
                    // just empty.
                    name = ok ? text : QString();
                }
                configSeen = true;
            } else if (entryName == QLatin1String("SESSION")) {
                // A missing GPSLog folder lists as empty, so it simply yields no logs. Links to
                // folders pass the folder test and are then judged by suffix like files.
                for (const QFileInfo &log : listFolder(entry.filePath() + QStringLiteral("/GPSLog")))
                    if (!isDirectoryEntry(log) && log.suffix() == QLatin1String("BIN"))
                        logFiles << log.filePath();
                sessionSeen = true;
            }
            // Tested after each folder because the listing is unsorted: CONFIG may come before or
            // after SESSION, and the search stops as soon as the last part is seen.
            if (configSeen && sessionSeen && !logFiles.isEmpty()) {
                if (deviceName)
                    *deviceName = name;
                return QFileInfo(logFiles.first()).path();
            }
        }
    }
    // The empty result makes trackOpenPanelStartFolder fall back to the remembered folder.
    return {};
}
