// The application delegate's application-wide windows: preferences.
#include "shell/ZMApplicationDelegate.h"

#include "shell/ZMDocumentController.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMPreferencesWindowController.h"

// Creates the controller on first use and keeps it, so both ways of opening the preferences share
// one window. The delegate owns it; callers must not delete the pointer.
ZMPreferencesWindowController *ZMApplicationDelegate::preferencesWindowController()
{
    if (!m_preferencesWindowController)
        m_preferencesWindowController = std::make_unique<ZMPreferencesWindowController>();
    return m_preferencesWindowController.get();
}

void ZMApplicationDelegate::showPreferences(QObject *) { preferencesWindowController()->showWindow(); }

QWidget *ZMApplicationDelegate::showPreferencesPanelWithPath(const QString &path)
{
    ZMPreferencesWindowController *controller = preferencesWindowController();
    // The window is shown whatever the path turns out to be; the panel lookup's result is returned
    // unchanged.
    controller->showWindow();
    return controller->showPanelWithPath(path);
}
