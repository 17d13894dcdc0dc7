#pragma once
// ZMApplication: the application object. It adds the quit rule (a quit request is dropped while
// the Google Earth geocoding panel is the key window) and the one path through which errors are
// shown to the user: the application delegate logs each error first, then it is shown on the
// window it concerns.
//
// The geocoding panel is recognised by its class name "ZMGeocodingPanel" or by the dynamic
// property "zmGeocodingPanel" set to true on its window.

#include "platform/Error.h"

#include <QApplication>

#include <functional>

class ZMApplication : public QApplication
{
    Q_OBJECT
public:
    static inline const char *const GeocodingPanelProperty = "zmGeocodingPanel";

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

    // Shows `error` to the user on `window` (or on its own without one), after the application
    // delegate logged it. The default shows a message box that does not block the caller.
    static void presentError(const Error &error, QWidget *window = nullptr);
    using ErrorPresenter = std::function<void(const Error &error, QWidget *window)>;
    // Replaces how errors are shown (tests record them); an empty presenter restores the default.
    static void setErrorPresenter(ErrorPresenter presenter);

protected:
    bool event(QEvent *event) override;
};
