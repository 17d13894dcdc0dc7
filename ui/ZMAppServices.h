#pragma once
// ZMAppServices: what the features see of the application. The open projects and their names,
// a new untitled project, the project window the user works in, a pane of the preferences
// window, the installation identifier, the set-up of the Dropbox client of the run (the
// application makes the program the handler of its sign-in redirect), and the one path through
// which errors are shown to the user (logged first by the application). The application delegate
// is the one implementation and sets itself as the instance when it starts; without it (tests of
// a feature alone) `instance` is nullptr and the features do without.

#include "platform/Error.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;
class ZMDocument;
class ZMProjectWindow;

class ZMAppServices : public QObject
{
    Q_OBJECT
public:
    // Marks the window of the Google Earth geocoding panel (set to true): a quit request is
    // dropped while it is the key window.
    static inline const char *const GeocodingPanelProperty = "zmGeocodingPanel";

    explicit ZMAppServices(QObject *parent = nullptr);
    ~ZMAppServices() override;

    // The application's services, or nullptr.
    static ZMAppServices *instance();
    // Makes `services` the instance (nullptr: none); the instance is dropped when it is deleted.
    static void setInstance(ZMAppServices *services);

    // Shows `error` to the user on `window` (or on its own without one), after the instance
    // logged it (willPresentError; without an instance it is logged here). The default shows a
    // message box that does not block the caller: window-modal on a window, application-modal
    // otherwise. An error without a message is shown with one naming its domain and code.
    static void presentError(const Error &error, QWidget *window = nullptr);
    using ErrorPresenter = std::function<void(const Error &error, QWidget *window)>;
    // Replaces how errors are shown (tests record them); an empty presenter restores the default.
    static void setErrorPresenter(ErrorPresenter presenter);

    // Open projects, in the order they were opened.
    virtual QList<ZMDocument *> documents() const = 0;
    // A new, empty project with its window shown; nullptr and the error on failure.
    virtual ZMDocument *openUntitledDocument(Error *error = nullptr) = 0;
    // "Untitled", "Untitled 2", ... for projects never saved, else the file's name.
    virtual QString displayName(const ZMDocument *document) const = 0;
    // The window of the project the user works in, or nullptr.
    virtual ZMProjectWindow *activeProjectWindow() const = 0;
    // Shows the preferences window on the pane with this panel path (ignoring case) and returns
    // the pane; nullptr when no pane has it.
    virtual QWidget *showPreferencesPane(const QString &path) = 0;
    // Upper-case 8-4-4-4-12 hexadecimal, made once and kept.
    virtual QString installationIdentifier() = 0;
    // Sets up the Dropbox client of this run from the settings, once per run.
    virtual void setupDropboxClient() = 0;
    // Logs an error before it is shown; returns it unchanged.
    virtual Error willPresentError(const Error &error) = 0;

signals:
    void documentAdded(ZMDocument *document);
    void documentRemoved(ZMDocument *document);
};
