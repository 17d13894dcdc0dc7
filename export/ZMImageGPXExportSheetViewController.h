#pragma once
// The worker page of the GPX export: gathers the export (ZMGPXExportOperation), writes it to the
// chosen file and ends the sheet with OK. The file is replaced only by a complete new one
// (QSaveFile): a failed write keeps the old file and lists "Failed to write GPX file"; a stop while
// the file is written keeps the old file too.

#include "export/ZMGPXExportOperation.h"
#include "export/ZMSheetExportViewController.h"

class ZMImageGPXExportSheetViewController : public ZMSheetExportViewController
{
    Q_OBJECT
public:
    explicit ZMImageGPXExportSheetViewController(QWidget *parent = nullptr);

    ZMGPXExportSettings settings() const { return m_settings; }
    void setSettings(const ZMGPXExportSettings &settings) { m_settings = settings; }
    QString targetPath() const { return m_targetPath; }
    void setTargetPath(const QString &path) { m_targetPath = path; }

    // Writes the export to `path` through a QSaveFile; false with `error` (the old file kept), or
    // false with an empty `error` when `stopped` answered true.
    static bool writeDocument(const ZMGPXExportDocument &document, const QString &path, QString *error,
                              const std::function<bool()> &stopped = {});

protected:
    void viewDidLoad() override;
    void processExport() override;
    void finishProcessing() override;

private:
    ZMGPXExportSettings m_settings;
    QString m_targetPath;
};
