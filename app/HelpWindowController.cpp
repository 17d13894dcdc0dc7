/*
 * Builds the help window in the constructor and routes its commands to the web view controller by
 * method name. The menu items and toolbar buttons are made by one helper, which files them in a
 * hash by object name; the toolbar list decides which of the page's two validators is asked, both
 * when states are refreshed and again when a command fires. The page and the contents list come
 * from the split view, so they are fetched and linked only after the commands exist, and the first
 * validation runs last. Anchor changes pass through one setter, whose equality test ends any echo
 * between the two sides.
 */
#include "app/HelpWindowController.h"

#include "app/HelpSearchField.h"
#include "app/HelpSourceViewController.h"
#include "app/HelpViewerSplitViewController.h"
#include "app/HelpWebViewController.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>

HelpWindowController::HelpWindowController(QObject *parent) : QObject(parent)
{
    m_window = new QMainWindow;
    m_window->setObjectName(QStringLiteral("helpWindow"));
    m_window->setWindowTitle(tr("%1 Help").arg(ZMApplicationDelegate::applicationName()));
    // The split view becomes the central widget, so the main window owns it and deletes it; the
    // controller's plain pointers to it are only borrowed.
    m_splitViewController = new HelpViewerSplitViewController;
    m_window->setCentralWidget(m_splitViewController);
    m_window->resize(900, 640);

    QStyle *style = m_window->style();
    QToolBar *toolbar = m_window->addToolBar(tr("Navigation"));
    toolbar->setObjectName(QStringLiteral("helpToolbar"));
    toolbar->setMovable(false);
    QAction *back = addCommand(QStringLiteral("toolbarBack"), tr("Back"), "goBack");
    back->setIcon(style->standardIcon(QStyle::SP_ArrowBack));
    QAction *forward = addCommand(QStringLiteral("toolbarForward"), tr("Forward"), "goForward");
    forward->setIcon(style->standardIcon(QStyle::SP_ArrowForward));
    toolbar->addAction(back);
    toolbar->addAction(forward);
    // Both validators rely on this list. A toolbar button missing from it would be checked as a
    // menu item.
    m_toolbarItems << back << forward;
    // An expanding blank widget takes up the free width and so pushes the search field to the far
    // end of the toolbar.
    auto *spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    m_searchField = new HelpSearchField(toolbar);
    m_searchField->setMaximumWidth(240);
    toolbar->addWidget(m_searchField);
    connect(m_searchField, &HelpSearchField::searchRequested, this, [this] { performSearchAction(m_searchField); });

    QMenu *file = m_window->menuBar()->addMenu(tr("&File"));
    QAction *print = addCommand(QStringLiteral("print"), tr("&Print\u2026"), "printHelpDocument");
    print->setShortcut(QKeySequence::Print);
    file->addAction(print);
    file->addAction(addCommand(QStringLiteral("openInBrowser"), tr("Open in &Browser"), "openHelpDocumentInBrowser"));
    QMenu *edit = m_window->menuBar()->addMenu(tr("&Edit"));
    // The three find commands share one selector; the tag stored on the action is what lets the
    // page tell them apart.
    QAction *find = addCommand(QStringLiteral("find"), tr("&Find\u2026"), "performFindPanelAction", HelpWebViewController::ShowFindInterface);
    find->setShortcut(QKeySequence::Find);
    QAction *next = addCommand(QStringLiteral("findNext"), tr("Find &Next"), "performFindPanelAction", HelpWebViewController::FindNext);
    next->setShortcut(QKeySequence::FindNext);
    QAction *previous = addCommand(QStringLiteral("findPrevious"), tr("Find Pre&vious"), "performFindPanelAction",
                                   HelpWebViewController::FindPrevious);
    previous->setShortcut(QKeySequence::FindPrevious);
    edit->addActions({find, next, previous});
    QMenu *go = m_window->menuBar()->addMenu(tr("&Go"));
    // Back and Forward get actions of their own here instead of reusing the toolbar's. Only the
    // menu versions carry the shortcuts, because Qt treats one key sequence on two enabled actions
    // as ambiguous and triggers neither.
    QAction *backItem = addCommand(QStringLiteral("back"), tr("&Back"), "goBack");
    backItem->setShortcut(QKeySequence::Back);
    QAction *forwardItem = addCommand(QStringLiteral("forward"), tr("&Forward"), "goForward");
    forwardItem->setShortcut(QKeySequence::Forward);
    go->addActions({backItem, forwardItem});
    for (QMenu *menu : {file, edit, go})
        connect(menu, &QMenu::aboutToShow, this, &HelpWindowController::validateItems);

    // Connecting the parts: both sides know this controller; the page knows the search field.
    m_sourceViewController = m_splitViewController->sourceViewController();
    m_webViewController = m_splitViewController->webViewController();
    m_sourceViewController->setWindowController(this);
    m_webViewController->setWindowController(this);
    m_webViewController->setSearchField(m_searchField);
    // Opening a menu refreshes the states too, but a shortcut works without opening one and a
    // disabled action ignores its shortcut, so the page must also be able to ask for a refresh.
    connect(m_webViewController, &HelpWebViewController::validationChanged, this, &HelpWindowController::validateItems);
    validateItems();
}

