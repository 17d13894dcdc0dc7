/*
 * Runs one project's window from construction to close and ties together its document, three list
 * controllers and content panes. Set-up goes in a fixed order: toolbar and content, then the
 * display time zone, then the sort orders, and last the object context that gives the lists their
 * content. Toolbar actions pass through endEditingAndExecuteBlock, so an action runs only after
 * the edited field has handed over its value. Teardown undoes the links and is guarded by a flag,
 * as it can be reached by closing the window, losing the document or deleting the controller.
 */
#include "app/ZMMainWindowController.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMDocumentToolbar.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMasterViewController.h"
#include "map/ZMMapViewController.h"
#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMCameraClock.h"
#include "photos/ZMImagesArrayController.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/KeyedArchive.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContextPrivateAccess.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/UndoManager.h"
#include "ui/PreviewPanel.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMFieldCursor.h"
#include "ui/ZMFieldInput.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMFieldUndo.h"
#include "ui/ZMImagesSheetViewController.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMToolbar.h"
#include "ui/ZMTokenField.h"
#include "util/VKBlockPerform.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QUrl>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QValidator>
#include <algorithm>
#include <optional>

namespace {

const QString kDateStyleKey = QStringLiteral("dateFormatterDateStyle");
const QString kTimeStyleKey = QStringLiteral("dateFormatterTimeStyle");
// Tracks points looked at per segment for the value keys the set-up sheet offers.
constexpr int kValueKeyPointsPerSegment = 10;
// The photo library's identifiers.
const QString kPhotosImagePattern = QStringLiteral("com.apple.Photos.image:*");
// In a "like" pattern the asterisk stands for any run of characters, so each pattern matches every
// identifier that begins with the text before it.
const QString kPhotosMoviePattern = QStringLiteral("com.apple.Photos.movie:*");

// One presenter shared by all windows. It is returned by reference so that the setter can assign
// through it, and it stays empty, and so tests as false, until that happens.
ZMMainWindowController::TrackGeocodeSetupPresenter &trackGeocodeSetupPresenter()
{
    static ZMMainWindowController::TrackGeocodeSetupPresenter presenter;
    return presenter;
}

ZMDateFormatterStyle styleFromDefaults(const QString &key)
{
    const QVariant value = UserDefaults::standard()->value(key);
    bool ok = false;
    const int style = value.toInt(&ok);
    // The range test comes before the cast so that the enum never holds a value it does not
    // define. A missing value, a text such as "abc" and a -1 all give Medium.
    if (!value.isValid() || !ok || style < int(ZMDateFormatterStyle::None) || style > int(ZMDateFormatterStyle::Full))
        return ZMDateFormatterStyle::Medium;
    return ZMDateFormatterStyle(style);
}

// The field being edited in a key window: a line edit or spin box (a combo box's line edit
// counts as its combo box), an editable text view or a token field.
QWidget *editedField(QWidget *focus)
{
    if (!focus)
        return nullptr;
    // Has to come before the line edit test, which would match the combo box's inner field and
    // return that in place of the combo box.
    if (auto *combo = qobject_cast<QComboBox *>(focus->parentWidget()); combo && combo->lineEdit() == focus)
        return combo;
    if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QAbstractSpinBox *>(focus) || qobject_cast<ZMTokenField *>(focus))
        return focus;
    if (auto *combo = qobject_cast<QComboBox *>(focus); combo && combo->isEditable())
        return combo;
    // A read-only view can hold the focus but has no edit to end.
    if (auto *text = qobject_cast<QTextEdit *>(focus); text && !text->isReadOnly())
        return focus;
    if (auto *text = qobject_cast<QPlainTextEdit *>(focus); text && !text->isReadOnly())
        return focus;
    // With no field to end, endEditingAndExecuteBlock goes on to its block unless another field of
    // the window refuses its text.
    return nullptr;
}

// True when the field's validator (if any) accepts its text as it stands.
bool validatorAcceptsInput(QWidget *field)
{
    if (auto *combo = qobject_cast<QComboBox *>(field))
        field = combo->lineEdit();
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        return edit->hasAcceptableInput();
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
        return spin->hasAcceptableInput();
    // Text views and token fields have no validator. Whether their owner refuses the text is a
    // separate question, put through zm_fieldRefusesInput.
    return true;
}

// The item view whose delegate editor `field` is (the editor sits on the view's viewport).
QAbstractItemView *owningItemView(QWidget *field)
{
    QWidget *viewport = field ? field->parentWidget() : nullptr;
    auto *view = viewport ? qobject_cast<QAbstractItemView *>(viewport->parentWidget()) : nullptr;
    // Comparing with viewport() rules out widgets that sit elsewhere inside the view, in a header
    // for example, and are not cell editors.
    return view && view->viewport() == viewport ? view : nullptr;
}

} // namespace

