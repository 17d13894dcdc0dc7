/*
 * Builds a fixed-size window around one tab controller, placing that controller's toolbar and pane
 * stack separately, and fills it from the pane registry. Choosing a pane and showing the window
 * are separate steps: showPanelWithPath only changes the selection, so a caller that wants the
 * pane on screen also calls showWindow. The window has no parent, so this controller deletes it.
 */
#include "app/ZMPreferencesWindowController.h"

#include "app/ZMPreferencesTabViewController.h"
#include "app/ZMPreferencesWindow.h"
#include "ui/ZMPreferencesPaneRegistry.h"
#include "ui/ZMPreferencesViewController.h"
#include "ui/ZMTemplateIcon.h"

#include <QLayout>
#include <QToolBar>

ZMPreferencesWindowController::ZMPreferencesWindowController(QObject *parent) : QObject(parent)
{
    m_window = new ZMPreferencesWindow;
    m_window->setObjectName(QStringLiteral("preferencesWindow"));
    m_tabViewController = new ZMPreferencesTabViewController(m_window);
    m_window->addToolBar(Qt::TopToolBarArea, m_tabViewController->toolbar());
    m_window->setCentralWidget(m_tabViewController);
    // The window is as large as its content: the selected pane decides its height.
    m_window->layout()->setSizeConstraint(QLayout::SetFixedSize);

    for (const ZMPreferencesPane &pane : ZMPreferencesPaneRegistry::panes()) {
        QWidget *widget = pane.maker ? pane.maker() : nullptr;
        if (!widget)
            continue;
        if (!ZMPreferencesViewController::from(widget)) {
            qWarning("Preferences pane \"%s\" is not a preferences view controller", qPrintable(pane.path));
            // The widget has not been handed to addTabItem yet, so nothing else would free it.
            delete widget;
            continue;
        }
        m_tabViewController->addTabItem(pane.path, pane.title,
                                        zm_templateIcon(pane.icon, ZMPreferencesTabViewController::ButtonSize), widget);
    }
}

// The tab controller is a child of the window and goes with it.
ZMPreferencesWindowController::~ZMPreferencesWindowController() { delete m_window; }

ZMPreferencesWindow *ZMPreferencesWindowController::window() const { return m_window; }

void ZMPreferencesWindowController::showWindow()
{
    // The weak pointer turns null if the window was destroyed earlier.
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QWidget *ZMPreferencesWindowController::showPanelWithPath(const QString &path)
{
    const auto &items = m_tabViewController->tabItems();
    for (int i = 0; i < items.size(); ++i) {
        ZMPreferencesViewController *pane = ZMPreferencesViewController::from(items.at(i).viewController);
        if (pane && pane->panelPath().compare(path, Qt::CaseInsensitive) == 0) {
            m_tabViewController->setSelectedTabItemIndex(i);
            return items.at(i).viewController;
        }
    }
    return nullptr;
}
