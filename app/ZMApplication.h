#pragma once
// ZMApplication: the application object. It adds the quit rule (a quit request is dropped while
// the Google Earth geocoding panel is the key window), and ends the program once its last window
// has gone (quitAfterLastWindowClosed). Errors are shown to the user through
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

    // The Quit command: dropped silently while the geocoding panel is key; otherwise the places
    // window ends its editing (a text one of its fields refused stops the quit there), every
    // project window is asked to close (a field holding a refused text keeps it open, each may ask
    // to save its changes, and Cancel stops the quit), then the application quits. Returns whether
    // the quit went ahead. Works on whatever QApplication runs the process.
    static bool terminate(QObject *sender = nullptr);

    // This desktop has no dock or menu bar that would keep a program without windows within reach:
    // the program ends once no window of it is left on screen (a minimised one counts as on
    // screen), no project is open, none is being updated and no handed-over photos wait for one.
    // Checked on a later pass after a window of the program was hidden or closed, however it went
    // (the project window by Ctrl+W, the last alert or preferences window after it), and not
    // before the launch has finished. Installed on `app` (the application object installs it on
    // itself); deleting the returned object stops it.
    static QObject *quitAfterLastWindowClosed(QApplication *app);

protected:
    bool event(QEvent *event) override;
};
