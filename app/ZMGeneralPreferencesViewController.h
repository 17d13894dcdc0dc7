#pragma once
// The General pane of the preferences window: whether help opens at start, whether the program
// checks for updates on its own, and whether crash reports are sent.

#include "ui/ZMPreferencesViewController.h"
#include "ui/ZMViewController.h"

class QCheckBox;

class ZMGeneralPreferencesViewController : public ZMViewController, public ZMPreferencesViewController
{
    Q_OBJECT
public:
    static inline const QString PanelPath = QStringLiteral("general");
    static inline const QString ShowHelpOnLaunchKey = QStringLiteral("showHelpOnLaunch");
    static inline const QString AutomaticallyChecksForUpdatesKey = QStringLiteral("RNAutomaticallyChecksForUpdates");
    static inline const QString SendCrashReportsKey = QStringLiteral("VKVigilSendCrashReports");

    explicit ZMGeneralPreferencesViewController(QWidget *parent = nullptr);
    ~ZMGeneralPreferencesViewController() override;

    QString panelPath() const override { return PanelPath; }

    // The check box bound to a key above (the view is loaded first), or nullptr.
    QCheckBox *checkBoxForKey(const QString &key);

protected:
    void loadView() override;
};