ZMMainWindowController::ZMMainWindowController(ZMDocument *document) : m_document(document)
{
    m_window = new ZMParentWindow;
    m_window->setProperty("zmWindowController", QVariant::fromValue<QObject *>(this));
    // Ctrl+Z and Ctrl+Shift+Z in a field whose text is committed undo and redo the project's steps.
    ZMFieldUndo::applyTo(m_window);
    // Teardown comes before the signal, so listeners meet a controller that is already closed.
    // Deletion is put off because the destructor deletes the window, which is still in the middle
    // of sending this signal.
    connect(m_window, &ZMParentWindow::windowWillClose, this, [this] {
        windowWillCloseTeardown();
        emit windowWillClose();
        deleteLater();
    });
    m_imagesArrayController = new ZMImagesArrayController(this);
    m_tracksArrayController = new ArrayController(TrackLog::entityName(), this);
    m_wayPointsArrayController = new ArrayController(WayPoint::entityName(), this);
    // The deferred calls are made before windowDidLoad runs, as it already schedules the library
    // flags. Their triggers can come in bursts, and the work is meant to be done once afterwards.
    m_libraryFlagsCall = new VKCoalescedCall([this] { updateLibraryFlags(); }, this);
    m_toolbarValidationCall = new VKCoalescedCall([this] {
        if (m_toolbar)
            m_toolbar->validateVisibleItems();
    }, this);
    m_frameSaveCall = new VKCoalescedCall([this] { saveWindowFrame(); }, this);
    // A controller without a document is allowed. The window is then built in the same way, with
    // lists that have no context and so no content.
    if (document) {
        document->setMainWindowController(this);
        // Without its project the window has nothing to show.
        connect(document, &QObject::destroyed, this, [this] {
            // After a normal close the deletion is already pending and there is nothing left to
            // take down.
            if (m_closed)
                return;
            windowWillCloseTeardown();
            if (m_window)
                m_window->hide();
            deleteLater();
        });
    }
    // Comes last because it uses the window, the list controllers and the deferred calls made
    // above.
    windowDidLoad();
}

ZMMainWindowController::~ZMMainWindowController()
{
    // The deferred calls go first so that none of them can run against a controller that is half
    // gone.
    m_libraryFlagsCall->cancel();
    m_toolbarValidationCall->cancel();
    m_frameSaveCall->cancel();
    // This observer is not tied to the life of the controller, so it has to be removed by hand.
    if (m_cameraCommitObserver)
        NotificationCenter::defaultCenter()->removeObserver(m_cameraCommitObserver);
    if (m_cameraObservation) {
        disconnect(m_cameraObservation);
        m_isObservingCameraTimeZone = false;
    }
    // Covers a controller that is deleted without its window having been closed.
    if (!m_closed)
        windowWillCloseTeardown();
    // Another controller may have taken over the document in the meantime; its link is left alone.
    if (m_document && m_document->mainWindowController() == this)
        m_document->setMainWindowController(nullptr);
    // The window owns the content view controller and the panes.
    delete m_window.data();
}

// The document code creates windows through this hook. The new controller links itself to the
// document in its constructor and deletes itself after closing, so the caller does not delete it.
void ZMMainWindowController::installAsDocumentWindowFactory()
{
    ZMDocument::setWindowControllerFactory([](ZMDocument *document) -> ZMDocumentWindow * {
        return new ZMMainWindowController(document);
    });
}

ZMDocument *ZMMainWindowController::document() const { return m_document; }

ZMParentWindow *ZMMainWindowController::window() const { return m_window; }

