#pragma once
// ZMPlacesPreferencesViewController: the "places" pane of the preferences window. Saved places are
// kept and edited in the places window; the pane opens it.

#include "ui/ZMPreferencesViewController.h"
#include "ui/ZMViewController.h"

class ZMPlacesPreferencesViewController : public ZMViewController, public ZMPreferencesViewController
{
    Q_OBJECT
public:
    static inline const QString PanelPath = QStringLiteral("places");

    explicit ZMPlacesPreferencesViewController(QWidget *parent = nullptr);
    QString panelPath() const override { return PanelPath; }

    // Adds the pane to the preferences window (once, at start-up).
    static void registerPane();

protected:
    void loadView() override;
};
