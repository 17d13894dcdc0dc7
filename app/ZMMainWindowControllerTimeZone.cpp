// The project window's display time zone: the zone every time of the window is shown in, the
// short list of zones that matter to this project (system zone, GMT, the camera's zone and the
// zones chosen so far), the pop-up at the right end of the window's menu bar, and the two project
// settings rows that let each project reopen in its own zone.
#include "app/ZMMainWindowController.h"

#include "app/ZMMainWindowTimeZoneMenuDelegate.h"
#include "model/Camera.h"
#include "model/MetaAttribute.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "ui/ZMParentWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

const QString DisplayTimeZoneKey = QStringLiteral("displayTimeZone");
const QString DisplayTimeZonePreferredNameKey = QStringLiteral("displayTimeZonePreferredName");

// Object names of the pop-up's pieces (the pop-up itself is "timeZonePopUpButton").
const QString ControlsObjectName = QStringLiteral("displayTimeZoneControls");
const QString OtherZonesButtonObjectName = QStringLiteral("otherTimeZonesButton");
const QString FallbackToolBarObjectName = QStringLiteral("displayTimeZoneToolBar");

// The registered zones as the pop-up's items, the display zone selected.
void reloadPopUp(QComboBox *popUp, const QList<VKTimeZone> &zones, const VKTimeZone &current)
{
    const QSignalBlocker blocker(popUp);
    popUp->clear();
    int selected = -1;
    for (const VKTimeZone &zone : zones) {
        if (current.isValid() && zone == current)
            selected = popUp->count();
        popUp->addItem(zone.zemlografDisplayName(), QVariant::fromValue(zone));
    }
    popUp->setCurrentIndex(selected);
}

// The pop-up as wide as the zone it shows ("GMT" again after a long name is narrow again); its list
// as wide as its longest name.
void fitPopUpToChoice(QComboBox *popUp)
{
    QStyleOptionComboBox option;
    option.initFrom(popUp);
    option.currentText = popUp->currentText();
    option.editable = false;
    const QSize text = popUp->fontMetrics().size(Qt::TextShowMnemonic, option.currentText.isEmpty() ? QStringLiteral("GMT") : option.currentText);
    popUp->setFixedWidth(popUp->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, popUp).width());
    int widest = 0;
    for (int index = 0; index < popUp->count(); ++index)
        widest = std::max(widest, popUp->fontMetrics().horizontalAdvance(popUp->itemText(index)));
    popUp->view()->setMinimumWidth(widest + 4 * popUp->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, popUp) + 24);
}

void selectInPopUp(QComboBox *popUp, const VKTimeZone &current)
{
    const QSignalBlocker blocker(popUp);
    int selected = -1;
    for (int index = 0; index < popUp->count(); ++index) {
        if (current.isValid() && popUp->itemData(index).value<VKTimeZone>() == current) {
            selected = index;
            break;
        }
    }
    popUp->setCurrentIndex(selected);
    fitPopUpToChoice(popUp);
}

} // namespace

void ZMMainWindowController::setDisplayTimeZone(const VKTimeZone &zone)
{
    registerTimeZone(zone);
    m_displayTimeZone = zone;
    emit displayTimeZoneChanged();
}

void ZMMainWindowController::registerTimeZone(const VKTimeZone &zone)
{
    if (!zone.isValid())
        return;
    const qsizetype listed = m_timeZones.indexOf(zone);
    if (listed < 0) {
        QList<VKTimeZone> zones = m_timeZones;
        zones.append(zone);
        m_timeZones = zones;
        emit timeZonesChanged();
        return;
    }
    // The same zone picked under another name (CEST rather than Europe/Berlin) is listed under
    // the name picked last.
    const QString preferredName = zone.zemlografPreferredName();
    if (!preferredName.isEmpty() && m_timeZones.at(listed).zemlografPreferredName() != preferredName) {
        QList<VKTimeZone> zones = m_timeZones;
        zones[listed].setZemlografPreferredName(preferredName);
        m_timeZones = zones;
        emit timeZonesChanged();
    }
}

QList<VKTimeZone> ZMMainWindowController::sortedTimeZones() const
{
    QList<VKTimeZone> zones = m_timeZones;
    std::stable_sort(zones.begin(), zones.end(), [](const VKTimeZone &a, const VKTimeZone &b) {
        return a.zemlografDisplayName() < b.zemlografDisplayName();
    });
    return zones;
}

