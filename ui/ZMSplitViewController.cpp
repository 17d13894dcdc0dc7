#include "ui/ZMSplitViewController.h"

#include "platform/UserDefaults.h"
#include "platform/VariantNumbers.h"

#include <QPainter>
#include <QPaintEvent>
#include <QSizePolicy>
#include <QSplitter>
#include <QSplitterHandle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The thin divider: a one-pixel line in the palette's mid tone (QSplitter keeps a wider grab area
// around a handle this thin).
class ThinSplitterHandle : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), palette().color(QPalette::Mid));
    }
};

class ThinSplitter : public QSplitter
{
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle *createHandle() override { return new ThinSplitterHandle(orientation(), this); }
};

} // namespace

ZMSplitViewController::ZMSplitViewController(QWidget *parent) : ZMViewController(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_splitView = new ThinSplitter(Qt::Vertical, this);
    m_splitView->setChildrenCollapsible(false);
    m_splitView->setHandleWidth(ThinDividerWidth);
    layout->addWidget(m_splitView);
    connect(m_splitView, &QSplitter::splitterMoved, this, [this] { saveSplitState(); });
}

ZMSplitViewController::~ZMSplitViewController() = default;

bool ZMSplitViewController::isVertical() const
{
    // Vertical dividers: the panes are laid out along the horizontal axis.
    return m_splitView->orientation() == Qt::Horizontal;
}

void ZMSplitViewController::setVertical(bool vertical)
{
    m_splitView->setOrientation(vertical ? Qt::Horizontal : Qt::Vertical);
    updateStretchFactors();
}

void ZMSplitViewController::addSplitViewItem(ZMViewController *viewController, int holdingPriority)
{
    if (!viewController || m_splitView->indexOf(viewController) >= 0)
        return;
    // An item shows its controller's view: build it now.
    viewController->loadViewIfNeeded();
    m_splitView->addWidget(viewController);
    m_splitView->setCollapsible(m_splitView->indexOf(viewController), false);
    addChildViewController(viewController);
    m_items.append(viewController);
    m_holdingPriorities.append(holdingPriority);
    updateStretchFactors();
}

int ZMSplitViewController::holdingPriorityForItemAtIndex(int index) const
{
    return index >= 0 && index < m_holdingPriorities.size() ? m_holdingPriorities.at(index) : 0;
}

QList<ZMViewController *> ZMSplitViewController::splitViewItems() const
{
    QList<ZMViewController *> items;
    for (const QPointer<ZMViewController> &item : m_items)
        if (item)
            items.append(item);
    return items;
}

// The pane(s) with the lowest holding priority take every change of the split's size; the
// others keep theirs (a stretch factor of 0 makes QSplitter hold a pane at its current size).
void ZMSplitViewController::updateStretchFactors()
{
    if (m_holdingPriorities.isEmpty())
        return;
    const int lowest = *std::min_element(m_holdingPriorities.cbegin(), m_holdingPriorities.cend());
    for (int i = 0; i < m_items.size(); ++i) {
        ZMViewController *item = m_items.at(i);
        if (!item)
            continue;
        const int index = m_splitView->indexOf(item);
        if (index >= 0)
            m_splitView->setStretchFactor(index, m_holdingPriorities.at(i) == lowest ? 1 : 0);
    }
}

void ZMSplitViewController::setDefaultSizes(const QList<int> &sizes)
{
    m_defaultSizes = sizes;
    if (sizes.size() == m_splitView->count())
        m_splitView->setSizes(sizes);
}

UserDefaults *ZMSplitViewController::defaults() const
{
    return m_defaults ? m_defaults.data() : UserDefaults::standard();
}

void ZMSplitViewController::setAutosaveName(const QString &name, UserDefaults *defaults)
{
    m_autosaveName = name;
    m_defaults = defaults;
    if (!restoreSplitState() && m_defaultSizes.size() == m_splitView->count())
        m_splitView->setSizes(m_defaultSizes);
}

void ZMSplitViewController::saveSplitState()
{
    if (m_autosaveName.isEmpty())
        return;
    QVariantList sizes;
    for (int size : m_splitView->sizes())
        sizes.append(qint64(size));
    defaults()->setValue(m_autosaveName, sizes);
}

namespace {
// Larger stored sizes are not a real screen's: the entry is damaged.
constexpr double MaximumStoredSize = 100000;
}

// Stored sizes are used only when they fit the panes: one positive number per pane. Anything else
// (another pane count, a value of the wrong kind) is ignored in favour of the default sizes.
bool ZMSplitViewController::restoreSplitState()
{
    if (m_autosaveName.isEmpty())
        return false;
    const QVariant stored = defaults()->value(m_autosaveName);
    if (stored.metaType() != QMetaType::fromType<QVariantList>())
        return false;
    const QVariantList list = stored.toList();
    if (list.isEmpty() || list.size() != m_splitView->count())
        return false;
    QList<int> sizes;
    for (const QVariant &value : list) {
        if (!zmVariantHoldsNumber(value))
            return false;
        const double size = value.toDouble();
        if (!(size >= 1 && size <= MaximumStoredSize))
            return false;
        sizes.append(int(size));
    }
    m_splitView->setSizes(sizes);
    return true;
}

bool ZMSplitViewController::validateUserInterfaceItem(const QByteArray &action) const
{
    if (action == "toggleSidebar")
        return m_canToggleSidebar;
    return true;
}
