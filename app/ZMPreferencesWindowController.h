#pragma once
// ZMPreferencesWindowController: the preferences window with one pane per registered pane
// (ZMPreferencesPaneRegistry), in the registry's order. The application delegate makes it on
// first use and keeps it for the run; closing the window only hides it.

#include <QObject>
#include <QPointer>

class QWidget;
class ZMPreferencesTabViewController;
class ZMPreferencesWindow;

class ZMPreferencesWindowController : public QObject
{
    Q_OBJECT
public:
    // Builds the window (not shown) with the panes registered now.
    explicit ZMPreferencesWindowController(QObject *parent = nullptr);
    ~ZMPreferencesWindowController() override;

    ZMPreferencesWindow *window() const;
    ZMPreferencesTabViewController *contentViewController() const { return m_tabViewController; }

    // Shows the window and brings it to the front.
    void showWindow();
    // Selects the first pane whose panel path equals `path` ignoring case and returns it; nullptr
    // when no pane has that path (the selection stays).
    QWidget *showPanelWithPath(const QString &path);

private:
    QPointer<ZMPreferencesWindow> m_window;
    ZMPreferencesTabViewController *m_tabViewController = nullptr;
};