void ZMMainWindowController::placeTimezoneMenu()
{
    if (!m_timeZonePopUpButton && m_window) {
        auto *controls = new QWidget(m_window);
        controls->setObjectName(ControlsObjectName);
        controls->hide();
        auto *layout = new QHBoxLayout(controls);
        layout->setContentsMargins(0, 0, 4, 0);
        layout->setSpacing(2);

        auto *popUp = new QComboBox(controls);
        popUp->setObjectName(QStringLiteral("timeZonePopUpButton"));
        popUp->setToolTip(tr("Time zone in which this window shows times"));
        popUp->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(popUp);

        // A combo box holds no submenus: the time-zone submenus open from a button beside it.
        auto *otherZones = new QToolButton(controls);
        otherZones->setObjectName(OtherZonesButtonObjectName);
        otherZones->setText(tr("Other"));
        otherZones->setToolTip(tr("Other Time Zones"));
        otherZones->setPopupMode(QToolButton::InstantPopup);
        otherZones->setAutoRaise(true);
        // Some hundred items: made when the menu first opens, not with every window.
        auto *otherZonesMenu = new QMenu(otherZones);
        connect(otherZonesMenu, &QMenu::aboutToShow, this, [this, otherZonesMenu] {
            if (otherZonesMenu->isEmpty())
                ZMMainWindowTimeZoneMenuDelegate::addTimeZoneSubMenus(otherZonesMenu, timeZoneMenuDelegate());
        });
        otherZones->setMenu(otherZonesMenu);
        layout->addWidget(otherZones);

        connect(popUp, &QComboBox::activated, this, [this, popUp](int index) {
            const VKTimeZone zone = popUp->itemData(index).value<VKTimeZone>();
            if (zone.isValid())
                setDisplayTimeZone(zone);
        });
        connect(this, &ZMMainWindowController::timeZonesChanged, popUp, [this, popUp] {
            reloadPopUp(popUp, sortedTimeZones(), m_displayTimeZone);
            layoutTimezoneMenu(); // the pop-up is as wide as the zone it shows
        });
        connect(this, &ZMMainWindowController::displayTimeZoneChanged, popUp, [this, popUp] {
            selectInPopUp(popUp, m_displayTimeZone);
            layoutTimezoneMenu(); // the pop-up is as wide as the zone it shows
        });
        // Dropping the pop-up (the window closing) takes the button beside it along.
        connect(popUp, &QObject::destroyed, controls, &QObject::deleteLater);
        m_timeZonePopUpButton = popUp;
        reloadPopUp(popUp, sortedTimeZones(), m_displayTimeZone);
    }

    registerTimeZone(VKTimeZone::systemTimeZone());
    registerTimeZone(vk_timeZoneWithAbbreviation(QStringLiteral("GMT")));
    restoreDisplayTimeZone();
    layoutTimezoneMenu();
}

void ZMMainWindowController::layoutTimezoneMenu()
{
    if (!m_window || !m_timeZonePopUpButton)
        return;
    QWidget *controls = m_timeZonePopUpButton->parentWidget();
    if (!controls)
        return;

    // The right end of the window's menu bar, unless the menu bar is drawn by the desktop (then
    // it has no corners) or its corner is taken: then a small toolbar of its own.
    auto *toolBar = m_window->findChild<QToolBar *>(FallbackToolBarObjectName, Qt::FindDirectChildrenOnly);
    const bool inToolBar = toolBar && controls->parentWidget() == toolBar;
    QMenuBar *menuBar = m_window->menuBar();
    QWidget *corner = menuBar->cornerWidget(Qt::TopRightCorner);
    if (!inToolBar && !menuBar->isNativeMenuBar() && (!corner || corner == controls)) {
        // Set again when in place: the menu bar sizes its corner only when the corner is set, so
        // a pop-up grown by a longer zone name would otherwise stay cut.
        controls->adjustSize();
        menuBar->setCornerWidget(controls, Qt::TopRightCorner);
        controls->show();
        return;
    }

    if (!toolBar) {
        toolBar = new QToolBar(tr("Time Zone"), m_window);
        toolBar->setObjectName(FallbackToolBarObjectName);
        toolBar->setMovable(false);
        toolBar->setFloatable(false);
        auto *spacer = new QWidget(toolBar);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolBar->addWidget(spacer);
        m_window->addToolBar(Qt::TopToolBarArea, toolBar);
    }
    if (!inToolBar)
        toolBar->addWidget(controls);
    controls->show();
}

