// The project window's display time zone.
#include "shell/ZMMainWindowController.h"

// Keeps the window's display time zone and the list of known zones, and sets up date formatters
// from them. Setting the display zone registers it first, so a new valid zone emits
// timeZonesChanged before displayTimeZoneChanged. By the second signal the zone is both current
// and listed.
void ZMMainWindowController::setDisplayTimeZone(const VKTimeZone &zone)
{
    registerTimeZone(zone);
    m_displayTimeZone = zone;
    emit displayTimeZoneChanged();
}
void ZMMainWindowController::registerTimeZone(const VKTimeZone &zone)
{
    // An invalid or already listed zone changes nothing and emits nothing, so the list holds no
    // duplicates.
    if (zone.isValid() && !m_timeZones.contains(zone)) {
        m_timeZones.append(zone);
        emit timeZonesChanged();
    }
}
QList<VKTimeZone> ZMMainWindowController::sortedTimeZones() const { return m_timeZones; }
void ZMMainWindowController::placeTimezoneMenu() {}
void ZMMainWindowController::layoutTimezoneMenu() {}
void ZMMainWindowController::storeDisplayTimeZone(const VKTimeZone &) {}
void ZMMainWindowController::restoreDisplayTimeZone() {}
void ZMMainWindowController::switchDisplayTimeZoneAction(QObject *) {}
void ZMMainWindowController::dummyDisplayTimeZoneAction(QObject *) {}
void ZMMainWindowController::configureDateFormatter(ZMDateFormatter *formatter) const
{
    // The formatter gets the values of this moment, so it has to be configured again after the
    // zone or a style changes.
    formatter->setTimeZone(m_displayTimeZone);
    formatter->setDateStyle(m_dateStyle);
    formatter->setTimeStyle(m_timeStyle);
    formatter->setLenient(true);
}
ZMMainWindowTimeZoneMenuDelegate *ZMMainWindowController::timeZoneMenuDelegate() { return m_timeZoneMenuDelegate; }
void ZMMainWindowController::cameraTimeZoneNameChanged() {}
