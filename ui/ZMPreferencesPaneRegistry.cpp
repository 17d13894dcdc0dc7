/*
 * Keeps the pane descriptions in one process-wide list in registration order, and hands out sorted
 * copies of it.
 */
#include "ui/ZMPreferencesPaneRegistry.h"

#include <algorithm>

namespace {

QList<ZMPreferencesPane> &registered()
{
    // Built on the first call, so registering does not depend on the initialization order of other
    // statics.
    static QList<ZMPreferencesPane> panes;
    return panes;
}

} // namespace

void ZMPreferencesPaneRegistry::add(const QString &path, const QString &title, const QString &icon,
                                    std::function<QWidget *()> maker, int order)
{
    ZMPreferencesPane pane{path, title, icon, std::move(maker), order};
    QList<ZMPreferencesPane> &panes = registered();
    for (ZMPreferencesPane &existing : panes) {
        if (existing.path.compare(path, Qt::CaseInsensitive) == 0) {
            // Overwriting in place keeps the old slot, which still decides ties between equal
            // orders.
            existing = std::move(pane);
            return;
        }
    }
    panes.append(std::move(pane));
}

QList<ZMPreferencesPane> ZMPreferencesPaneRegistry::panes()
{
    // Sorting a copy leaves the registration order intact for the stable sort's ties.
    QList<ZMPreferencesPane> panes = registered();
    std::stable_sort(panes.begin(), panes.end(),
                     [](const ZMPreferencesPane &a, const ZMPreferencesPane &b) { return a.order < b.order; });
    return panes;
}

bool ZMPreferencesPaneRegistry::remove(const QString &path)
{
    return registered().removeIf([&path](const ZMPreferencesPane &pane) {
               return pane.path.compare(path, Qt::CaseInsensitive) == 0;
           }) > 0;
}