void ZMMainWindowController::storeDisplayTimeZone(const VKTimeZone &zone)
{
    ManagedObjectContext *context = m_document ? m_document->managedObjectContext() : nullptr;
    if (!context || !zone.isValid())
        return;
    QString text = zone.name();
    if (text.isEmpty())
        text = zone.abbreviation();
    if (text.isEmpty())
        return;

    MetaAttribute *row = MetaAttribute::metaAttributeWithKey(DisplayTimeZoneKey, context, true);
    if (!row)
        return;
    const QByteArray bytes = text.toUtf8();
    const QByteArray stored = row->attributeValue();
    if (!stored.isNull() && stored == bytes)
        return;
    row->setAttributeValue(bytes);

    // The preferred name goes with the zone: a zone without one must not inherit the name of the
    // zone stored before it, or the project would reopen labelling UTC as "Europe/Berlin".
    const QString preferredName = zone.zemlografPreferredName();
    MetaAttribute::setAttributeData(preferredName.isEmpty() ? QByteArray() : preferredName.toUtf8(),
                                    DisplayTimeZonePreferredNameKey, context);
}

void ZMMainWindowController::restoreDisplayTimeZone()
{
    ManagedObjectContext *context = m_document ? m_document->managedObjectContext() : nullptr;
    VKTimeZone zone;
    if (context) {
        const MetaAttribute *row = MetaAttribute::metaAttributeWithKey(DisplayTimeZoneKey, context, false);
        const QByteArray stored = row ? row->attributeValue() : QByteArray();
        if (!stored.isEmpty())
            zone = vk_timeZoneWithNameOrAbbreviation(QString::fromUtf8(stored));
    }
    if (!zone.isValid()) {
        setDisplayTimeZone(VKTimeZone::systemTimeZone());
        return;
    }
    const MetaAttribute *preferredRow = MetaAttribute::metaAttributeWithKey(DisplayTimeZonePreferredNameKey, context, false);
    const QString preferredName = preferredRow ? QString::fromUtf8(preferredRow->attributeValue()) : QString();
    if (!preferredName.isEmpty())
        zone.setZemlografPreferredName(preferredName);
    setDisplayTimeZone(zone);
}

void ZMMainWindowController::switchDisplayTimeZoneAction(QObject *menuItem)
{
    const auto *item = qobject_cast<const QAction *>(menuItem);
    if (!item)
        return;
    const QVariant payload = item->data();
    if (payload.metaType() == QMetaType::fromType<VKTimeZone>()) {
        const VKTimeZone zone = payload.value<VKTimeZone>();
        if (zone.isValid())
            setDisplayTimeZone(zone);
        return;
    }
    if (payload.metaType() == QMetaType::fromType<QString>()) {
        const VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(payload.toString());
        if (zone.isValid())
            setDisplayTimeZone(zone);
    }
}

void ZMMainWindowController::dummyDisplayTimeZoneAction(QObject *)
{
}

void ZMMainWindowController::configureDateFormatter(ZMDateFormatter *formatter) const
{
    if (!formatter)
        return;
    // Before a zone is restored the window shows times in the system's zone.
    formatter->setTimeZone(m_displayTimeZone.isValid() ? m_displayTimeZone : VKTimeZone::systemTimeZone());
    formatter->setDateStyle(m_dateStyle);
    formatter->setTimeStyle(m_timeStyle);
    formatter->setLenient(true);
}

ZMMainWindowTimeZoneMenuDelegate *ZMMainWindowController::timeZoneMenuDelegate()
{
    if (!m_timeZoneMenuDelegate)
        m_timeZoneMenuDelegate = new ZMMainWindowTimeZoneMenuDelegate(this, this);
    return m_timeZoneMenuDelegate;
}

void ZMMainWindowController::cameraTimeZoneNameChanged()
{
    Camera *camera = m_document ? m_document->camera() : nullptr;
    if (!camera)
        return;
    ManagedObjectContext *context = m_document->managedObjectContext();
    PersistentStoreCoordinator *coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    const bool hasStore = coordinator && !coordinator->persistentStores().isEmpty();
    if (!camera->timeZoneName().isEmpty() || hasStore)
        registerTimeZone(camera->cameraTimeZone());
}