void ZMMainWindowController::showWindow()
{
    if (!m_window)
        return;
    // Clears just the minimized bit, so a maximized window comes back maximized.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

ZMMainViewController *ZMMainWindowController::mainViewController() const { return m_mainViewController; }

ZMToolbar *ZMMainWindowController::toolbar() const { return m_toolbar; }

QComboBox *ZMMainWindowController::timeZonePopUpButton() const { return m_timeZonePopUpButton; }

// ---- Window set-up ----

void ZMMainWindowController::windowDidLoad()
{
    // A starting size for the first run; a saved frame replaces it further down.
    m_window->resize(1200, 800);
    m_toolbar = new ZMDocumentToolbar(m_window);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    // A toolbar button takes no focus: the field being edited writes its value before the item acts.
    m_toolbar->setActionPerformer([this](const std::function<void()> &perform) { endEditingAndExecuteBlock(perform); });

    // The content: its toolbar is known before its view loads; installing it keeps the frame.
    const QRect frame = m_window->geometry();
    m_mainViewController = new ZMMainViewController;
    // Given before the view loads, since viewDidLoad already asks for the toolbar to label its
    // items, and the view is not in the window yet where it could be found by a search.
    m_mainViewController->setToolbar(m_toolbar);
    m_mainViewController->loadViewIfNeeded();
    m_window->setCentralWidget(m_mainViewController);
    // Installing the content can resize the window to suit the panes, which would lose the size
    // set above.
    m_window->setGeometry(frame);

    // The links can be made only after loadViewIfNeeded, because the panes do not exist before
    // that and the accessors would return null.
    if (ZMMasterViewController *master = m_mainViewController->masterViewController())
        master->setMainWindowController(this);
    if (ZMMapViewController *map = m_mainViewController->mapViewController())
        map->setMainWindowController(this);
    if (ZMInspectorViewController *inspector = m_mainViewController->inspectorViewController())
        inspector->setMainWindowController(this);
    m_toolbar->setDelegate(m_mainViewController);

    // Written straight to the fields and not through the setters, so restoring the styles sends no
    // change signals.
    m_dateStyle = styleFromDefaults(kDateStyleKey);
    m_timeStyle = styleFromDefaults(kTimeStyleKey);

    observeCameraTimeZone();
    // A camera set-up saved into this project shows its photo time zone here.
    if (ManagedObjectContext *projectContext = m_document ? m_document->managedObjectContext() : nullptr) {
        QPointer<ZMMainWindowController> self(this);
        // Bound to this project's context as the sender, so a camera set-up saved in another
        // project does not change the zone here. The guard is needed because the observer may be
        // called independently of this object's life.
        m_cameraCommitObserver = NotificationCenter::defaultCenter()->addObserver(
            ZMCameraSetupCommit::kDidCommitNotification, projectContext, [self](const Notification &notification) {
                const QVariant zone = notification.userInfo.value(ZMCameraSetupCommit::kDisplayTimeZoneKey);
                if (self && zone.canConvert<VKTimeZone>())
                    self->setDisplayTimeZone(zone.value<VKTimeZone>());
            });
    }

    // The display time zone before the lists' content: the lists fit their columns to the
    // formatted times once, not again for the restored zone.
    placeTimezoneMenu();

    // The lists' orders, then their content (the orders apply to the first fetch).
    m_imagesArrayController->setSortDescriptors(restoreSortDescriptors(ImagesSortDescriptorsKey, Image::entityName()));
    m_tracksArrayController->setSortDescriptors(restoreSortDescriptors(TracksSortDescriptorsKey, TrackLog::entityName()));
    m_wayPointsArrayController->setSortDescriptors(restoreSortDescriptors(WayPointsSortDescriptorsKey, WayPoint::entityName()));
    ManagedObjectContext *context = m_document ? m_document->managedObjectContext() : nullptr;
    // Giving the context is what brings in the content, so it follows the sort orders. A null
    // context leaves the lists without any.
    for (ArrayController *controller : {m_imagesArrayController, m_tracksArrayController, m_wayPointsArrayController})
        controller->setManagedObjectContext(context);

    // Connected after the orders were restored, so restoring them does not write them back. The
    // connections are collected because teardown has to cut them while this object is still alive
    // and Qt would not yet do so itself.
    m_observations << connect(m_imagesArrayController, &ArrayController::sortDescriptorsChanged, this,
                              [this] { storeSortDescriptors(m_imagesArrayController, ImagesSortDescriptorsKey); })
                   << connect(m_tracksArrayController, &ArrayController::sortDescriptorsChanged, this,
                              [this] { storeSortDescriptors(m_tracksArrayController, TracksSortDescriptorsKey); })
                   << connect(m_wayPointsArrayController, &ArrayController::sortDescriptorsChanged, this,
                              [this] { storeSortDescriptors(m_wayPointsArrayController, WayPointsSortDescriptorsKey); })
                   << connect(m_imagesArrayController, &ArrayController::arrangedObjectsChanged, this,
                              &ZMMainWindowController::scheduleLibraryFlagsUpdate)
                   << connect(m_imagesArrayController, &ArrayController::arrangedObjectValueChanged, this,
                              [this](ManagedObject *, const QString &key) {
                                  // The flags depend on where photos come from and on nothing
                                  // else, so edits of other values cause no work.
                                  if (key == ImageAttributes::sourceIdentifier())
                                      scheduleLibraryFlagsUpdate();
                              });
    // The content was set before the connections existed, so the first evaluation has to be asked
    // for here.
    scheduleLibraryFlagsUpdate();
    // A save after which a deletion can no longer be undone says so on this window.
    if (context)
        m_observations << connect(context, &ManagedObjectContext::deletionsNoLongerUndoable, this,
                                  [this](const Error &error) { ZMAppServices::presentError(error, m_window); });
    m_observations << connect(m_imagesArrayController, &ArrayController::selectionChanged, this, [this] {
        // One preview panel serves all windows, so only its present owner may refresh it. Asking
        // whether it exists comes first because a plain request for the shared panel could create
        // it.
        if (PreviewPanel::sharedPreviewPanelExists() && PreviewPanel::sharedPreviewPanel()->owner() == this
            && PreviewPanel::sharedPreviewPanel()->isVisible())
            PreviewPanel::sharedPreviewPanel()->reloadData();
    });

    // The frame saved under the autosave name; later moves and resizes are saved again.
    const QByteArray geometry = UserDefaults::standard()->dataForKey(WindowFrameAutosaveName);
    if (!geometry.isEmpty())
        m_window->restoreGeometry(geometry);
    // A saved frame can include the minimized state, and the window would then open out of sight.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    // Installed after the frame is restored, so that the restoring itself does not count as a move
    // worth saving.
    m_window->installEventFilter(this);

    // A delay of 0 waits for the next pass of the event loop, when the current set-up has
    // finished. Passing this drops the call if the controller is gone by then.
    performAfterDelay(0, [this] { layoutTimezoneMenu(); }, this);
}

void ZMMainWindowController::observeCameraTimeZone()
{
    Camera *camera = m_document ? m_document->camera() : nullptr;
    if (!camera)
        return;
    m_cameraObservation = connect(camera->notifier(), &ManagedObjectNotifier::valueChanged, this, [this](const QString &key) {
        if (key == CameraAttributes::timeZoneName())
            cameraTimeZoneNameChanged();
    });
    m_isObservingCameraTimeZone = true;
    // The signal reports later changes only, so the zone the camera already has is taken over
    // here.
    cameraTimeZoneNameChanged();
}

bool ZMMainWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Dragging a window edge sends a long run of these events. The save is put off by half a
    // second so that it need not be made for each of them.
    if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        m_frameSaveCall->schedule(0.5);
    // The base class returns false, which lets the event go on to the window. Returning true would
    // keep the window from handling its own moves and resizes.
    return QObject::eventFilter(watched, event);
}

