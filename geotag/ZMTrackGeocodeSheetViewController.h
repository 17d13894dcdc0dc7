#pragma once
// The track-geocoding settings sheet: which values the photos take from the track logs, whether
// track logs and waypoints are used, and whether geocoding runs automatically. It edits the
// project's `Configuration` directly (inside the sheet's undo group, so Cancel rolls it back) and
// copies the choices into the user defaults that seed new projects. OK marks the configuration
// as set up and, depending on how the sheet was opened, runs the geocoding worker.
//
// Set-up mode (`trackValueKeys` given): the sheet was opened because track logs arrived; the
// photo choice and Cancel are off and OK is always enabled.

#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMImagesSheetViewController.h"
#include "ui/ZMPropertyTable.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QVariantList>

#include <optional>

class Configuration;


class ZMTrackGeocodeSheetViewController : public ZMImagesSheetViewController, public ZMTrackGeocodeSheet
{
    Q_OBJECT
public:
    // The rows of the value table, in order.
    static const QStringList &propertyKeys();

    explicit ZMTrackGeocodeSheetViewController(QWidget *parent = nullptr);

    // ZMTrackGeocodeSheet
    void setTrackValueKeys(const QSet<QString> &keys) override;
    void setSkipAutomaticGeocoding(bool skip) override;
    bool isSetUpMode() const { return m_trackValueKeys.has_value(); }

    Configuration *configuration() const { return m_configuration; }
    QString headerMessage() const { return m_headerMessage; }
    bool okButtonEnabled() const { return m_okButtonEnabled; }
    ZMPropertyTable *tableView() const { return m_tableView; }
    QCheckBox *trackLogCheckbox() const { return m_trackLogCheckbox; }
    QCheckBox *wayPointCheckbox() const { return m_wayPointCheckbox; }
    QCheckBox *automaticCheckbox() const { return m_automaticCheckbox; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *advancedButton() const { return m_advancedButton; }

    void loadDefaults(UserDefaults *defaults) override;
    using ZMImagesSheetViewController::loadDefaults;
    void sheetViewWillAppear(bool animated) override;

    // A new page in this page's state (the same mode, rows and photo choice), for the advanced
    // sheet to return to.
    ZMTrackGeocodeSheetViewController *makeReturnPage() const;

public slots:
    void okSheet(QObject *sender = nullptr);
    void advancedAction(QObject *sender = nullptr);
    // Factory switches and values on the configuration, then the base's reset.
    void resetSettings(QObject *sender = nullptr);

protected:
    void loadView() override;
    void viewDidLoad() override;
    bool initialSelectedOnlyValue(UserDefaults *defaults) override;
    void updateImagesCountDisplay() override;

private:
    void fetchConfiguration();
    void buildTable();
    void updateSwitches();

    std::optional<QSet<QString>> m_trackValueKeys;
    bool m_skipAutomaticGeocoding = false;
    Configuration *m_configuration = nullptr;
    std::optional<QVariantList> m_restoredRows;
    QString m_headerMessage;
    bool m_okButtonEnabled = false;
    QPointer<QLabel> m_headerField;
    QPointer<ZMPropertyTable> m_tableView;
    QPointer<QCheckBox> m_trackLogCheckbox;
    QPointer<QCheckBox> m_wayPointCheckbox;
    QPointer<QCheckBox> m_automaticCheckbox;
    QPointer<QPushButton> m_advancedButton;
    QPointer<QPushButton> m_resetButton;
    QPointer<QPushButton> m_okButton;
    QPointer<QPushButton> m_cancelButton;
    ImagesProvider m_provider;
};
