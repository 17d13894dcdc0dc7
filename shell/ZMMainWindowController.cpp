/*
 * Builds a project window around a document and gives access to its parts. The constructor makes
 * the window and the array controllers for photos, track logs and waypoints, then windowDidLoad
 * fills the window with the toolbar and the main view controller. The date and time styles kept
 * here are applied to formatters by configureDateFormatter.
 */
#include "shell/ZMMainWindowController.h"

#include "platform/store/ArrayController.h"

#include <QComboBox>
#include "shell/ZMMainViewController.h"
#include "shell/ZMParentWindow.h"
#include "shell/ZMToolbar.h"

ZMMainWindowController::ZMMainWindowController(ZMDocument *document) : m_document(document)
{
    m_window = new ZMParentWindow;
    m_imagesArrayController = new ArrayController(QStringLiteral("Image"), this);
    m_tracksArrayController = new ArrayController(QStringLiteral("TrackLog"), this);
    m_wayPointsArrayController = new ArrayController(QStringLiteral("WayPoint"), this);
    // Has to come after the window is made, because windowDidLoad puts the toolbar and the main
    // view into it.
    windowDidLoad();
}
// The window takes its toolbar and central widget with it. It goes while the array controllers
// still exist: they are children of this object, freed after this body has run.
ZMMainWindowController::~ZMMainWindowController() { delete m_window; }
void ZMMainWindowController::installAsDocumentWindowFactory() {}
void ZMMainWindowController::showWindow() { m_window->show(); }
// Null without a document, so callers have to check the result.
UndoManager *ZMMainWindowController::undoManager() const { return m_document ? m_document->undoManager() : nullptr; }
void ZMMainWindowController::undo(QObject *) {}
void ZMMainWindowController::redo(QObject *) {}
void ZMMainWindowController::objectDidBeginEditing(QObject *) {}
void ZMMainWindowController::objectDidEndEditing(QObject *) {}
void ZMMainWindowController::willBeginSheet() {}
void ZMMainWindowController::didEndSheet() {}
ZMSheetContext ZMMainWindowController::sheetContext() { return ZMSheetContext::forDocument(m_document, m_window); }
void ZMMainWindowController::prepareForSave() {}
void ZMMainWindowController::persistConfiguration(ManagedObjectContext *) {}
void ZMMainWindowController::checkConfigurationIsSetup() {}
// The block runs before this call returns, so it may refer to the caller's local variables. It
// must not be empty, since calling an empty std::function throws.
void ZMMainWindowController::endEditingAndExecuteBlock(const std::function<void()> &block) { block(); }
void ZMMainWindowController::updateLibraryFlags() {}
// Takes effect at the next configureDateFormatter call; the same goes for the time style.
void ZMMainWindowController::setDateFormatterDateStyle(ZMDateFormatterStyle style) { m_dateStyle = style; }
void ZMMainWindowController::setDateFormatterTimeStyle(ZMDateFormatterStyle style) { m_timeStyle = style; }
void ZMMainWindowController::windowDidLoad()
{
    m_toolbar = new ZMToolbar(QStringLiteral("MainToolbar"), m_window);
    m_window->addToolBar(m_toolbar);
    m_mainViewController = new ZMMainViewController;
    // The toolbar is handed over before the view controller enters the window, so that it is
    // already there when the view loads.
    m_mainViewController->setToolbar(m_toolbar);
    m_window->setCentralWidget(m_mainViewController);
}
void ZMMainWindowController::windowWillCloseTeardown() {}
void ZMMainWindowController::storeSortDescriptors(ArrayController *, const QString &) {}

ZMDocument *ZMMainWindowController::document() const
{
    return m_document;
}

ZMParentWindow *ZMMainWindowController::window() const
{
    return m_window;
}

ZMMainViewController *ZMMainWindowController::mainViewController() const
{
    return m_mainViewController;
}

ZMToolbar *ZMMainWindowController::toolbar() const
{
    return m_toolbar;
}

QComboBox *ZMMainWindowController::timeZonePopUpButton() const
{
    return m_timeZonePopUpButton;
}
