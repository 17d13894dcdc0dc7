#pragma once
// ZMApplication: the application object. It adds the quit rule (a quit request is dropped while
// the Google Earth geocoding panel is the key window). Errors are shown to the user through
// ZMAppServices::presentError (the application delegate logs each one first).
//
// The geocoding panel is recognised by its class name "ZMGeocodingPanel" or by the dynamic
// property ZMAppServices::GeocodingPanelProperty ("zmGeocodingPanel") set to true on its window.

#include "ui/ZMAppServices.h"

#include <QApplication>

class ZMApplication : public QApplication
{
    Q_OBJECT
public:
    ZMApplication(int &argc, char **argv);
    ~ZMApplication() override;

    // True when `window` is the geocoding panel.
    static bool isGeocodingPanel(const QWidget *window);
    // True while a quit request must be ignored (the key window is the geocoding panel).
    static bool isTerminationBlocked();

    // The Quit command: dropped silently while the geocoding panel is key; otherwise every project
    // window is asked to close (each may ask to save its changes, and Cancel stops the quit), then
    // the application quits. Returns whether the quit went ahead. Works on whatever QApplication
    // runs the process.
    static bool terminate(QObject *sender = nullptr);

protected:
    bool event(QEvent *event) override;
};
