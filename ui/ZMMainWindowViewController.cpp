/*
 * Ties a pane to its project window and keeps the pane's date formatter in step with it. Setting a
 * window drops the old connections, stores the window and its document, then connects to the new
 * one, which configures the formatter at once and calls applyDateFormatter. The observing flag and
 * the list of connections change together, so a window is followed once at a time.
 */
#include "ui/ZMMainWindowViewController.h"

#include "model/ZMDocument.h"
#include "ui/ZMProjectWindow.h"
#include "util/ZMDateFormatter.h"

ZMMainWindowViewController::ZMMainWindowViewController(QWidget *parent) : ZMViewController(parent) {}

ZMMainWindowViewController::~ZMMainWindowViewController()
{
    // The connections are cut here because the members their slots use are destroyed before the
    // QObject base would drop them.
    if (m_isObserving) {
        m_isObserving = false;
        stopObservingMainWindowController();
    }
}

ZMProjectWindow *ZMMainWindowViewController::mainWindowController() const { return m_mainWindowController; }

void ZMMainWindowViewController::setMainWindowController(ZMProjectWindow *controller)
{
    if (controller == m_mainWindowController)
        return;
    // The old window must be let go before the pointer changes: updateDateFormatter reads the
    // pointer, so a late signal from the old window would be answered with the new one's settings.
    if (m_isObserving) {
        m_isObserving = false;
        stopObservingMainWindowController();
    }
    m_mainWindowController = controller;
    m_document = controller ? controller->document() : nullptr;
    // Window and document are already stored here, as starting to observe runs virtual hooks that
    // may ask for either.
    if (controller && !m_isObserving) {
        m_isObserving = true;
        startObservingMainWindowController();
    }
    emit mainWindowControllerChanged();
}

ZMDocument *ZMMainWindowViewController::document() const { return m_document; }

void ZMMainWindowViewController::setDocument(ZMDocument *document) { m_document = document; }

ArrayController *ZMMainWindowViewController::imagesArrayController() const
{
    return m_mainWindowController ? m_mainWindowController->imagesArrayController() : nullptr;
}

ArrayController *ZMMainWindowViewController::tracksArrayController() const
{
    return m_mainWindowController ? m_mainWindowController->tracksArrayController() : nullptr;
}

ArrayController *ZMMainWindowViewController::wayPointsArrayController() const
{
    return m_mainWindowController ? m_mainWindowController->wayPointsArrayController() : nullptr;
}

void ZMMainWindowViewController::persistConfiguration(ManagedObjectContext *) {}

ZMDateFormatter *ZMMainWindowViewController::dateFormatter()
{
    // After setDateFormatter(nullptr) the next call makes a fresh formatter, which has the
    // window's settings only once updateDateFormatter has run.
    if (!m_dateFormatter)
        m_dateFormatter = std::make_unique<ZMDateFormatter>();
    return m_dateFormatter.get();
}

void ZMMainWindowViewController::setDateFormatter(std::unique_ptr<ZMDateFormatter> formatter)
{
    m_dateFormatter = std::move(formatter);
}

void ZMMainWindowViewController::objectDidBeginEditing(QObject *editor)
{
    if (m_mainWindowController)
        m_mainWindowController->objectDidBeginEditing(editor);
}

void ZMMainWindowViewController::objectDidEndEditing(QObject *editor)
{
    if (m_mainWindowController)
        m_mainWindowController->objectDidEndEditing(editor);
}

void ZMMainWindowViewController::startObservingMainWindowController()
{
    ZMProjectWindow *controller = m_mainWindowController;
    if (!controller)
        return;
    m_observations << connect(controller, &ZMProjectWindow::displayTimeZoneChanged, this,
                              &ZMMainWindowViewController::applyDisplayTimeZone)
                   << connect(controller, &ZMProjectWindow::dateFormatterDateStyleChanged, this,
                              &ZMMainWindowViewController::updateDateFormatter)
                   << connect(controller, &ZMProjectWindow::dateFormatterTimeStyleChanged, this,
                              &ZMMainWindowViewController::updateDateFormatter)
                   << connect(controller, &QObject::destroyed, this, [this] {
                          // The window went first: nothing is observed any more.
                          m_isObserving = false;
                          m_observations.clear();
                          // A QPointer is cleared before destroyed is emitted, so listeners
                          // already read a null window.
                          emit mainWindowControllerChanged();
                      });
    // The initial notifications of the three keys.
    applyDisplayTimeZone();
    updateDateFormatter();
    updateDateFormatter();
}

void ZMMainWindowViewController::stopObservingMainWindowController()
{
    for (const QMetaObject::Connection &c : std::as_const(m_observations))
        disconnect(c);
    m_observations.clear();
}

void ZMMainWindowViewController::applyDisplayTimeZone() { updateDateFormatter(); }

void ZMMainWindowViewController::updateDateFormatter()
{
    ZMDateFormatter *formatter = dateFormatter();
    // Without a window the formatter keeps its last settings, and the hook below still runs.
    if (m_mainWindowController)
        m_mainWindowController->configureDateFormatter(formatter);
    applyDateFormatter();
}
