#pragma once
// The advanced track-geocoding settings: the five matching limits of the project's
// `Configuration`, edited in place. Pushed from the settings sheet, it brackets its edits in a
// nested undo group, so Cancel drops only the limit edits and returns to the settings sheet;
// opened on its own, its Cancel and OK end the whole sheet. OK also stores the limits in the
// user defaults of the same names, which seed new projects.

#include "ui/ZMSheetViewController.h"

#include <QDoubleSpinBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>

class Configuration;

class ZMAdvancedTrackGeocodeSheetViewController : public ZMSheetViewController
{
    Q_OBJECT
public:
    // Help texts of the four help buttons.
    static QString extensionLimitHelpText();
    static QString mergingLimitHelpText();
    static QString matchingLimitHelpText();
    static QString intervalLimitHelpText();

    explicit ZMAdvancedTrackGeocodeSheetViewController(Configuration *configuration = nullptr, QWidget *parent = nullptr);
    ~ZMAdvancedTrackGeocodeSheetViewController() override;

    Configuration *configuration() const { return m_configuration; }
    // The page shown again when this one closes (the sheet then goes on); this page owns it
    // until then.
    void setQueuedSheetViewController(ZMSheetViewController *page);
    ZMSheetViewController *queuedSheetViewController() const { return m_queued; }
    bool isUndoGroupNested() const { return m_undoGroupNested; }

    QSpinBox *extensionLimitField() const { return m_extension; }
    QSpinBox *mergingLimitField() const { return m_merging; }
    QSpinBox *matchingLimitField() const { return m_matching; }
    QSpinBox *magneticLimitSecondsField() const { return m_magneticSeconds; }
    QDoubleSpinBox *magneticLimitRatioField() const { return m_magneticRatio; }

    void sheetViewWillAppear(bool animated) override;
    void cancel() override;
    using ZMSheetViewController::cancel;
    // Closes a nested undo group (undoing it for 0), then returns to the queued page or, without
    // one, ends the whole sheet with `code`.
    void dismissWithReturnCode(int code);

public slots:
    void okSheet(QObject *sender = nullptr);
    void resetDefaults(QObject *sender = nullptr);
    void extensionLimitHelpAction(QObject *sender = nullptr);
    void mergingLimitHelpAction(QObject *sender = nullptr);
    void matchingLimitHelpAction(QObject *sender = nullptr);
    void intervalLimitHelpAction(QObject *sender = nullptr);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void showLimits();
    void storeLimit(const char *key, double value);

    Configuration *m_configuration = nullptr;
    QPointer<ZMSheetViewController> m_queued;
    bool m_undoGroupNested = false;
    bool m_showing = false;
    QPointer<QSpinBox> m_extension;
    QPointer<QSpinBox> m_merging;
    QPointer<QSpinBox> m_matching;
    QPointer<QSpinBox> m_magneticSeconds;
    QPointer<QDoubleSpinBox> m_magneticRatio;
    QPointer<QPushButton> m_helpButtons[4];
};
