#pragma once
// The first page of the CSV export: the photos (selected only, photo filter) and a template of the
// CSV template store; "Manage Templates…" opens the "csv-templates" preferences pane. OK stores
// the choices ("csve…"; a built-in template as "$APP_BUNDLE/…"), asks for the file and pushes the
// worker. Without a template OK is disabled.

#include "export/ZMExportSettingsSheetViewController.h"
#include "export/ZMTemplateChoice.h"

#include <QPointer>

class QComboBox;
class QPushButton;

class ZMCSVExportSheetViewController : public ZMExportSettingsSheetViewController
{
    Q_OBJECT
public:
    explicit ZMCSVExportSheetViewController(QWidget *parent = nullptr);
    ~ZMCSVExportSheetViewController() override;

    QList<ZMTemplateItemPtr> templates() const { return m_templateChoice.templates(); }
    ZMTemplateItemPtr selectedTemplate() const { return m_templateChoice.selected(); }
    void setSelectedTemplate(const ZMTemplateItemPtr &item);
    bool canConfirm() const { return selectedTemplate() != nullptr; }

    // A folder inside the program's resources (":/…") as stored ("$APP_BUNDLE/…"), and back.
    static QString storedTemplatePath(const QString &path);
    static QString resolvedTemplatePath(const QString &stored);

public slots:
    void okSheet(QObject *sender = nullptr);
    void manageTemplates(QObject *sender = nullptr);

protected:
    void updateImagesCountDisplay() override;
    void loadView() override;
    void viewDidLoad() override;

private:
    void reloadPopUp();

    ZMTemplateChoice m_templateChoice;
    QPointer<QComboBox> m_templatePopUp;
    QPointer<QPushButton> m_okButton;
};
