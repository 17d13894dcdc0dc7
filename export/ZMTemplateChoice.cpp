/*
 * Keeps a list of templates and the selected one in step with a template store, and fills a pop-up
 * from them. When the store's notification arrives, the list is reloaded and the page's `changed`
 * callback runs, where the page can refill the pop-up. A pick is handed to the page's `choose`
 * callback and does not alter the selection here.
 */
#include "export/ZMTemplateChoice.h"

#include "platform/NotificationCenter.h"
#include "util/Formatter.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>

ZMTemplateChoice::ZMTemplateChoice(ZMTemplateManager *store, const QString &storedPath, QObject *page,
                                   std::function<void()> changed)
    : m_store(store)
{
    // A store without a list counts as an empty one. The selection is null only when there are no
    // templates; a stored path that matches none falls back to the first.
    m_templates = store->templates().value_or(QList<ZMTemplateItemPtr>());
    for (const ZMTemplateItemPtr &item : std::as_const(m_templates))
        if (item->filePath() == storedPath) {
            m_selected = item;
            break;
        }
    if (!m_selected && !m_templates.isEmpty())
        m_selected = m_templates.first();
    // The choice lives inside the page: while the page lives, so does this.
    QPointer<QObject> self(page);
    m_observer = NotificationCenter::defaultCenter()->addObserver(store->notificationName(), nullptr, [this, self, changed](const Notification &) {
        if (self)
            QMetaObject::invokeMethod(self, [this, self, changed] {
                if (!self)
                    return;
                reload();
                changed();
            }, Qt::QueuedConnection);
    });
}

ZMTemplateChoice::~ZMTemplateChoice()
{
    NotificationCenter::defaultCenter()->removeObserver(m_observer);
}

void ZMTemplateChoice::reload()
{
    // Held separately because the list is replaced before the comparison. The equal item from the
    // new list is taken over, so the selection does not point at an outdated object.
    const ZMTemplateItemPtr previous = m_selected;
    m_templates = m_store->templates().value_or(QList<ZMTemplateItemPtr>());
    m_selected = nullptr;
    for (const ZMTemplateItemPtr &item : std::as_const(m_templates))
        if (previous && item->isEqual(*previous)) {
            m_selected = item;
            break;
        }
    if (!m_selected && !m_templates.isEmpty())
        m_selected = m_templates.first();
}

QComboBox *ZMTemplateChoice::addPopUp(QBoxLayout *row, QWidget *page, std::function<void(const ZMTemplateItemPtr &)> choose,
                                      std::function<void(QObject *)> manage) const
{
    auto *popUp = new QComboBox(page);
    popUp->setObjectName(QStringLiteral("templatePopUpButton"));
    // The index is looked up in the current list, so the pop-up must be refilled after each
    // reload; the range check covers a list that has become shorter. The signal comes only from
    // user picks, not from fillPopUp.
    QObject::connect(popUp, &QComboBox::activated, page, [this, choose](int index) {
        if (index >= 0 && index < m_templates.size())
            choose(m_templates.at(index));
    });
    row->addWidget(popUp, 1);
    auto *manageButton = new QPushButton(zm_localizedString("Manage Templates…"), page);
    QObject::connect(manageButton, &QPushButton::clicked, page, [manage, manageButton] { manage(manageButton); });
    row->addWidget(manageButton);
    return popUp;
}

void ZMTemplateChoice::fillPopUp(QComboBox *popUp) const
{
    // Clearing and refilling move the current index, and the blocker keeps listeners from taking
    // that for a change.
    const QSignalBlocker blocker(popUp);
    popUp->clear();
    for (int i = 0; i < m_templates.size(); ++i) {
        popUp->addItem(m_templates[i]->name());
        if (m_selected && m_templates[i]->isEqual(*m_selected))
            popUp->setCurrentIndex(i);
    }
}