void ZMMainWindowController::saveWindowFrame()
{
    if (m_window)
        UserDefaults::standard()->setValue(WindowFrameAutosaveName, m_window->saveGeometry());
}

// ---- Sort orders ----

SortDescriptors ZMMainWindowController::defaultSortDescriptors(const QString &entityName)
{
    if (entityName == Image::entityName())
        return {{ImageAttributes::timestamp(), true}};
    if (entityName == TrackLog::entityName())
        return {{TrackLogAttributes::beginDate(), true}};
    // The name is the second key, so way points with equal times still come in a settled order.
    if (entityName == WayPoint::entityName())
        return {{WayPointAttributes::timestamp(), true}, {WayPointAttributes::name(), true}};
    return {};
}

// All or nothing: if two descriptors were stored and only the second is unusable, the result is
// the default order and not the first descriptor alone.
SortDescriptors ZMMainWindowController::sortDescriptorsFromData(const QByteArray &data, const QString &entityName)
{
    const SortDescriptors fallback = defaultSortDescriptors(entityName);
    if (data.isEmpty())
        return fallback;
    Error error;
    const QVariant root = KeyedArchive::unarchive(data, &error);
    // The exact type is required because toList() would also convert other kinds of list, such as
    // a list of strings.
    if (error || root.metaType() != QMetaType::fromType<QVariantList>())
        return fallback;
    const QVariantList list = root.toList();
    // An empty list would leave the table with no order at all, so it counts as no stored order.
    if (list.isEmpty())
        return fallback;
    const EntityDescription *entity = ZMDocument::managedObjectModel()->entity(entityName);
    if (!entity)
        return fallback;
    SortDescriptors restored;
    for (const QVariant &item : list) {
        if (item.metaType() != QMetaType::fromType<SortDescriptor>())
            return fallback;
        const SortDescriptor descriptor = item.value<SortDescriptor>();
        // Only keys the entity knows may be read from every object of the list, and the two
        // worked-out values the photo list sorts by (its "Time Zone" and "Keywords" orders).
        static const QStringList derivedImageSortKeys{QStringLiteral("timeZoneState"), QStringLiteral("keywordsSortString")};
        const bool derived = entityName == Image::entityName() && derivedImageSortKeys.contains(descriptor.key);
        // Building a nil test on the key and validating it against the entity answers whether the
        // key exists without fetching anything. A stored key that a model no longer has would
        // otherwise be read from every row.
        if (descriptor.key.isEmpty() || (!derived && !Predicate::isNil(descriptor.key).validate(entity, nullptr)))
            return fallback;
        restored.append(descriptor);
    }
    return restored;
}

SortDescriptors ZMMainWindowController::restoreSortDescriptors(const QString &defaultsKey, const QString &entityName)
{
    return sortDescriptorsFromData(UserDefaults::standard()->dataForKey(defaultsKey), entityName);
}

void ZMMainWindowController::storeSortDescriptors(ArrayController *controller, const QString &key)
{
    Error error;
    const QByteArray data = KeyedArchive::archive(QVariant::fromValue(controller->sortDescriptors()), &error);
    // On failure the order stored earlier stays as it was.
    if (error) {
        qWarning().noquote() << QStringLiteral("Error: %1").arg(error.description());
        return;
    }
    UserDefaults::standard()->setValue(key, data);
}

// ---- Undo and editing ----

UndoManager *ZMMainWindowController::undoManager() const { return m_document ? m_document->undoManager() : nullptr; }

// The manager is null without a document, and asking canUndo first makes the command do nothing
// when there is no step to take back. redo works the same way.
void ZMMainWindowController::undo(QObject *)
{
    if (UndoManager *manager = undoManager(); manager && manager->canUndo())
        manager->undo();
}

void ZMMainWindowController::redo(QObject *)
{
    if (UndoManager *manager = undoManager(); manager && manager->canRedo())
        manager->redo();
}

// The first match wins: the content controller itself, then whatever target it names in turn, then
// the application's delegate. Null means that nobody in this chain takes the action.
QObject *ZMMainWindowController::supplementalTargetForAction(const QByteArray &action, QObject *sender)
{
    if (m_mainViewController) {
        if (ZMResponder::respondsToAction(m_mainViewController, action))
            return m_mainViewController;
        if (QObject *target = ZMResponder::supplementalTarget(m_mainViewController, action, sender))
            return target;
    }
    // The application's delegate ends the chain (application-wide windows such as the media
    // browser).
    if (ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate(); delegate && ZMResponder::respondsToAction(delegate, action))
        return delegate;
    return nullptr;
}

