#pragma once
// The first page of the GPX export: the photos (selected only, photo filter), how waypoints are
// named, whether to write a track through the photos, waypoints, and the project's track logs and
// waypoints within the photos' time span widened by minutes before and after. OK stores the
// settings ("gpxe…"), asks for the file and pushes the worker.

#include "export/ZMExportSettingsSheetViewController.h"
#include "export/ZMGPXExportOperation.h"

#include <QPointer>

class QCheckBox;
class QComboBox;
class QSpinBox;

class ZMGPXExportSheetViewController : public ZMExportSettingsSheetViewController
{
    Q_OBJECT
public:
    explicit ZMGPXExportSheetViewController(QWidget *parent = nullptr);

    ZMGPXExportSettings settings() const { return m_settings; }
    void setSettings(const ZMGPXExportSettings &settings);

    void loadDefaults(UserDefaults *defaults) override;
    using ZMExportSettingsSheetViewController::loadDefaults;
    // "Export 1 geocoded photo to GPX", "Export %lu geocoded photos to GPX", "No geocoded photos
    // to export".
    static QString headerMessageForCount(qsizetype count);

public slots:
    void okSheet(QObject *sender = nullptr);

protected:
    void updateImagesCountDisplay() override;
    void loadView() override;
    void viewDidLoad() override;

private:
    void syncControls();

    ZMGPXExportSettings m_settings;
    bool m_syncing = false;
    QPointer<QComboBox> m_namePopUp;
    QPointer<QCheckBox> m_generateTrackLog, m_generateWaypoints, m_includeTrackLog, m_includeWaypoints;
    QPointer<QSpinBox> m_prefix, m_suffix;
};
