/*
 * Builds the pane's two check boxes and reset button, and keeps the date check box in step with
 * the stored number in both directions. A click only writes to the defaults; the valueChanged
 * signal that follows makes updateImageHandlingOption read the number back and set the two flags
 * and the box. The sidecar box is bound straight to its key instead. The control accessors load
 * the view first, so they work before the pane has been shown.
 */
#include "app/ZMAdvancedPreferencesViewController.h"

#include "platform/UserDefaults.h"
#include "ui/ZMDefaultsBinding.h"
#include "ui/ZMUserDefaults.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

ZMAdvancedPreferencesViewController::ZMAdvancedPreferencesViewController(QWidget *parent) : ZMViewController(parent) {}

ZMAdvancedPreferencesViewController::~ZMAdvancedPreferencesViewController() = default;

QCheckBox *ZMAdvancedPreferencesViewController::preserveModificationDateCheckBox()
{
    loadViewIfNeeded();
    return m_preserveBox;
}

QCheckBox *ZMAdvancedPreferencesViewController::copyToSidecarCheckBox()
{
    loadViewIfNeeded();
    return m_sidecarBox;
}

QPushButton *ZMAdvancedPreferencesViewController::resetButton()
{
    loadViewIfNeeded();
    return m_resetButton;
}

void ZMAdvancedPreferencesViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto *heading = new QLabel(tr("When saving metadata to photo files:"), this);
    layout->addWidget(heading);
    m_preserveBox = new QCheckBox(tr("Keep the files' modification dates"), this);
    m_preserveBox->setObjectName(QStringLiteral("preserveModificationDate"));
    layout->addWidget(m_preserveBox);
    m_sidecarBox = new QCheckBox(tr("Copy EXIF and IPTC values into new XMP sidecar files"), this);
    m_sidecarBox->setObjectName(CopyToSidecarKey);
    layout->addWidget(m_sidecarBox);
    zm_bindCheckBoxToDefault(m_sidecarBox, CopyToSidecarKey);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_resetButton = new QPushButton(tr("Restore Defaults"), this);
    m_resetButton->setObjectName(QStringLiteral("resetDefaults"));
    buttons->addWidget(m_resetButton);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    connect(m_preserveBox, &QCheckBox::toggled, this, [this](bool checked) { setPreserveModificationDate(checked); });
    connect(m_resetButton, &QPushButton::clicked, this, [this] { resetDefaults(m_resetButton); });
}

void ZMAdvancedPreferencesViewController::viewDidLoad()
{
    // Changes made elsewhere arrive here too, such as a reset or another writer of the key, so the
    // box doesn't go stale while the pane is open.
    connect(UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == DateHandlingKey)
            updateImageHandlingOption();
    });
    // The signal reports later changes only, so the value already stored has to be read once here.
    updateImageHandlingOption();
}

void ZMAdvancedPreferencesViewController::updateImageHandlingOption()
{
    UserDefaults *defaults = UserDefaults::standard();
    const qint64 handling = defaults->integerForKey(DateHandlingKey);
    switch (handling) {
    case 0:
        m_preserveModificationDateDefault = false;
        m_imageHandlingOptionLocked = true;
        break;
    case 1:
        m_preserveModificationDateDefault = false;
        m_imageHandlingOptionLocked = false;
        break;
    case 2:
        m_preserveModificationDateDefault = true;
        m_imageHandlingOptionLocked = false;
        break;
    case 3:
        m_preserveModificationDateDefault = true;
        m_imageHandlingOptionLocked = true;
        break;
    default:
        m_preserveModificationDateDefault = false;
        m_imageHandlingOptionLocked = false;
        defaults->setValue(DateHandlingKey, qint64(1)); // comes back through valueChanged: same state
        break;
    }
    // Before loadView has run there is no box; the two flags are still brought up to date.
    if (m_preserveBox) {
        // setChecked would otherwise emit toggled and write back. With 3 stored and the box still
        // off, turning it on would store 2 and so lose the lock.
        const QSignalBlocker blocker(m_preserveBox);
        m_preserveBox->setChecked(m_preserveModificationDateDefault);
        m_preserveBox->setEnabled(!m_imageHandlingOptionLocked);
    }
}

void ZMAdvancedPreferencesViewController::setPreserveModificationDate(bool flag)
{
    // The lock is not looked at here: the disabled box is what holds it, and a direct call
    // replaces a stored 0 or 3.
    UserDefaults::standard()->setValue(DateHandlingKey, qint64(flag ? 2 : 1));
}

void ZMAdvancedPreferencesViewController::resetDefaults(QObject *)
{
    // The factory layer alone, as a defaults object with nothing stored would read it.
    const QVariantMap factory = ZMUserDefaults::factoryDefaults();
    UserDefaults *defaults = UserDefaults::standard();
    // A factory value of 0 or 3 is stored as it is and locks the box again; a key missing from the
    // factory map reads as 0.
    defaults->setValue(DateHandlingKey, qint64(factory.value(DateHandlingKey).toLongLong()));
    defaults->setValue(CopyToSidecarKey, factory.value(CopyToSidecarKey).toBool());
}
