#pragma once
// Base of the export pages that write a chosen set of photo properties with the capture time in a
// chosen time zone (the metadata export and the photo-library write-back): the property rows
// loaded from the user defaults with their display names, the set of enabled properties kept in
// the project, the table of check boxes with the time-zone row (a pop-up of the known zones and
// an "Other" menu of all zones) after "timestamp", and the zones offered.

#include "export/ZMExportSettingsSheetViewController.h"
#include "util/VKTimeZone.h"

#include <QPointer>
#include <QSet>

#include <optional>

class Camera;
class ManagedObjectContext;
class QComboBox;
class QTableWidget;

class ZMPropertiesExportSheetViewController : public ZMExportSettingsSheetViewController
{
    Q_OBJECT
public:
    struct PropertyRow
    {
        QString key;
        bool enabled = false;
        QString name;
    };

    // The rows in their stored order, and the rows shown (with the "timeZone" row after
    // "timestamp").
    QList<PropertyRow> properties() const { return m_properties; }
    QList<PropertyRow> propertyRows() const;
    virtual void setPropertyEnabled(const QString &key, bool enabled) = 0;
    QSet<QString> enabledPropertyKeys() const;
    // Whether the time-zone row can be used: while "timestamp" is enabled.
    virtual bool enableTimeZoneMenu() const;

    QList<VKTimeZone> timeZones() const { return m_timeZones; }
    // Offers `zone` in the pop-up, once per zone and name.
    void registerTimeZone(const VKTimeZone &zone);
    // The time-zone row's pop-up (none before the view is loaded).
    QComboBox *timeZonePopUpButton() const;

public slots:
    // An item of the "Other" menu: its data is a zone or a zone's name.
    void switchTimeZoneAction(QObject *menuItem);

protected:
    using ZMExportSettingsSheetViewController::ZMExportSettingsSheetViewController;

    // The user picked `zone` in the pop-up or the "Other" menu.
    virtual void timeZonePicked(const VKTimeZone &zone) = 0;
    // The "enabled" state the time-zone row reports in propertyRows (the timestamp row's).
    virtual bool timeZoneRowEnabled(const PropertyRow &timestampRow) const { return timestampRow.enabled; }

    ManagedObjectContext *context() const;
    Camera *camera() const;
    // The project window's display zone (none without a window).
    VKTimeZone displayTimeZone() const;

    // The rows of the array `defaultsKey` ("key", "enabled"), named by `names` (key -> name).
    void loadPropertyRows(UserDefaults *defaults, const QString &defaultsKey, const QVariantMap &names);
    // Every row but "coordinates" enabled exactly when `keys` holds it.
    void applyEnabledProperties(const QSet<QString> &keys);
    // The set archived in the project under `attributeKey`; nullopt when there is none or it cannot
    // be read (logged with `exportName`).
    std::optional<QSet<QString>> storedEnabledProperties(const QString &attributeKey, const QString &exportName) const;
    void storeEnabledProperties(const QSet<QString> &keys, const QString &attributeKey) const;

    // The system zone, GMT, the display zone, and the camera's photo and clock zones (no camera:
    // none of these).
    void registerStandardTimeZones(Camera *camera);
    // The zone chosen: with `preferPhoto` the camera's photo zone, or for a camera not set up the
    // zone the earliest photo's recorded time implies; with `useCameraZone` then the camera's clock
    // zone; else the display zone, else the system's.
    VKTimeZone defaultTimeZone(bool preferPhoto, bool useCameraZone) const;
    // A zone's name as stored (its name, else its abbreviation).
    static QString storedTimeZoneName(const VKTimeZone &zone);
    // The zone the pop-up shows as chosen.
    VKTimeZone chosenTimeZone() const { return m_chosenTimeZone; }
    void setChosenTimeZone(const VKTimeZone &zone);

    // The table of properties (object name "propertiesTable"), added to `layout`.
    void addPropertiesTable(QBoxLayout *layout, int minimumHeight);
    QTableWidget *propertiesTable() const;
    void reloadTable();

    QList<PropertyRow> m_properties;
    // Set while controls are filled from the page's state (their signals are not the user's).
    bool m_syncing = false;

private:
    void reloadTimeZonePopUp();

    QList<VKTimeZone> m_timeZones;
    VKTimeZone m_chosenTimeZone;
    QPointer<QTableWidget> m_table;
    QPointer<QComboBox> m_timeZonePopUp;
};
