#pragma once
// HelpWindowController: the help window, made once and kept by the application delegate (closing
// only hides it). Its toolbar holds back, forward and the search field; its menus Print… and Open
// in Browser (File), Find, Find Next and Find Previous (Edit; tags 1 to 3) and Back and Forward
// (Go). The commands go to the page, which also decides whether they are enabled. The window's
// anchor ties the table of contents and the page together: a change from either side goes to the
// other.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class HelpSearchField;
class HelpSourceViewController;
class HelpViewerSplitViewController;
class HelpWebViewController;
class QAction;
class QMainWindow;

class HelpWindowController : public QObject
{
    Q_OBJECT
public:
    explicit HelpWindowController(QObject *parent = nullptr);
    ~HelpWindowController() override;

    QMainWindow *window() const;
    void showWindow();

    HelpSearchField *searchField() const { return m_searchField; }
    HelpSourceViewController *sourceViewController() const { return m_sourceViewController; }
    HelpWebViewController *webViewController() const { return m_webViewController; }
    HelpViewerSplitViewController *contentViewController() const { return m_splitViewController; }

    QString anchor() const { return m_anchor; }
    // A different anchor goes on to the table of contents and the page.
    void setAnchor(const QString &anchor);

    // The search field's action: its text becomes the page's search string.
    void performSearchAction(QObject *sender = nullptr);

    // A command by name: "print", "openInBrowser", "find", "findNext", "findPrevious", "back",
    // "forward" (menu items), "toolbarBack", "toolbarForward" (toolbar buttons).
    QAction *action(const QString &name) const;
    // Updates the enabled state of every command.
    void validateItems();

private:
    QAction *addCommand(const QString &name, const QString &text, const QByteArray &selector, int tag = 0);

    QPointer<QMainWindow> m_window;
    HelpSearchField *m_searchField = nullptr;
    HelpViewerSplitViewController *m_splitViewController = nullptr;
    HelpSourceViewController *m_sourceViewController = nullptr;
    HelpWebViewController *m_webViewController = nullptr;
    QString m_anchor;
    QHash<QString, QAction *> m_actions;
    QList<QAction *> m_toolbarItems;
};