void ZMMainWindowController::quickLookImages(QObject *)
{
    // A second call closes the panel, so one command serves as a switch. The panel is not created
    // just to find out that it is hidden.
    if (PreviewPanel::sharedPreviewPanelExists() && PreviewPanel::sharedPreviewPanel()->isVisible()) {
        PreviewPanel::sharedPreviewPanel()->orderOut();
        return;
    }
    // Installed again at each opening because the panel is shared and may still be showing another
    // window's photos.
    installPreviewPanelDataSource();
    PreviewPanel::sharedPreviewPanel()->makeKeyAndOrderFront();
}

void ZMMainWindowController::slideshowImages(QObject *)
{
    // Unlike the plain preview, a panel that is visible but not in full screen is not closed here;
    // it goes on to full screen.
    if (PreviewPanel::sharedPreviewPanelExists() && PreviewPanel::sharedPreviewPanel()->isVisible()
        && PreviewPanel::sharedPreviewPanel()->isInFullScreenMode()) {
        PreviewPanel::sharedPreviewPanel()->orderOut();
        return;
    }
    installPreviewPanelDataSource();
    PreviewPanel::sharedPreviewPanel()->enterFullScreenMode();
}

void ZMMainWindowController::installPreviewPanelDataSource()
{
    PreviewPanel *panel = PreviewPanel::sharedPreviewPanel();
    // The panel is shared by all windows and can outlive this one, so its callbacks hold a guarded
    // pointer.
    QPointer<ZMMainWindowController> self(this);
    panel->setDataSource(
        this,
        [self] {
            // The list is put together at each request from the selection at that moment, which is
            // why a reload is enough after the selection changes.
            QList<PreviewPanel::Item> items;
            if (!self)
                return items;
            // The array controller hands out general managed objects; anything that is not an
            // image is left out.
            for (ManagedObject *object : self->m_imagesArrayController->selectedObjects())
                if (auto *image = dynamic_cast<Image *>(object))
                    items.append({image->previewItemURL().toLocalFile(), image->previewItemTitle()});
            return items;
        },
        [self](QKeyEvent *event) {
            // Up and Down move the list's selection, as they would in the list.
            if (!self || (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down))
                return false;
            // Moving the selection sets off selectionChanged, and the handler connected in
            // windowDidLoad reloads the panel, so nothing has to be refreshed here.
            if (event->key() == Qt::Key_Up)
                self->selectPreviousImage(nullptr);
            else
                self->selectNextImage(nullptr);
            return true;
        });
}

void ZMMainWindowController::objectDidBeginEditing(QObject *editor)
{
    if (m_mainViewController)
        m_mainViewController->objectDidBeginEditing(editor);
}

void ZMMainWindowController::objectDidEndEditing(QObject *editor)
{
    if (m_mainViewController)
        m_mainViewController->objectDidEndEditing(editor);
}

