/*
 * Switches between preference panes with a row of toolbar buttons, one per item, each tied to its
 * pane by an identifier. A click is looked up by the button's object name and ends in
 * setSelectedTabItemIndex, which changes the page, resizes the window to it and then sets the
 * checked state of the buttons. The selected index is the single source for that state; the
 * buttons only mirror it.
 */
#include "app/ZMPreferencesTabViewController.h"

#include <QLayout>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A stack as large as its current page: the other pages do not count.
class PaneStack : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;
    // Takes the larger of three sizes in each direction: a hint of 300x200 with a minimum hint of
    // 320x150 gives 320x200. An empty stack returns an invalid size, which layouts ignore.
    QSize sizeHint() const override
    {
        QWidget *page = currentWidget();
        return page ? page->sizeHint().expandedTo(page->minimumSizeHint()).expandedTo(page->minimumSize()) : QSize();
    }
    QSize minimumSizeHint() const override
    {
        QWidget *page = currentWidget();
        return page ? page->minimumSizeHint().expandedTo(page->minimumSize()) : QSize();
    }
};

} // namespace

ZMPreferencesTabViewController::ZMPreferencesTabViewController(QWidget *parent) : ZMViewController(parent)
{
    m_toolbar = new QToolBar(tr("Panes"), this);
    m_toolbar->setObjectName(QStringLiteral("preferencesToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // A main window offers this action in its context menu. Hidden and disabled, it cannot be used
    // to put away the buttons that switch panes.
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(ButtonSize, ButtonSize));

    m_stack = new PaneStack(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
}

ZMPreferencesTabViewController::~ZMPreferencesTabViewController() = default;

// Ignores a null pane. Identifiers should be unique, because the lookup stops at the first match
// while updateToolbar checks each button that bears the selected one.
void ZMPreferencesTabViewController::addTabItem(const QString &identifier, const QString &label, const QIcon &image,
                                                QWidget *viewController)
{
    if (!viewController)
        return;
    // The button of the toolbar item: a borderless toggle with the item's image, named by the
    // item's identifier, sending selectTabViewItemFromToolbarButton.
    auto *button = new QToolButton(m_toolbar);
    button->setObjectName(identifier);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(image);
    button->setIconSize(QSize(ButtonSize, ButtonSize));
    button->setText(label);
    button->setToolTip(label);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Uses clicked and not toggled, because setChecked in updateToolbar emits toggled and would
    // call back into the selection.
    connect(button, &QToolButton::clicked, this, [this, button] { selectTabViewItemFromToolbarButton(button); });
    m_toolbar->addWidget(button);

    viewController->setParent(m_stack);
    viewController->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_stack->addWidget(viewController);
    m_items.append({identifier, label, image, viewController, button});
    // The first pane added is selected at once, so the stack and the toolbar agree from the start.
    if (m_selectedIndex < 0)
        setSelectedTabItemIndex(0);
    else
        updateToolbar();
}

QString ZMPreferencesTabViewController::selectedIdentifier() const
{
    return m_selectedIndex >= 0 ? m_items.at(m_selectedIndex).identifier : QString();
}

QWidget *ZMPreferencesTabViewController::selectedViewController() const
{
    return m_selectedIndex >= 0 ? m_items.at(m_selectedIndex).viewController.data() : nullptr;
}

// An index out of range or a pane that no longer exists leaves the selection as it was.
void ZMPreferencesTabViewController::setSelectedTabItemIndex(int index)
{
    if (index < 0 || index >= m_items.size() || !m_items.at(index).viewController)
        return;
    QWidget *pane = m_items.at(index).viewController;
    // Comes before the fit, so that whatever the pane adds while loading is counted in its size.
    if (auto *controller = qobject_cast<ZMViewController *>(pane))
        controller->loadViewIfNeeded();
    m_selectedIndex = index;
    m_stack->setCurrentWidget(pane);
    fitToSelectedPane();
    updateToolbar();
}

// True means the identifier was found, even if setSelectedTabItemIndex then declined the item.
bool ZMPreferencesTabViewController::selectTabViewItemWithIdentifier(const QString &identifier)
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).identifier == identifier) {
            setSelectedTabItemIndex(i);
            return true;
        }
    }
    return false;
}

// A checkable button has already flipped its own state when this runs, so both paths end in
// updateToolbar, which puts it right.
void ZMPreferencesTabViewController::selectTabViewItemFromToolbarButton(QObject *button)
{
    if (!button || !selectTabViewItemWithIdentifier(button->objectName()))
        updateToolbar(); // a click on the selected button must not turn it off
}

void ZMPreferencesTabViewController::updateToolbar()
{
    const QString selected = selectedIdentifier();
    for (const TabItem &item : std::as_const(m_items))
        if (item.button)
            item.button->setChecked(item.identifier == selected);
}

void ZMPreferencesTabViewController::showEvent(QShowEvent *event)
{
    ZMViewController::showEvent(event);
    updateToolbar();
}

// The stack's hint changes with its page, so the cached sizes are dropped first, from the stack up
// to the window's layout; otherwise adjustSize would work with those of the previous pane. Nothing
// is resized when the controller is itself the window.
void ZMPreferencesTabViewController::fitToSelectedPane()
{
    m_stack->updateGeometry();
    updateGeometry();
    if (QWidget *top = window(); top && top != this) {
        if (QLayout *layout = top->layout()) {
            layout->invalidate();
            layout->activate();
        }
        top->adjustSize();
    }
}
