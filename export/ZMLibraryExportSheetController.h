#pragma once
// The settings page of the photo-library write-back: which properties to write back (position,
// capture time, title, description, keywords) and the time zone the library records with capture
// times. Shown from the project window's library export command on the window's photos, or pushed
// by the metadata export with the photos it wrote, the properties it wrote and its time zone.
// Only photos that came from the photo library are listed ("com.apple.Photos.image:" and
// ".movie:" source identifiers); OK pushes the worker page (ZMImageLibraryExportSheetViewController).

#include "export/ZMPropertiesExportSheetViewController.h"

class ZMLibraryExportSheetController : public ZMPropertiesExportSheetViewController
{
    Q_OBJECT
public:
    explicit ZMLibraryExportSheetController(std::optional<QList<Image *>> presetImages = std::nullopt,
                                            std::optional<QSet<QString>> presetEnabledProperties = std::nullopt,
                                            const VKTimeZone &presetTimeZone = VKTimeZone(), QWidget *parent = nullptr);

    std::optional<QList<Image *>> presetImages() const { return m_presetImages; }
    void setPropertyEnabled(const QString &key, bool enabled) override;
    // Also needs the library's private interfaces.
    bool enableTimeZoneMenu() const override;

    VKTimeZone libraryTimeZone() const { return chosenTimeZone(); }
    void setLibraryTimeZone(const VKTimeZone &zone);
    void registerTimeZones();
    void loadLibraryTimeZone();
    VKTimeZone storedLibraryTimeZone();
    VKTimeZone defaultLibraryTimeZone();
    void storeLibraryTimeZone(const VKTimeZone &zone);

    // "LibraryProperties": property key -> display name.
    static QVariantMap libraryPropertyNames();

    void loadDefaults(UserDefaults *defaults) override;
    using ZMPropertiesExportSheetViewController::loadDefaults;
    void sheetViewWillAppear(bool animated) override;
    QString itemFilterPopUpButtonTitle() const override;

public slots:
    void okSheet(QObject *sender = nullptr);

signals:
    void libraryTimeZoneChanged();

protected:
    void timeZonePicked(const VKTimeZone &zone) override { setLibraryTimeZone(zone); }
    // The time-zone row reports itself off.
    bool timeZoneRowEnabled(const PropertyRow &) const override { return false; }
    QList<Image *> filterImages(const QList<Image *> &images) override;
    void updateImagesCountDisplay() override;
    void loadView() override;
    void viewDidLoad() override;

private:
    std::optional<QList<Image *>> m_presetImages;
    std::optional<QSet<QString>> m_presetEnabledProperties;
    VKTimeZone m_presetTimeZone;
};