// Works in four steps: find the edited field, turn back if any field refuses its text, end the
// edit and ask once more, then run the block and return the focus. Each early return skips the
// block, and that is how a caller learns of a refusal.
void ZMMainWindowController::endEditingAndExecuteBlock(const std::function<void()> &block)
{
    // The key window when it is this window or a sheet on it; else this window, whose field keeps
    // its edit while another window is in front (closing or quitting from there).
    QWidget *keyWindow = QApplication::activeWindow();
    if (!keyWindow || (keyWindow != m_window && !(m_window && m_window->isAncestorOf(keyWindow))))
        keyWindow = m_window;
    // A window remembers its focus widget while it is inactive, so the field is found even when
    // another window is in front.
    QWidget *field = keyWindow ? editedField(keyWindow->focusWidget()) : nullptr;
    // Decides between two ways of ending the edit: a cell editor is written through its view, a
    // plain field by losing the focus.
    QAbstractItemView *view = owningItemView(field);
    // A text a field refused keeps the field and cancels the action: the user is taken back to
    // it and told why nothing happened. Any field of the window counts, not only the one being
    // edited: a refused text left with Tab would be lost to a save or close that went on. A cell
    // being edited is read again below.
    if (field && (!validatorAcceptsInput(field) || (!view && zm_fieldRefusesInput(field)))) {
        ZMFieldNote::returnToRefusingField(field);
        return;
    }
    if (QWidget *refusing = ZMFieldNote::refusingField(m_window, field)) {
        ZMFieldNote::returnToRefusingField(refusing);
        return;
    }
    // The block may delete the field, for example by switching the window's content, so it is held
    // weakly.
    QPointer<QWidget> restoreFocus;
    std::optional<ZMFieldCursor> cursor;
    if (field) {
        if (view) {
            // A cell being edited: write it into the model and close the editor. A text the cell
            // refuses keeps it open (the table has said why), and the action does not happen.
            QMetaObject::invokeMethod(view, "commitData", Qt::DirectConnection, Q_ARG(QWidget *, field));
            // A cell can be asked only after commitData, since that is when its text is read. This
            // is why the first test above leaves cells out.
            if (zm_fieldRefusesInput(field)) {
                QApplication::beep();
                field->setFocus(Qt::OtherFocusReason);
                return;
            }
            // commitData leaves the editor open, so it is closed separately. NoHint keeps the view
            // from opening the editor of a neighbouring cell.
            QMetaObject::invokeMethod(view, "closeEditor", Qt::DirectConnection, Q_ARG(QWidget *, field),
                                      Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
            // The cell editor is on its way out, so the focus goes back to the list that held it.
            restoreFocus = view;
        } else {
            restoreFocus = field;
            cursor.emplace(field); // a line edit drops its selection with the focus
            // Makes the spin box turn the typed text into its value before anyone reads it: with
            // "12" typed, value() is 12 from here on.
            if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
                spin->interpretText();
            // clearFocus has an effect only on a widget that really has the keyboard focus. For a
            // field in a background window it would send no event, so the branches below bring
            // about the end of the edit themselves.
            if (field->hasFocus()) {
                field->clearFocus(); // the field ends its edit as it loses the focus
            } else if (auto *edit = qobject_cast<QLineEdit *>(field)) {
                emit edit->editingFinished();
            } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(field)) {
                emit spin->editingFinished();
            } else {
                // Text views and token fields end their edit on losing the focus, which a field of
                // a window in the background already has.
                QFocusEvent focusOut(QEvent::FocusOut, Qt::OtherFocusReason);
                // Sent and not posted, so the field has finished its edit before the check that
                // follows.
                QCoreApplication::sendEvent(field, &focusOut);
            }
            // Its owner read the text as the edit ended, and may have refused it.
            if (zm_fieldRefusesInput(field)) {
                // The last point at which the action can still be called off. The field gets back
                // both the focus and the cursor it had before the attempt.
                ZMFieldNote::returnToRefusingField(field);
                if (cursor)
                    cursor->restore();
                return;
            }
        }
    }
    // The block may close the window and take this controller with it, so the lines after it use
    // local variables only and should stay that way. A null block simply ends the edit.
    if (block)
        block();
    // Back to the field, unless the action took it away (another stage of the window).
    if (restoreFocus && restoreFocus->isVisible()) {
        restoreFocus->setFocus(Qt::OtherFocusReason);
        if (cursor)
            cursor->restore();
    }
}

// Turns the block form into a yes or no: the flag changes only if the block is run. Capturing it
// by reference works because the block runs before the call returns or not at all.
bool ZMMainWindowController::commitEditing()
{
    bool committed = false;
    endEditingAndExecuteBlock([&committed] { committed = true; });
    return committed;
}

// ---- Sheets ----

void ZMMainWindowController::willBeginSheet()
{
    // A depth is counted, not a flag, because one sheet can open while another is still up.
    ++m_sheetDepth;
    // While a sheet changes photos or tracks, rows would otherwise move about in the lists behind
    // it.
    m_imagesArrayController->setAutomaticallyRearrangesObjects(false);
    m_tracksArrayController->setAutomaticallyRearrangesObjects(false);
}

void ZMMainWindowController::didEndSheet()
{
    // A call without a matching begin leaves the depth at 0 and does not make it negative, which
    // would upset the count for the next sheet.
    if (m_sheetDepth > 0)
        --m_sheetDepth;
    // With two sheets open, the first to end brings the depth from 2 to 1 and the lists stay
    // frozen; only the last one releases them.
    if (m_sheetDepth > 0)
        return;
    for (ArrayController *controller : {m_imagesArrayController, m_tracksArrayController}) {
        controller->setAutomaticallyRearrangesObjects(true);
        // Switching the automatic order back on covers later changes, so those made during the
        // sheet are caught up with here.
        controller->rearrangeObjects();
    }
}

ZMSheetContext ZMMainWindowController::sheetContext()
{
    ZMSheetContext context = ZMSheetContext::forDocument(m_document, m_window);
    // A sheet may report its end after this controller is gone, so both callbacks test the pointer
    // first.
    QPointer<ZMMainWindowController> self(this);
    context.willBeginSheet = [self] {
        if (self)
            self->willBeginSheet();
    };
    context.didEndSheet = [self] {
        if (self)
            self->didEndSheet();
    };
    return context;
}

// ---- Saving ----

void ZMMainWindowController::prepareForSave()
{
    // Puts the zone on display into the project just before it is written. An invalid zone is
    // skipped, so a stored one is not overwritten with nothing.
    if (m_displayTimeZone.isValid())
        storeDisplayTimeZone(m_displayTimeZone);
}

void ZMMainWindowController::persistConfiguration(ManagedObjectContext *context)
{
    if (m_mainViewController)
        m_mainViewController->persistConfiguration(context);
}

// ---- Configuration check ----

void ZMMainWindowController::setTrackGeocodeSetupPresenter(TrackGeocodeSetupPresenter presenter)
{
    trackGeocodeSetupPresenter() = std::move(presenter);
}

