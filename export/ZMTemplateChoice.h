#pragma once
// The template an export page uses, out of a template store: the one the page stored last time,
// else the first. When the store's list changes the choice stays on the same template while it
// exists (else the first) and the page hears of it.

#include "export/ZMTemplateManager.h"

#include <functional>

class QBoxLayout;
class QComboBox;
class QWidget;

class ZMTemplateChoice
{
public:
    // `storedPath` is the folder of the template chosen last time (":/…" for a built-in one).
    // `changed` runs on the main thread, while `page` lives, after the list changed.
    ZMTemplateChoice(ZMTemplateManager *store, const QString &storedPath, QObject *page, std::function<void()> changed);
    ~ZMTemplateChoice();
    ZMTemplateChoice(const ZMTemplateChoice &) = delete;
    ZMTemplateChoice &operator=(const ZMTemplateChoice &) = delete;

    QList<ZMTemplateItemPtr> templates() const { return m_templates; }
    ZMTemplateItemPtr selected() const { return m_selected; }
    void setSelected(const ZMTemplateItemPtr &item) { m_selected = item; }

    // Adds to `row` the template pop-up ("templatePopUpButton"), whose choice goes to `choose`, and
    // the "Manage Templates…" button, which hands itself to `manage`. Returns the pop-up.
    QComboBox *addPopUp(QBoxLayout *row, QWidget *page, std::function<void(const ZMTemplateItemPtr &)> choose,
                        std::function<void(QObject *)> manage) const;
    // Lists the template names in `popUp` with the chosen one current, without signals.
    void fillPopUp(QComboBox *popUp) const;

private:
    void reload();

    ZMTemplateManager *m_store;
    QList<ZMTemplateItemPtr> m_templates;
    ZMTemplateItemPtr m_selected;
    quint64 m_observer = 0;
};
