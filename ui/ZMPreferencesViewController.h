#pragma once
// ZMPreferencesViewController: what a pane of the preferences window offers besides being a widget
// (a pane class derives from a QWidget class and from this). The window finds a pane by its
// panel path ("general", "places", ...; compared ignoring case).

#include <QString>

class QWidget;

class ZMPreferencesViewController
{
public:
    virtual ~ZMPreferencesViewController() = default;
    virtual QString panelPath() const = 0;

    // The pane behind a widget made by a registered maker, or nullptr when it is none.
    static ZMPreferencesViewController *from(QWidget *widget);
};