// True when the set-up is still to be done, at least one track or way point has a time, and there
// is at least one photo. valueKeys is written only together with a true result and may be null for
// a caller that wants just the answer.
bool ZMMainWindowController::needsTrackGeocodingSetup(ManagedObjectContext *context, QSet<QString> *valueKeys)
{
    if (!context)
        return false;
    Configuration *configuration = Configuration::configurationInContext(context);
    // The cheapest test comes first: once the project is set up, no counting takes place.
    if (!configuration || configuration->isSetUpValue())
        return false;
    // Fetch errors count as nothing found.
    const qsizetype timedTracks = context->countForFetchRequest(
        FetchRequest(TrackLog::entityName(), Predicate::isNotNil(TrackLogAttributes::beginDate()), {}, 1));
    const qsizetype timedWayPoints = context->countForFetchRequest(
        FetchRequest(WayPoint::entityName(), Predicate::isNotNil(WayPointAttributes::timestamp()), {}, 1));
    // Either kind of timed data is enough. Testing for zero or less also takes in a count that
    // failed.
    if (timedTracks <= 0 && timedWayPoints <= 0)
        return false;
    if (context->countForFetchRequest(FetchRequest(Image::entityName(), {}, {}, 1)) <= 0)
        return false;
    if (valueKeys) {
        QSet<QString> keys;
        // Only the first 10 points of each segment are looked at, which keeps long tracks quick. A
        // key that first turns up at a segment's eleventh point is missed unless another segment
        // has it early.
        for (TrackSegment *segment : context->fetch<TrackSegment>(FetchRequest(TrackSegment::entityName())))
            keys.unite(segment->trackPoints().keysOfFirst(kValueKeyPointsPerSegment));
        // Tracks without any keys, or a project with way points only, fall back to the set already
        // in the configuration.
        if (keys.isEmpty())
            keys = configuration->trackLogGeocodingAttributeSet();
        *valueKeys = keys;
    }
    return true;
}

void ZMMainWindowController::checkConfigurationIsSetup()
{
    ManagedObjectContext *context = m_document ? m_document->managedObjectContext() : nullptr;
    QSet<QString> valueKeys;
    if (!needsTrackGeocodingSetup(context, &valueKeys))
        return;
    // An empty presenter tests as false, so without one nothing is shown and the configuration
    // stays as it is.
    if (const TrackGeocodeSetupPresenter &presenter = trackGeocodeSetupPresenter())
        presenter(this, valueKeys);
}

ZMNavigationSheetController *ZMMainWindowController::beginSheet(ZMSheetViewController *page)
{
    if (!page)
        return nullptr;
    // Pages that work on photos get a function and not a finished list, so they receive the
    // selection as it is when they ask. After the controller is gone the answer is an empty list.
    if (auto *imagesPage = qobject_cast<ZMImagesSheetViewController *>(page)) {
        QPointer<ZMMainWindowController> self(this);
        imagesPage->setImagesProvider([self](bool selectedOnly) {
            return self ? self->imagesForSheet(selectedOnly) : QList<Image *>();
        });
    }
    auto *sheet = new ZMNavigationSheetController(sheetContext(), page);
    sheet->beginSheetWithCompletionHandler();
    return sheet;
}

QList<Image *> ZMMainWindowController::imagesForSheet(bool selectedOnly) const
{
    if (!m_imagesArrayController)
        return {};
    // Both sources hold general managed objects, which imagesAmong narrows down to images. The
    // choice is between the selection and everything the list currently shows.
    return Image::imagesAmong(selectedOnly ? m_imagesArrayController->selectedObjects()
                                           : m_imagesArrayController->arrangedObjects());
}

// ---- Library flags ----

void ZMMainWindowController::scheduleLibraryFlagsUpdate() { m_libraryFlagsCall->schedule(0); }

void ZMMainWindowController::updateLibraryFlags()
{
    ManagedObjectContext *context = m_document ? m_document->managedObjectContext() : nullptr;
    int flags = 0;
    if (context) {
        // Called after every change of the photo list: the project's few different source
        // identifiers are tested rather than every photo.
        const QString key = ImageAttributes::sourceIdentifier();
        const std::optional<QStringList> sources =
            ManagedObjectContextPrivateAccess::distinctStringValues(context, Image::entityName(), key);
        // An empty list is still a valid answer: a project with no photos matches nothing and the
        // flags stay 0. Only a missing answer leads to the fetch below.
        if (sources) {
            // Static, so the format text is parsed once and not at each change of the list.
            static const Predicate isPhotos = Predicate::format(QStringLiteral("(SELF like %@) OR (SELF like %@)"),
                                                                {kPhotosImagePattern, kPhotosMoviePattern});
            if (std::any_of(sources->cbegin(), sources->cend(),
                            [](const QString &source) { return isPhotos.evaluateValue(source); }))
                flags = 4;
        } else {
            // Asks the store itself the same question about the photos. One match settles it,
            // hence the limit of 1.
            FetchRequest request(Image::entityName(),
                                 Predicate::format(QStringLiteral("(%K like %@) OR (%K like %@)"),
                                                   {key, kPhotosImagePattern, key, kPhotosMoviePattern}),
                                 {}, 1);
            if (!context->executeFetchRequest(request).isEmpty())
                flags = 4;
        }
    }
    // Listeners hear only of a real change, although this runs after each change of the list.
    if (flags != m_libraryFlags) {
        m_libraryFlags = flags;
        emit libraryFlagsChanged();
    }
    // Asked for even when the flags are unchanged, because the list has changed and toolbar items
    // may depend on its content.
    m_toolbarValidationCall->schedule(0);
}

