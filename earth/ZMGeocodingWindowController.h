#pragma once
// The Google Earth geocoding window: positions photos by looking at the spot in Google Earth.
//
// The window writes a small network-link KML file ("crosshair/doc.kml" in the application data
// folder, next to the crosshair picture) and opens it with Google Earth. The file flies Google
// Earth to the selected photo, puts a crosshair in the middle of its view and links to the local
// HTTP server, which Google Earth then asks every second and whenever the view stops moving, with
// the view's centre, range, tilt, heading and bounding box. Each query is parsed (in the C locale),
// the centre is shown beside the selected photo's position, and the reply is a placemark at the
// centre. "Geocode" writes the centre (latitude, longitude and, when known, the ground altitude)
// into the selected photos, optionally moving on to the next photo.
//
// One controller for the whole run (`shared`); its server listens on 127.0.0.1 from port 22047 on
// (20 tries). When no port is free the window says so and links Google Earth to nothing.
// The panel (`ZMGeocodingPanel`, a tool window) can be key while the project window stays the
// main one; the application ignores a quit request while it is key. Linux tells nobody when
// Google Earth quits, so the panel stays until closed (a fake Google Earth reports quitting).

#include "earth/SimpleHTTPServer.h"
#include "platform/store/ArrayController.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <optional>

class ArrayController;
class QAction;
class Image;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class ZMProjectWindow;

// The geocoding window: a tool window that can be key but never main.
class ZMGeocodingPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ZMGeocodingPanel(QWidget *parent = nullptr);
};

class ZMGeocodingWindowController : public QObject, public SimpleHTTPServerDelegate
{
    Q_OBJECT
public:
    static constexpr quint16 StartPort = 22047;
    static constexpr int PortTries = 20;

    // The controller of the run, made on first use (its server starts listening then).
    static ZMGeocodingWindowController *shared();
    // Drops the shared controller (tests).
    static void resetSharedForTesting();

    ZMGeocodingWindowController(quint16 startPort = StartPort, QObject *parent = nullptr);
    ~ZMGeocodingWindowController() override;

    ZMGeocodingPanel *window();
    SimpleHTTPServer *server() const { return m_server; }

    // The project window whose selected photos the panel presents.
    void setMainWindowController(ZMProjectWindow *controller);
    void setSelectedImagesArrayController(ArrayController *controller);
    ArrayController *selectedImagesArrayController() const { return m_arrayController; }

    // Shows the panel and flies Google Earth to the selection.
    void showWindow(QObject *sender = nullptr);

    // ---- State ----
    QString headerMessage() const { return m_headerMessage; }
    bool googleEarthReady() const { return m_googleEarthReady; }
    std::optional<bool> isGoogleEarth43orLater() const { return m_isGoogleEarth43orLater; }
    Image *selectedImage() const { return m_selectedImage; }
    // The view centre received from Google Earth (degrees) and its ground altitude (metres).
    QVariant latitude() const { return m_latitude; }
    QVariant longitude() const { return m_longitude; }
    QVariant altitude() const { return m_altitude; }
    double cameraAltitude() const { return m_cameraAltitude; }
    double range() const { return m_range; }
    double tilt() const { return m_tilt; }
    int viewingDirection() const { return m_viewingDirection; }
    // The network-link file (made on first use); empty when it could not be made.
    QString filename();
    // The first selected photo with a position.
    Image *selectedGeocodedImage() const;

    // The network-link text for the current state (see rewriteProxyKML).
    QByteArray proxyKML() const;
    // The reply to a query: a placemark at (longitude, latitude).
    static QByteArray replyKML(double longitude, double latitude);
    // The query's parameters: split at "&", name and value at the first "=", both percent-decoded;
    // a name without "=" has the value "1"; a later name replaces an earlier one.
    static QMap<QString, QString> queryParameters(const QString &query);

    // ---- Actions ----
    Q_INVOKABLE void flyToSelection(QObject *sender = nullptr);
    Q_INVOKABLE void geocodeSelection(QObject *sender = nullptr);
    // Segment 0 the previous photo, segment 1 the next one.
    Q_INVOKABLE void selectNextPreviousImage(int segment);
    // Tag 1 "gegAutomaticallyProceedToNext", tag 2 "gegAutomaticallyJumpToSelection".
    Q_INVOKABLE void earthGeocodingBehaviorSettingsAction(int tag);
    Q_INVOKABLE QObject *supplementalTargetForAction(const QByteArray &action, QObject *sender);
    // Opens an untitled project when none is open, then brings the program's windows to the front.
    Q_INVOKABLE void bringZemlografToFront(QObject *sender = nullptr);
    // The project window's menu items whose shortcuts also work while the panel is in front.
    static QStringList projectShortcutNames();
    // The program's picture at `size` (the preview's placeholder).
    static QPixmap placeholderPixmap(const QSize &size);
    // Whether the geocode and fly-to commands are enabled now.
    bool canGeocode() const;
    bool canFlyTo() const;

    // ---- Server delegate ----
    void processURL(const QUrl &url, SimpleHTTPConnection *connection) override;
    void stopProcessing() override {}

signals:
    void stateChanged();

private:
    void loadWindow();
    void rewriteProxyKML();
    void selectionChanged();
    void updatePreviewImage();
    void installFormatters();
    void updateFields();
    void googleEarthTerminated();
    void presentError(const QString &message, const QString &detail = {});
    void installProjectShortcuts();

    SimpleHTTPServer *m_server;
    QPointer<ZMGeocodingPanel> m_window;
    QPointer<ZMProjectWindow> m_mainWindowController;
    QList<QPointer<QAction>> m_projectShortcuts;
    QPointer<ArrayController> m_arrayController;
    QMetaObject::Connection m_arrangedConnection;
    QMetaObject::Connection m_selectionConnection;
    QMetaObject::Connection m_valuesConnection;
    bool m_fieldsUpdateQueued = false;
    QString m_headerMessage;
    bool m_googleEarthReady = false;
    std::optional<bool> m_isGoogleEarth43orLater;
    Image *m_selectedImage = nullptr;
    QString m_previewImagePath;
    quint64 m_previewGeneration = 0;
    bool m_previewShown = false;
    QVariant m_latitude, m_longitude, m_altitude;
    double m_cameraAltitude = 1000.0;
    double m_range = 1000.0;
    double m_tilt = 0.0;
    int m_viewingDirection = 0;
    QString m_filename;

    QPointer<QLabel> m_headerLabel;
    QPointer<QLabel> m_imageView;
    QPointer<QLineEdit> m_selectionLatitudeField, m_selectionLongitudeField, m_selectionAltitudeField;
    QPointer<QLineEdit> m_googleEarthLatitudeField, m_googleEarthLongitudeField, m_googleEarthAltitudeField;
    QPointer<QPushButton> m_geocodeButton, m_flyToButton;
    QPointer<QToolButton> m_settingsButton;
};