// The window has no parent and is deleted here, along with the actions and widgets it owns.
HelpWindowController::~HelpWindowController() { delete m_window; }

QMainWindow *HelpWindowController::window() const { return m_window; }

void HelpWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Makes a command whose behaviour is a method name. The selector must name an invokable method of
// the page that takes one QObject pointer; the compiler can't check this, and a wrong name only
// shows when the command fires.
QAction *HelpWindowController::addCommand(const QString &name, const QString &text, const QByteArray &selector, int tag)
{
    auto *item = new QAction(text, m_window);
    item->setObjectName(name);
    item->setProperty("action", selector);
    // A tag of 0 means none: the property stays unset, and reading it as a number gives 0 as well.
    if (tag)
        item->setProperty("tag", tag);
    m_actions.insert(name, item);
    connect(item, &QAction::triggered, this, [this, item, selector] {
        if (!m_webViewController)
            return;
        // The item is validated again at the moment of use, since its enabled state may date from
        // an earlier refresh.
        const bool toolbar = m_toolbarItems.contains(item);
        if (!(toolbar ? m_webViewController->validateToolbarItem(item) : m_webViewController->validateMenuItem(item)))
            return;
        // The direct connection runs the method before this handler returns, with the action as
        // sender so that the page can read its tag.
        QMetaObject::invokeMethod(m_webViewController, selector.constData(), Qt::DirectConnection, Q_ARG(QObject *, item));
    });
    return item;
}

QAction *HelpWindowController::action(const QString &name) const { return m_actions.value(name); }

void HelpWindowController::validateItems()
{
    if (!m_webViewController)
        return;
    // The const view keeps the loop from detaching the shared hash, which would copy it.
    for (QAction *item : std::as_const(m_actions)) {
        const bool toolbar = m_toolbarItems.contains(item);
        item->setEnabled(toolbar ? m_webViewController->validateToolbarItem(item) : m_webViewController->validateMenuItem(item));
    }
}

void HelpWindowController::setAnchor(const QString &anchor)
{
    if (anchor == m_anchor)
        return;
    // Stored before it is passed on: if either side reports the same anchor back during these
    // calls, the test above already matches and the exchange stops.
    m_anchor = anchor;
    if (m_sourceViewController)
        m_sourceViewController->setAnchor(anchor);
    if (m_webViewController)
        m_webViewController->setAnchor(anchor);
}

// The sender is ignored; the text is read from the field at the time of the call.
void HelpWindowController::performSearchAction(QObject *)
{
    if (m_webViewController)
        m_webViewController->setSearchString(m_searchField->text());
}
