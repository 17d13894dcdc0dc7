/*
 * Reads the default into the box, then links the two both ways, and both links end as soon as
 * either object is destroyed.
 */
#include "ui/ZMDefaultsBinding.h"

#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QPointer>
#include <QSignalBlocker>

void zm_bindCheckBoxToDefault(QCheckBox *box, const QString &key, UserDefaults *defaults)
{
    if (!box)
        return;
    UserDefaults *store = defaults ? defaults : UserDefaults::standard();
    box->setChecked(store->boolForKey(key));
    QObject::connect(box, &QCheckBox::toggled, store, [store, key](bool checked) { store->setValue(key, checked); });
    // Changes may come from another thread; the box follows on its own.
    QObject::connect(store, &UserDefaults::valueChanged, box, [box, store, key](const QString &changed) {
        if (changed != key)
            return;
        // Without the blocker, showing a changed default would emit toggled and store the same
        // value again.
        const QSignalBlocker blocker(box);
        box->setChecked(store->boolForKey(key));
    });
}