// ---- Date styles ----

void ZMMainWindowController::setDateFormatterDateStyle(ZMDateFormatterStyle style)
{
    // Setting the same style again sends no signal, so the views are not made to format their
    // dates anew for nothing.
    if (style == m_dateStyle)
        return;
    m_dateStyle = style;
    emit dateFormatterDateStyleChanged();
}

void ZMMainWindowController::setDateFormatterTimeStyle(ZMDateFormatterStyle style)
{
    if (style == m_timeStyle)
        return;
    m_timeStyle = style;
    emit dateFormatterTimeStyleChanged();
}

// ---- Closing ----

void ZMMainWindowController::windowWillCloseTeardown()
{
    if (m_closed)
        return;
    // Set before anything else so that a second call, from the destructor or from the document
    // going away during teardown, returns at once.
    m_closed = true;
    // Saved directly because the delayed save is cancelled on the next line, and a move within the
    // last half second would be lost with it.
    saveWindowFrame();
    m_frameSaveCall->cancel();
    if (m_window)
        m_window->removeEventFilter(this);
    // Edits are dropped here, not committed. Whoever wants to keep them has to call commitEditing
    // before the window closes.
    if (m_mainViewController)
        m_mainViewController->discardEditing();
    if (m_timeZonePopUpButton) {
        // Hidden at once because deleteLater removes it only when control is back in the event
        // loop. The pointer is cleared so that nothing uses it in between.
        m_timeZonePopUpButton->hide();
        m_timeZonePopUpButton->deleteLater();
        m_timeZonePopUpButton = nullptr;
    }
    // Cut before the lists lose their context, or emptying them would set off the handlers for
    // sort orders, selection and library flags.
    for (const QMetaObject::Connection &c : std::as_const(m_observations))
        disconnect(c);
    m_observations.clear();
    // Disconnecting stops new requests, but one made earlier may still be waiting.
    m_libraryFlagsCall->cancel();
    for (ArrayController *controller : {m_imagesArrayController, m_tracksArrayController, m_wayPointsArrayController}) {
        // Automatic content is switched off before the context is taken away, in that order for
        // each list.
        controller->setAutomaticallyPreparesContent(false);
        controller->setManagedObjectContext(nullptr);
    }
    // The panes hold this controller; clearing their links breaks the cycle.
    if (m_mainViewController) {
        if (ZMMasterViewController *master = m_mainViewController->masterViewController())
            master->setMainWindowController(nullptr);
        if (ZMMapViewController *map = m_mainViewController->mapViewController())
            map->setMainWindowController(nullptr);
        if (ZMInspectorViewController *inspector = m_mainViewController->inspectorViewController())
            inspector->setMainWindowController(nullptr);
    }
    // The bar is told to forget its delegate while both still exist, since the window goes on
    // living until the deferred deletion.
    if (m_toolbar)
        m_toolbar->setDelegate(nullptr);
}

// ---- What the features ask of the window -------------------------------------------------------------

QAction *ZMMainWindowController::action(const QString &name) const
{
    // Null when there is no window, no menu or no action of that name, so the result has to be
    // tested.
    ZMMainMenu *menu = m_window ? ZMMainMenu::menuOf(m_window) : nullptr;
    return menu ? menu->action(name) : nullptr;
}

namespace {
// Gathers the null tests for the calls below: without content or without a master pane each of
// them does nothing and reports nothing.
ZMMasterViewController *masterOf(const ZMMainViewController *content)
{
    return content ? content->masterViewController() : nullptr;
}
} // namespace

void ZMMainWindowController::showList(int index)
{
    if (ZMMasterViewController *master = masterOf(m_mainViewController))
        master->selectTabAtIndex(index);
}

// The paths are handed on as they are; the master pane does the loading. Callers get no result
// back, here or from the other loaders.
void ZMMainWindowController::loadImagesFromPaths(const QStringList &paths)
{
    if (ZMMasterViewController *master = masterOf(m_mainViewController))
        master->loadImagesFromPaths(paths);
}

void ZMMainWindowController::loadTrackLogsFromPaths(const QStringList &paths)
{
    if (ZMMasterViewController *master = masterOf(m_mainViewController))
        master->loadTrackLogsFromPaths(paths);
}

// The objects stay as untyped variants here, so their form is a matter between the sender and the
// master pane.
void ZMMainWindowController::loadImagesFromMediaBrowserObjects(const QVariantList &objects)
{
    if (ZMMasterViewController *master = masterOf(m_mainViewController))
        master->loadImagesFromMediaBrowserObjects(objects);
}

void ZMMainWindowController::loadImagesFromPhotosPasteboardObjects(const QVariantList &objects)
{
    if (ZMMasterViewController *master = masterOf(m_mainViewController))
        master->loadImagesFromPhotosPasteboardObjects(objects);
}
