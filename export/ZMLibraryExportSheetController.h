#pragma once
// The settings page of the photo-library write-back: which properties to write back (position,
// capture time, title, description, keywords) and the time zone the library records with capture
// times. Shown from the project window's library export command on the window's photos, or pushed
// by the metadata export with the photos it wrote, the properties it wrote and its time zone.
// Only photos that came from the photo library are listed ("com.apple.Photos.image:" and
// ".movie:" source identifiers); OK pushes the worker page (ZMImageLibraryExportSheetViewController).

#include "export/ZMExportSettingsSheetViewController.h"
#include "util/VKTimeZone.h"

#include <QPointer>
#include <QSet>

#include <optional>

class Camera;
class ManagedObjectContext;
class QComboBox;
class QTableWidget;

class ZMLibraryExportSheetController : public ZMExportSettingsSheetViewController
{
    Q_OBJECT
public:
    struct PropertyRow
    {
        QString key;
        bool enabled = false;
        QString name;
    };

    explicit ZMLibraryExportSheetController(std::optional<QList<Image *>> presetImages = std::nullopt,
                                            std::optional<QSet<QString>> presetEnabledProperties = std::nullopt,
                                            const VKTimeZone &presetTimeZone = VKTimeZone(), QWidget *parent = nullptr);

    std::optional<QList<Image *>> presetImages() const { return m_presetImages; }
    QList<PropertyRow> properties() const { return m_properties; }
    // The rows shown: `properties` with the "timeZone" row after the "timestamp" row.
    QList<PropertyRow> propertyRows() const;
    void setPropertyEnabled(const QString &key, bool enabled);
    bool enableTimeZoneMenu() const;

    QList<VKTimeZone> timeZones() const { return m_timeZones; }
    VKTimeZone libraryTimeZone() const { return m_libraryTimeZone; }
    void setLibraryTimeZone(const VKTimeZone &zone);
    void registerTimeZone(const VKTimeZone &zone);
    void registerTimeZones();
    void loadLibraryTimeZone();
    VKTimeZone storedLibraryTimeZone();
    VKTimeZone defaultLibraryTimeZone();
    void storeLibraryTimeZone(const VKTimeZone &zone);
    QComboBox *timeZonePopUpButton() const;

    // "LibraryProperties": property key -> display name.
    static QVariantMap libraryPropertyNames();

    void loadDefaults(UserDefaults *defaults) override;
    using ZMExportSettingsSheetViewController::loadDefaults;
    void sheetViewWillAppear(bool animated) override;
    QString itemFilterPopUpButtonTitle() const override;

public slots:
    void switchTimeZoneAction(QObject *menuItem);
    void okSheet(QObject *sender = nullptr);

signals:
    void libraryTimeZoneChanged();

protected:
    QList<Image *> filterImages(const QList<Image *> &images) override;
    void updateImagesCountDisplay() override;
    void loadView() override;
    void viewDidLoad() override;

private:
    ManagedObjectContext *context() const;
    Camera *camera() const;
    VKTimeZone displayTimeZone() const;
    void applyEnabledProperties(const QSet<QString> &keys);
    void reloadTable();
    void reloadTimeZonePopUp();

    std::optional<QList<Image *>> m_presetImages;
    std::optional<QSet<QString>> m_presetEnabledProperties;
    VKTimeZone m_presetTimeZone;
    QList<PropertyRow> m_properties;
    QList<VKTimeZone> m_timeZones;
    VKTimeZone m_libraryTimeZone;
    QPointer<QTableWidget> m_table;
    QPointer<QComboBox> m_timeZonePopUp;
    bool m_syncing = false;
};
