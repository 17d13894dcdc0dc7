#pragma once
// The Advanced pane of the preferences window: how written photos keep their file dates
// ("eeDateHandling") and whether new sidecars receive the EXIF and IPTC values
// ("eeCopyEXIFandIPTCtoSidecar"), with a button that restores both factory values.
//
// "eeDateHandling" as the pane reads it (followed whoever changes it):
//   0: not preserved, locked   1: not preserved   2: preserved   3: preserved, locked
//   any other value: not preserved, and 1 is stored in its place.
// A locked option can't be changed here (0 and 3 come from the factory file or the URL scheme).
// Turning the check box on stores 2, off stores 1.

#include "ui/ZMPreferencesViewController.h"
#include "ui/ZMViewController.h"

class QCheckBox;
class QPushButton;

class ZMAdvancedPreferencesViewController : public ZMViewController, public ZMPreferencesViewController
{
    Q_OBJECT
public:
    static inline const QString PanelPath = QStringLiteral("advanced");
    static inline const QString DateHandlingKey = QStringLiteral("eeDateHandling");
    static inline const QString CopyToSidecarKey = QStringLiteral("eeCopyEXIFandIPTCtoSidecar");

    explicit ZMAdvancedPreferencesViewController(QWidget *parent = nullptr);
    ~ZMAdvancedPreferencesViewController() override;

    QString panelPath() const override { return PanelPath; }

    bool preserveModificationDateDefault() const { return m_preserveModificationDateDefault; }
    bool imageHandlingOptionLocked() const { return m_imageHandlingOptionLocked; }
    bool preserveModificationDate() const { return m_preserveModificationDateDefault; }
    // Stores 2 (preserve) or 1 (do not preserve) under "eeDateHandling".
    void setPreserveModificationDate(bool flag);

    // Applies the table above to the stored "eeDateHandling".
    void updateImageHandlingOption();
    // Stores the factory values of "eeDateHandling" and "eeCopyEXIFandIPTCtoSidecar".
    Q_INVOKABLE void resetDefaults(QObject *sender = nullptr);

    // The view's controls (the view is loaded first).
    QCheckBox *preserveModificationDateCheckBox();
    QCheckBox *copyToSidecarCheckBox();
    QPushButton *resetButton();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    QCheckBox *m_preserveBox = nullptr;
    QCheckBox *m_sidecarBox = nullptr;
    QPushButton *m_resetButton = nullptr;
    bool m_preserveModificationDateDefault = false;
    bool m_imageHandlingOptionLocked = false;
};
