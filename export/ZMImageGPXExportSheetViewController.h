#pragma once
// The worker page of the GPX export: builds the document (ZMGPXExportOperation), writes it to the
// chosen file and ends the sheet with OK. The file is replaced only by a complete new one
// (QSaveFile): a failed write keeps the old file and lists "Failed to write GPX file".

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

    // Writes the document to `path` through a QSaveFile; false with `error` (the old file kept).
    static bool writeDocument(const VKXMLDocument &document, const QString &path, QString *error);

protected:
    void viewDidLoad() override;
    void processExport() override;
    void finishProcessing() override;

private:
    ZMGPXExportSettings m_settings;
    QString m_targetPath;
};
