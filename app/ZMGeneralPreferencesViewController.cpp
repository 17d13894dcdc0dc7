/*
 * Builds a column of check boxes, each bound to a stored default by its key. The key doubles as
 * the box's object name, by which checkBoxForKey() and the second pass of loadView() find it
 * again. That second pass disables the boxes whose service has no address set.
 */
#include "app/ZMGeneralPreferencesViewController.h"

#include "app/ZMDeployment.h"
#include "ui/ZMDefaultsBinding.h"

#include <QCheckBox>
#include <QVBoxLayout>

ZMGeneralPreferencesViewController::ZMGeneralPreferencesViewController(QWidget *parent) : ZMViewController(parent) {}

ZMGeneralPreferencesViewController::~ZMGeneralPreferencesViewController() = default;

QCheckBox *ZMGeneralPreferencesViewController::checkBoxForKey(const QString &key)
{
    // The boxes exist only once loadView() has run, so without this an early call would find
    // nothing.
    loadViewIfNeeded();
    return findChild<QCheckBox *>(key);
}

void ZMGeneralPreferencesViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    const struct
    {
        QString key;
        QString text;
    } boxes[] = {
        {ShowHelpOnLaunchKey, tr("Show Zemlograf Help when the program starts")},
        {AutomaticallyChecksForUpdatesKey, tr("Check for updates automatically")},
        {SendCrashReportsKey, tr("Send crash reports automatically")},
    };
    for (const auto &entry : boxes) {
        auto *box = new QCheckBox(entry.text, this);
        box->setObjectName(entry.key);
        zm_bindCheckBoxToDefault(box, entry.key);
        layout->addWidget(box);
    }
    // Without the service's address the setting would promise what never happens.
    const struct
    {
        QString key;
        bool available;
    } services[] = {{AutomaticallyChecksForUpdatesKey, ZMDeployment::has(ZMDeployment::UpdateHost) && ZMDeployment::has(ZMDeployment::UpdatePublicKey)},
                    {SendCrashReportsKey, ZMDeployment::has(ZMDeployment::CrashReportAddress)}};
    // Updates need both the host and the public key; with either missing the box stays in view but
    // disabled.
    for (const auto &service : services) {
        if (service.available)
            continue;
        // Both keys also occur in boxes above, so the search succeeds; a new service needs its box
        // there first.
        QCheckBox *box = findChild<QCheckBox *>(service.key);
        box->setEnabled(false);
        box->setToolTip(tr("Not available in this copy of the program."));
    }
    setMinimumWidth(460);
}
