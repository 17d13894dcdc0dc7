/*
 * Keeps the main window controller and document that a pane works on, and hands out the
 * controller's array controllers, which are null while no controller is set. Display changes run
 * one way: applyDisplayTimeZone calls updateDateFormatter, which calls applyDateFormatter, where a
 * pane redraws its dates.
 */
#include "shell/ZMMainWindowViewController.h"

#include "shell/ZMMainWindowController.h"
#include "util/ZMDateFormatter.h"

ZMMainWindowViewController::ZMMainWindowViewController(QWidget *parent) : ZMViewController(parent) {}
ZMMainWindowViewController::~ZMMainWindowViewController() = default;

// The document always follows the controller, so a null controller clears it too, and a document
// given through setDocument lasts only until the next call here.
void ZMMainWindowViewController::setMainWindowController(ZMMainWindowController *controller)
{
    m_mainWindowController = controller;
    m_document = controller ? controller->document() : nullptr;
}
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
// Made on first use, so a pane that shows no dates never builds one.
ZMDateFormatter *ZMMainWindowViewController::dateFormatter()
{
    if (!m_dateFormatter)
        m_dateFormatter = std::make_unique<ZMDateFormatter>();
    return m_dateFormatter.get();
}
// Destroys the previous formatter, so a pointer taken earlier from dateFormatter() must not be
// kept. Passing null makes the next dateFormatter() call build a default one.
void ZMMainWindowViewController::setDateFormatter(std::unique_ptr<ZMDateFormatter> formatter)
{
    m_dateFormatter = std::move(formatter);
}
void ZMMainWindowViewController::objectDidBeginEditing(QObject *) {}
void ZMMainWindowViewController::objectDidEndEditing(QObject *) {}
void ZMMainWindowViewController::startObservingMainWindowController() {}
void ZMMainWindowViewController::stopObservingMainWindowController() {}
void ZMMainWindowViewController::applyDisplayTimeZone() { updateDateFormatter(); }
void ZMMainWindowViewController::updateDateFormatter() { applyDateFormatter(); }

ZMMainWindowController *ZMMainWindowViewController::mainWindowController() const
{
    return m_mainWindowController;
}

ZMDocument *ZMMainWindowViewController::document() const
{
    return m_document;
}

void ZMMainWindowViewController::setDocument(ZMDocument *document)
{
    m_document = document;
}
