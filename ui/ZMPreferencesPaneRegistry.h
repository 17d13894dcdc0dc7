#pragma once
// ZMPreferencesPaneRegistry: the panes of the preferences window. A feature adds its pane with one
// registration at start-up (main.cpp), before the window is first shown:
//
//   ZMPreferencesPaneRegistry::add(QStringLiteral("places"), QObject::tr("Places"),
//                                  QStringLiteral(":/preferences/places.svg"),
//                                  [] { return new ZMPlacesPreferencesViewController; }, 30);
//
// path   the pane's panel path; the made widget is a ZMPreferencesViewController whose
//        panelPath() returns it (showPanelWithPath and the URL scheme find the pane by it);
// title  the label under the pane's toolbar button;
// icon   a template image: an SVG resource drawn in black, shown in the palette's text colour;
// maker  makes the pane's widget (the window takes it over); called once, when the window is built;
// order  where the pane's button stands: lower first, then in order of registration. In use:
//        general 10, geocoding-services 20, places 30, csv-templates 40, kml-templates 50,
//        toolbar 80, advanced 90.
//
// Main thread only.

#include <QList>
#include <QString>

#include <functional>

class QWidget;

struct ZMPreferencesPane
{
    QString path;
    QString title;
    QString icon;
    std::function<QWidget *()> maker;
    int order = 0;
};

class ZMPreferencesPaneRegistry
{
public:
    // Adds a pane; a pane registered before under the same path (ignoring case) is replaced.
    static void add(const QString &path, const QString &title, const QString &icon, std::function<QWidget *()> maker,
                    int order);
    // The registered panes by order, then by registration.
    static QList<ZMPreferencesPane> panes();
    // Removes the pane of `path` (ignoring case); false when there was none.
    static bool remove(const QString &path);
};
