/*
 * Runs the panel that reads a position from Google Earth's view and writes it to the selected
 * photos. flyToSelection() writes a KML file whose network link points back at a small local HTTP
 * server, then opens it. Google Earth puts its view into the query of its requests, and
 * processURL() turns that into the centre held in m_latitude, m_longitude and m_altitude.
 * selectionChanged() and updateFields() show the photos beside that centre, and geocodeSelection()
 * copies it to them. The file has to be opened first, because Geocode and Fly To stay disabled
 * until a request has brought a usable centre.
 */
#include "earth/ZMGeocodingWindowController.h"

#include "earth/ZMGoogleEarth.h"
#include "imaging/ZMImageFiles.h"
#include "model/Image.h"
#include "platform/Error.h"
#include "platform/ParallelChunks.h"
#include "platform/SaveFile.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMResponder.h"
#include "util/Formatter.h"
#include "util/TextScanner.h"
#include "util/VKStringAdditions.h"
#include "util/VKTemporary.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMAngles.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMVariantNumber.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

const char *const KMLStartTag = "<kml xmlns=\"http://earth.google.com/kml/2.2\">";

std::unique_ptr<ZMGeocodingWindowController> &sharedController()
{
    // Handed out by reference so that shared() can fill the pointer and the quit handler or a test
    // can empty it again. After a reset the next shared() builds a new controller with a new
    // server.
    static std::unique_ptr<ZMGeocodingWindowController> controller;
    return controller;
}

// `count` numbers separated by commas from the start of `text` (whatever follows is ignored).
bool scanNumbers(const QString &text, int count, double *values)
{
    // The C locale makes "." the decimal point whatever the user's language. With a count of 3,
    // "12.5,48,900=" gives 12.5, 48 and 900, and the trailing "=" is not looked at. On failure the
    // first entries of `values` may already be overwritten, so callers read them only after a true
    // result.
    TextScanner scanner(text, QLocale::c());
    for (int i = 0; i < count; ++i)
        if ((i > 0 && !scanner.scanString(QStringLiteral(","))) || !scanner.scanDouble(&values[i]))
            return false;
    return true;
}

// Writes a coordinate for KML with a "." as decimal point in any user locale, so that the comma
// stays free as the separator between numbers: 10.5 becomes "10.500000".
QString sixDecimals(double value)
{
    return QString::asprintf("%.6f", value);
}

} // namespace

ZMGeocodingPanel::ZMGeocodingPanel(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setProperty(ZMAppServices::GeocodingPanelProperty, true);
    // Without this Qt shows tooltips only while the panel is the active window, and the panel is
    // used beside Google Earth, which often has the focus.
    setAttribute(Qt::WA_AlwaysShowToolTips);
}

// ---- Life ---------------------------------------------------------------------------------------

ZMGeocodingWindowController *ZMGeocodingWindowController::shared()
{
    if (!sharedController()) {
        sharedController() = std::make_unique<ZMGeocodingWindowController>();
        // The panel is a widget: it goes while the application object still exists.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { sharedController().reset(); });
    }
    return sharedController().get();
}

void ZMGeocodingWindowController::resetSharedForTesting()
{
    sharedController().reset();
}

// The server takes this object as its delegate, and its requests arrive in processURL(). The path
// given here must stay the same as the one in the <href> that proxyKML() writes, otherwise the
// link asks for something the server was not set up for.
ZMGeocodingWindowController::ZMGeocodingWindowController(quint16 startPort, QObject *parent)
    : QObject(parent), m_server(new SimpleHTTPServer(startPort, this, PortTries, QStringLiteral("/Zemlograf.kml"), this))
{
    connect(ZMGoogleEarth::shared(), &ZMGoogleEarth::terminated, this, &ZMGeocodingWindowController::googleEarthTerminated);
    // Both units only change how numbers are written out. The stored values stay as they are, so
    // formatting the fields again is enough.
    connect(UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == QLatin1String("coordinateUnit") || key == QLatin1String("distanceUnit"))
            updateFields();
    });
}

ZMGeocodingWindowController::~ZMGeocodingWindowController()
{
    // The server is a child of this object and is destroyed only later, in the QObject destructor.
    // Clearing the delegate first keeps it from calling into a controller that is already partly
    // gone.
    m_server->setDelegate(nullptr);
    // The panel is created without a parent, so this object has to delete it. Widgets may only be
    // destroyed while the application object exists, hence the second test.
    if (m_window && QCoreApplication::instance())
        delete m_window.data();
}

ZMGeocodingPanel *ZMGeocodingWindowController::window()
{
    if (!m_window)
        loadWindow();
    return m_window;
}

void ZMGeocodingWindowController::setMainWindowController(ZMProjectWindow *controller)
{
    // Set before the array controller and the shortcuts, since installProjectShortcuts() reads it.
    // A null controller is valid: it detaches the panel from the project, empties the presented
    // selection and removes the borrowed shortcuts.
    m_mainWindowController = controller;
    setSelectedImagesArrayController(controller ? controller->imagesArrayController() : nullptr);
    installProjectShortcuts();
}

QStringList ZMGeocodingWindowController::projectShortcutNames()
{
    // These are looked up with the project window's action(). A name it does not know gives null
    // and is passed over by installProjectShortcuts().
    return {QStringLiteral("previousPhoto"), QStringLiteral("nextPhoto"), QStringLiteral("toggleFlags"),
            QStringLiteral("quickLook"), QStringLiteral("copyCoordinates"), QStringLiteral("pasteCoordinates"),
            QStringLiteral("clearCoordinates")};
}

void ZMGeocodingWindowController::installProjectShortcuts()
{
    // Nothing to install on yet. loadWindow() calls this again at its end, so a project window set
    // before the panel existed still gets its shortcuts.
    if (!m_window)
        return;
    // The project window's own items: their shortcuts act on the project window's photo list
    // while the panel is in front, and follow the project window the panel presents.
    for (const QPointer<QAction> &item : std::as_const(m_projectShortcuts))
        if (item)
            m_window->removeAction(item);
    // The list holds guarded pointers because the actions belong to the project window and may be
    // deleted with it. It has to be emptied before the new items are added, or the next call would
    // also try to remove items of an earlier window.
    m_projectShortcuts.clear();
    if (!m_mainWindowController)
        return;
    for (const QString &name : projectShortcutNames())
        if (QAction *item = m_mainWindowController->action(name); item && !item->shortcut().isEmpty()) {
            // addAction() makes the shortcut work in the panel's window without taking ownership
            // of the action. Items without a shortcut would have no effect here and are left out.
            m_window->addAction(item);
            m_projectShortcuts << item;
        }
}

void ZMGeocodingWindowController::bringZemlografToFront(QObject *)
{
    ZMAppServices *app = ZMAppServices::instance();
    if (app && app->documents().isEmpty())
        app->openUntitledDocument();
    // Every window of the program comes up, the project window in front.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget != m_window && !widget->isMinimized())
            widget->raise();
    // The active project window is preferred, and the one the panel presents is the fallback. It
    // is raised after the loop above, which is what puts it in front of the others.
    ZMProjectWindow *controller = app ? app->activeProjectWindow() : nullptr;
    if (!controller)
        controller = m_mainWindowController;
    if (QWidget *projectWindow = controller ? controller->window() : nullptr) {
        projectWindow->show();
        projectWindow->raise();
        projectWindow->activateWindow();
    }
}

void ZMGeocodingWindowController::setSelectedImagesArrayController(ArrayController *controller)
{
    // Returning early for the same controller leaves its three connections in place instead of
    // making them anew. It also means that selectionChanged() does not run in that case.
    if (m_arrayController == controller)
        return;
    // The old connections have to go first. Otherwise changes in the previous project would go on
    // refreshing the panel.
    disconnect(m_arrangedConnection);
    disconnect(m_selectionConnection);
    disconnect(m_valuesConnection);
    m_arrayController = controller;
    if (controller) {
        // The photo fields and Fly To follow the positions written to the selected photos (by
        // Geocode, an undo, another window), not only a new selection or query.
        m_valuesConnection = connect(controller, &ArrayController::arrangedObjectValueChanged, this,
                                     [this](ManagedObject *, const QString &key) {
                                         // Geocoding 50 photos can report up to 150 changes, for
                                         // latitude, longitude and altitude of each. The first one
                                         // queues a refresh and the rest return here until it has
                                         // run.
                                         if (m_fieldsUpdateQueued
                                             || (key != QLatin1String("latitude") && key != QLatin1String("longitude")
                                                 && key != QLatin1String("altitude")))
                                             return;
                                         m_fieldsUpdateQueued = true; // once for a run of changes
                                         QMetaObject::invokeMethod(this, [this] {
                                             // Cleared before the refresh, so a change that
                                             // arrives while the fields are being updated queues
                                             // another one instead of being lost.
                                             m_fieldsUpdateQueued = false;
                                             updateFields();
                                         }, Qt::QueuedConnection);
                                     });
        m_arrangedConnection = connect(controller, &ArrayController::arrangedObjectsChanged, this,
                                       &ZMGeocodingWindowController::selectionChanged);
        m_selectionConnection = connect(controller, &ArrayController::selectionChanged, this,
                                        &ZMGeocodingWindowController::selectionChanged);
    }
    // Runs for a null controller too, so that the panel drops the photos of the previous project
    // and says that none are selected.
    selectionChanged();
}

void ZMGeocodingWindowController::showWindow(QObject *)
{
    // window() builds the panel on first use, so m_window can be used directly below.
    // flyToSelection() is called here without asking canFlyTo(): opening the file is what makes
    // Google Earth send its first request, and until then the Fly To button is disabled.
    window()->show();
    m_window->raise();
    m_window->activateWindow();
    flyToSelection();
}

// ---- Selection ----------------------------------------------------------------------------------

Image *ZMGeocodingWindowController::selectedGeocodedImage() const
{
    if (!m_arrayController)
        return nullptr;
    // The first selected photo with both a latitude and a longitude wins, even if several are
    // selected. A missing altitude does not matter. Callers rely on both numbers being finite and
    // dereference zm_finiteNumber() without a further test.
    for (ManagedObject *object : m_arrayController->selectedObjects())
        if (auto *image = dynamic_cast<Image *>(object))
            if (zm_finiteNumber(image->latitude()) && zm_finiteNumber(image->longitude()))
                return image;
    return nullptr;
}

void ZMGeocodingWindowController::selectionChanged()
{
    // The panel presents the photos selected in the project window.
    QList<Image *> presented;
    if (m_arrayController)
        for (ManagedObject *object : m_arrayController->selectedObjects())
            if (auto *image = dynamic_cast<Image *>(object))
                presented.append(image);
    // Set only when exactly one photo is selected. For several photos it is null, and
    // updateFields() falls back to the first one that has a position.
    m_selectedImage = presented.size() == 1 ? presented.first() : nullptr;
    const qsizetype n = presented.size();
    m_headerMessage = n > 0 ? zm_localizedCountString(n, "Geocoding %1 photo", "Geocoding %1 photos")
                            : zm_localizedString("No photos selected to geocode");
    // The jump needs a single photo with a position, a visible panel and a client already
    // recognised as 4.3 or later. Before the first request the version is unknown, which counts as
    // no, so selecting photos does not open the file by itself at that stage.
    if (n == 1 && UserDefaults::standard()->boolForKey(QStringLiteral("gegAutomaticallyJumpToSelection")) && m_window
        && m_window->isVisible() && m_isGoogleEarth43orLater.value_or(false) && selectedGeocodedImage())
        flyToSelection();
    const QString path = m_selectedImage ? m_selectedImage->previewImagePath() : QString();
    // The path is empty both for no photo and for several. Comparing paths alone would miss the
    // step from none to several, where "Multiple Files" has to appear, so a preview update is
    // queued whenever there is no single photo.
    if (path != m_previewImagePath || !m_selectedImage) {
        m_previewImagePath = path;
        // Coalesced: several changes in one pass of the event loop give one preview.
        QMetaObject::invokeMethod(this, &ZMGeocodingWindowController::updatePreviewImage, Qt::QueuedConnection);
    }
    updateFields();
}

QPixmap ZMGeocodingWindowController::placeholderPixmap(const QSize &size)
{
    QPixmap pixmap(size);
    // A new pixmap has undefined contents. Filling it first gives a clean transparent background,
    // and a plain transparent picture if the SVG cannot be loaded.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/linux/com.varnok.Zemlograf.svg"));
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    return pixmap;
}

void ZMGeocodingWindowController::updatePreviewImage()
{
    // Without a panel there is nothing to draw on. loadWindow() clears the remembered path and
    // calls selectionChanged(), which queues this again.
    if (!m_imageView)
        return;
    // Raised before the path is tested, so that loads still running are outdated even when the new
    // selection has no preview. Their result then no longer matches and is dropped.
    const quint64 generation = ++m_previewGeneration;
    const QString path = m_previewImagePath;
    if (path.isEmpty()) {
        const bool several = m_arrayController && m_arrayController->selectedObjects().size() >= 2;
        // The program's picture stays until something else was shown.
        if (several || m_previewShown) {
            m_imageView->setPixmap(QPixmap());
            m_imageView->setText(several ? zm_localizedString("Multiple Files") : QString());
            m_previewShown = true;
        }
        return;
    }
    const int side = std::max(m_imageView->width(), m_imageView->height());
    // Twice the longer side leaves detail for high-density screens and for some enlarging of the
    // panel, within 620 to 2048 pixels. A label 310 wide gives 620, and one 1200 wide would give
    // 2400 and is held at 2048.
    const int limit = std::min(2048, std::max(620, 2 * side));
    QPointer<ZMGeocodingWindowController> self(this);
    // Decoding may take long and runs on a worker thread. The lambda takes the path, limit and
    // generation by value, since the controller's own fields can change meanwhile, and it does not
    // touch the controller itself there.
    Parallel::backgroundPool()->start([self, path, limit, generation] {
        QImage image = vk_previewImageAtPath(path, limit);
        if (image.isNull())
            image = vk_thumbnailImageWithPath(path, 0);
        // Widgets and QPixmap belong to the GUI thread, so the result is handed over through
        // qApp's event loop. qApp is the receiver rather than the controller, which may be gone by
        // then; the guarded pointer is tested inside.
        QMetaObject::invokeMethod(
            qApp,
            [self, path, generation, image] {
                // Dropped when the selection moved on meanwhile.
                if (!self || generation != self->m_previewGeneration || self->m_previewImagePath != path || !self->m_imageView)
                    return;
                // Read now and not when loading began, so the picture fits the label's present
                // size if the panel was resized in between.
                const QSize box = self->m_imageView->size();
                self->m_previewShown = true;
                self->m_imageView->setText(QString());
                self->m_imageView->setPixmap(QPixmap::fromImage(image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            },
            Qt::QueuedConnection);
    }, QThread::HighPriority);
}

void ZMGeocodingWindowController::updateFields()
{
    // Sent before the test for the panel, so listeners learn of a new state even if the panel was
    // never built.
    emit stateChanged();
    if (!m_window)
        return;
    UserDefaults *defaults = UserDefaults::standard();
    const qint64 coordinateUnit = defaults->integerForKey(QStringLiteral("coordinateUnit"));
    const qint64 distanceUnit = defaults->integerForKey(QStringLiteral("distanceUnit"));
    // A value that is missing or not finite leaves the field empty, so an unknown altitude does
    // not appear as 0.
    auto show = [](QLineEdit *field, const QVariant &value, const Formatter *formatter) {
        const std::optional<double> number = zm_finiteNumber(value);
        field->setText(number ? formatter->stringForObjectValue(*number) : QString());
    };
    Image *image = m_selectedImage ? m_selectedImage : selectedGeocodedImage();
    show(m_selectionLatitudeField, image ? image->latitude() : QVariant(), zm_latitudeFormatter(coordinateUnit));
    show(m_selectionLongitudeField, image ? image->longitude() : QVariant(), zm_longitudeFormatter(coordinateUnit));
    show(m_selectionAltitudeField, image ? image->altitude() : QVariant(), zm_altitudeFormatter(distanceUnit));
    show(m_googleEarthLatitudeField, m_latitude, zm_latitudeFormatter(coordinateUnit));
    show(m_googleEarthLongitudeField, m_longitude, zm_longitudeFormatter(coordinateUnit));
    show(m_googleEarthAltitudeField, m_altitude, zm_altitudeFormatter(distanceUnit));
    m_headerLabel->setText(m_headerMessage);
    m_geocodeButton->setEnabled(canGeocode());
    m_flyToButton->setEnabled(canFlyTo());
}

bool ZMGeocodingWindowController::canGeocode() const
{
    // The altitude is not required. When Google Earth gave none, geocodeSelection() writes the
    // empty value to the photos as well. m_googleEarthReady is set by processURL() along with the
    // first centre.
    return m_arrayController && !m_arrayController->selectedObjects().isEmpty() && m_latitude.isValid() && m_longitude.isValid()
           && m_googleEarthReady;
}

bool ZMGeocodingWindowController::canFlyTo() const
{
    return selectedGeocodedImage() && m_googleEarthReady;
}

// ---- The network-link file ----------------------------------------------------------------------

QString ZMGeocodingWindowController::filename()
{
    // Remembered only after everything was copied, so a failed attempt is made again at the next
    // call, while a successful one copies the files once for this controller.
    if (!m_filename.isEmpty())
        return m_filename;
    Error error;
    const QString support = zemlografSupportFolder(&error);
    const QDir target(QDir(support).filePath(QStringLiteral("crosshair")));
    // mkpath() creates missing parents too, so this one call makes both "crosshair" and its
    // "images" folder. The picture must lie there because proxyKML() refers to it relative to
    // doc.kml.
    if (support.isEmpty() || !target.mkpath(QStringLiteral("images"))) {
        presentError(zm_localizedString("Failed to create crosshair directory"), error.message());
        return {};
    }
    // The bundle's folder, copied over whatever is there (nothing is deleted).
    for (const char *name : {"doc.kml", "images/crosshair.png"}) {
        QFile source(QStringLiteral(":/crosshair/") + QLatin1String(name));
        QSaveFile copy(target.filePath(QLatin1String(name)));
        QString message;
        if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) || copy.write(source.readAll()) < 0
            || !zm_commitSaveFile(copy, &message)) {
            presentError(zm_localizedString("Failed to create crosshair directory"), message.isEmpty() ? copy.errorString() : message);
            return {};
        }
    }
    // The same doc.kml that was just copied: rewriteProxyKML() replaces its contents with the
    // current link and view.
    m_filename = target.filePath(QStringLiteral("doc.kml"));
    return m_filename;
}

QByteArray ZMGeocodingWindowController::proxyKML() const
{
    QStringList lines = {QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), QLatin1String(KMLStartTag),
                         QStringLiteral("<Folder>"), QStringLiteral("\t<name>Zemlograf geocoding</name>"),
                         QStringLiteral("\t<visibility>1</visibility>"), QStringLiteral("\t<open>1</open>")};
    // Without a positioned photo the <LookAt> is left out and the file carries no view of its own.
    // With one, heading, tilt and range are those last reported by Google Earth, so flying to
    // another photo keeps the user's angle and distance.
    if (Image *image = selectedGeocodedImage()) {
        lines << QStringLiteral("<LookAt>")
              << QStringLiteral("\t<longitude>%1</longitude>").arg(sixDecimals(*zm_finiteNumber(image->longitude())))
              << QStringLiteral("\t<latitude>%1</latitude>").arg(sixDecimals(*zm_finiteNumber(image->latitude())))
              << QStringLiteral("\t<altitude>0</altitude>")
              << QStringLiteral("\t<heading>%1</heading>").arg(sixDecimals(m_viewingDirection))
              << QStringLiteral("\t<tilt>%1</tilt>").arg(sixDecimals(m_tilt))
              << QStringLiteral("\t<range>%1</range>").arg(sixDecimals(m_range))
              << QStringLiteral("\t<altitudeMode>absolute</altitudeMode>") << QStringLiteral("</LookAt>");
    }
    // Refreshes come every second and also when the view stops moving, which keeps the panel's
    // centre current. flyToView is 0 so that the replies do not move the user's view. The keys in
    // viewFormat and httpQuery are the ones processURL() looks up, and their "&" must be written
    // as "&amp;" inside XML. The port is the one the server reports, which need not be the start
    // port.
    lines << QStringLiteral("<Folder>") << QStringLiteral("\t<name>Network Link</name>") << QStringLiteral("\t<visibility>1</visibility>")
          << QStringLiteral("\t<open>0</open>") << QStringLiteral("\t<description>Geocoding link to Zemlograf</description>")
          << QStringLiteral("\t<NetworkLink>") << QStringLiteral("\t\t<name>View Centered Placemark</name>")
          << QStringLiteral("\t\t<visibility>1</visibility>") << QStringLiteral("\t\t<open>0</open>")
          << QStringLiteral("\t\t<refreshVisibility>0</refreshVisibility>") << QStringLiteral("\t\t<flyToView>0</flyToView>")
          << QStringLiteral("\t\t<Link>")
          << QStringLiteral("\t\t\t<href>http://127.0.0.1:%1/Zemlograf.kml</href>").arg(m_server->port())
          << QStringLiteral("\t\t\t<refreshMode>onInterval</refreshMode>") << QStringLiteral("\t\t\t<refreshInterval>1</refreshInterval>")
          << QStringLiteral("\t\t\t<viewRefreshMode>onStop</viewRefreshMode>") << QStringLiteral("\t\t\t<viewRefreshTime>0</viewRefreshTime>")
          << QStringLiteral("\t\t\t<viewFormat>LOOKATT=[lookatTerrainLon],[lookatTerrainLat],[lookatTerrainAlt],[terrainEnabled]&amp;"
                            "CAMERA=[cameraLon],[cameraLat],[cameraAlt]=&amp;LOOKAT=[lookatRange],[lookatTilt],[lookatHeading]&amp;"
                            "BBOX=[bboxWest],[bboxSouth],[bboxEast],[bboxNorth]</viewFormat>")
          << QStringLiteral("\t\t\t<httpQuery>clientVersion=[clientVersion]&amp;kmlVersion=[kmlVersion]&amp;clientName=[clientName]"
                            "&amp;language=[language]</httpQuery>")
          << QStringLiteral("\t\t</Link>") << QStringLiteral("\t</NetworkLink>") << QStringLiteral("</Folder>")
          << QStringLiteral("<ScreenOverlay>") << QStringLiteral("<name>Crosshair</name>")
          << QStringLiteral("<description>Center the view on the desired location</description>") << QStringLiteral("<Icon>")
          << QStringLiteral("<href>images/crosshair.png</href>") << QStringLiteral("</Icon>")
          << QStringLiteral("<overlayXY x=\"0.5\" y=\"0.5\" xunits=\"fraction\" yunits=\"fraction\"/>")
          << QStringLiteral("<screenXY x=\"0.5\" y=\"0.5\" xunits=\"fraction\" yunits=\"fraction\"/>")
          << QStringLiteral("<rotationXY x=\"0.5\" y=\"0.5\" xunits=\"fraction\" yunits=\"fraction\"/>")
          << QStringLiteral("<size x=\"-1\" y=\"-1\" xunits=\"fraction\" yunits=\"fraction\"/>")
          << QStringLiteral("</ScreenOverlay>") << QStringLiteral("</Folder>") << QStringLiteral("</kml>");
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QByteArray ZMGeocodingWindowController::replyKML(double longitude, double latitude)
{
    // KML wants the longitude first: longitude 10.5 and latitude 59.9 give "10.500000,59.900000".
    const QStringList lines = {QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), QLatin1String(KMLStartTag),
                               QStringLiteral("<Placemark>"), QStringLiteral("<name>Zemlograf: Current location</name>"),
                               QStringLiteral("<Point>"),
                               QStringLiteral("<coordinates>%1,%2</coordinates>").arg(sixDecimals(longitude), sixDecimals(latitude)),
                               QStringLiteral("</Point>"), QStringLiteral("</Placemark>"), QStringLiteral("</kml>")};
    return lines.join(QLatin1Char('\n')).toUtf8();
}

void ZMGeocodingWindowController::rewriteProxyKML()
{
    const QString path = filename();
    if (path.isEmpty())
        return;
    // QSaveFile replaces the target only on commit, so when writing fails an earlier doc.kml stays
    // whole and Google Earth does not read half a file.
    QSaveFile file(path);
    QString message;
    if (!file.open(QIODevice::WriteOnly) || file.write(proxyKML()) < 0 || !zm_commitSaveFile(file, &message))
        presentError(zm_localizedString("Failed to write KML file"), zm_fileWriteError(path, message.isEmpty() ? file.errorString() : message));
}

void ZMGeocodingWindowController::flyToSelection(QObject *)
{
    // No free port: Google Earth would be linked to another program's server.
    if (!m_server->isListening()) {
        presentError(zm_localizedString("Google Earth cannot reach Zemlograf"),
                     zm_localizedString("Every local port from %1 to %2 is in use by another program.")
                         .replace(QLatin1String("%1"), QString::number(m_server->port()))
                         .replace(QLatin1String("%2"), QString::number(m_server->port() + PortTries - 1)));
        return;
    }
    // Written anew at each call, because the selected photo, the last reported view or the port
    // may differ from what the file holds.
    rewriteProxyKML();
    const QString path = filename();
    if (path.isEmpty() || !QFile::exists(path))
        return;
    if (ZMGoogleEarth::googleEarthBundleIdentifier(true, m_window).isEmpty()) {
        // Without Google Earth the panel has nothing to work with: it goes with the alert rather
        // than stay open behind the project window.
        if (m_window && m_window->isVisible())
            m_window->close();
        return;
    }
    if (!ZMGoogleEarth::shared()->openFile(path))
        presentError(zm_localizedString("Failed to launch Google Earth"));
}

void ZMGeocodingWindowController::presentError(const QString &message, const QString &detail)
{
    Error error(QStringLiteral("Zemlograf-Geocoding"), 0, message);
    if (!detail.isEmpty())
        error.setRecoverySuggestion(detail);
    ZMAppServices::presentError(error, m_window);
}

// ---- Queries ------------------------------------------------------------------------------------

QMap<QString, QString> ZMGeocodingWindowController::queryParameters(const QString &query)
{
    // Pieces are split at "&" first and unescaped afterwards, so an escaped "&" or "=" inside a
    // value does not break it apart. Only the first "=" separates: "CAMERA=1,2,3=" gives the value
    // "1,2,3=". A name without "=" gets "1", and for a repeated name the last value stays.
    QMap<QString, QString> parameters;
    for (const QString &piece : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0) {
            parameters.insert(vk_stringByUnescapingURL(piece), QStringLiteral("1"));
            continue;
        }
        const QString name = vk_stringByUnescapingURL(piece.left(equals));
        const QString value = vk_stringByUnescapingURL(piece.mid(equals + 1));
        if (!name.isNull())
            parameters.insert(name, value.isNull() ? QString() : value);
    }
    return parameters;
}

void ZMGeocodingWindowController::processURL(const QUrl &url, SimpleHTTPConnection *)
{
    // Asked for fully encoded because queryParameters() does the unescaping itself, after
    // splitting.
    const QMap<QString, QString> parameters = queryParameters(url.query(QUrl::FullyEncoded));

    // Decided from the first request and then kept, so later requests do not change it. The result
    // only controls the automatic jump in selectionChanged(). A request without clientName is
    // judged by its version alone.
    if (!m_isGoogleEarth43orLater) {
        bool later = false;
        const QString client = parameters.value(QStringLiteral("clientName"));
        const QString version = parameters.value(QStringLiteral("clientVersion"));
        if (!parameters.contains(QStringLiteral("clientName")) || client.startsWith(QLatin1String("Google+Earth"))
            || client.startsWith(QLatin1String("Google Earth"))) {
            // Only the first two parts count, and the second is cut at its first non-digit:
            // "4.2.1" gives 4 and 2 and is too old, while "4.3beta" gives 4 and 3 and passes, as
            // does "5.0". A version without a dot or without digits counts as older.
            const QStringList parts = version.split(QLatin1Char('.'));
            bool majorOk = false, minorOk = false;
            const int major = parts.value(0).toInt(&majorOk);
            QString minorText = parts.value(1);
            qsizetype digits = 0;
            while (digits < minorText.size() && minorText.at(digits).isDigit())
                ++digits;
            const int minor = minorText.left(digits).toInt(&minorOk);
            if (version.contains(QLatin1Char('.')) && majorOk && minorOk)
                later = major >= 5 || (major == 4 && minor >= 3);
        }
        m_isGoogleEarth43orLater = later;
    }

    double values[4];
    if (const QString lookAt = parameters.value(QStringLiteral("LOOKAT")); lookAt.contains(QLatin1Char(',')) && scanNumbers(lookAt, 3, values)
        && std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2])) {
        // Order as in proxyKML()'s viewFormat: range, tilt, heading. All three are taken or none,
        // and they go into the next <LookAt>. The heading loses its fraction, so 359.7 is kept as
        // 359.
        m_range = values[0];
        m_tilt = values[1];
        m_viewingDirection = int(values[2]);
    }
    // The template puts an "=" after the camera altitude, which scanNumbers() leaves unread. The
    // array is read only if all three numbers were found, as it may still hold values from LOOKAT.
    if (scanNumbers(parameters.value(QStringLiteral("CAMERA")), 3, values) && std::isfinite(values[2]))
        m_cameraAltitude = values[2];

    // A centre needs finite numbers and a latitude within ±90; the longitude is wrapped.
    std::optional<std::pair<double, double>> centre;
    QVariant centreAltitude;
    // LOOKATT: three numbers and the terrain flag (an integer).
    TextScanner terrain(parameters.value(QStringLiteral("LOOKATT")), QLocale::c());
    bool lookAtTerrain = true;
    for (int i = 0; i < 4 && lookAtTerrain; ++i)
        lookAtTerrain = (i == 0 || terrain.scanString(QStringLiteral(","))) && terrain.scanDouble(&values[i]);
    if (lookAtTerrain && values[3] == std::floor(values[3]) && std::isfinite(values[0]) && std::isfinite(values[1])
        && std::abs(values[1]) <= 90) {
        // "10.5,59.9,120,1" gives longitude 10.5, latitude 59.9 and altitude 120. With a flag of 0
        // the position is still used but the altitude stays empty, since it is taken only with the
        // terrain flag set.
        centre = std::pair{values[0], values[1]};
        if (values[3] == 1 && std::isfinite(values[2]))
            centreAltitude = values[2];
    }
    // Fallback when LOOKATT gave no centre: the middle of the visible box, without an altitude.
    // The order is west, south, east, north.
    if (!centre && scanNumbers(parameters.value(QStringLiteral("BBOX")), 4, values)) {
        const double west = values[0], south = values[1], north = values[3];
        double east = values[2];
        if (std::isfinite(west) && std::isfinite(south) && std::isfinite(east) && std::isfinite(north)) {
            // Across ±180° the east edge lies "left" of the west edge.
            if (east < west)
                east += 360.0;
            // With west 175 and east -165, east has become 195 and the middle is 185, which
            // normalizeLongitude() wraps below. Without that step the middle would come out as 5,
            // on the other side of the globe.
            const double latitude = south + (north - south) * 0.5;
            if (std::abs(latitude) <= 90)
                centre = std::pair{west + (east - west) * 0.5, latitude};
        }
    }

    double replyLongitude = 0, replyLatitude = 0;
    if (centre) {
        const double longitude = ZMAngles::normalizeLongitude(centre->first);
        // From here on Geocode and Fly To can be enabled. The altitude is overwritten even when
        // empty, so that an old altitude is not combined with a new position.
        m_googleEarthReady = true;
        m_longitude = longitude;
        m_latitude = centre->second;
        m_altitude = centreAltitude;
        replyLongitude = longitude;
        replyLatitude = centre->second;
        updateFields();
    } else if (Image *image = selectedGeocodedImage()) {
        replyLongitude = *zm_finiteNumber(image->longitude());
        replyLatitude = *zm_finiteNumber(image->latitude());
    }
    // Reached on every path, so a request without a usable centre is answered too: with the
    // selected photo's position, or with 0,0 if there is none.
    m_server->replyWithData(replyKML(replyLongitude, replyLatitude), ZMGoogleEarth::KMLMimeType);
}

// ---- Commands -----------------------------------------------------------------------------------

void ZMGeocodingWindowController::geocodeSelection(QObject *)
{
    if (!m_arrayController)
        return;
    QList<Image *> photos;
    for (ManagedObject *object : m_arrayController->selectedObjects())
        if (auto *image = dynamic_cast<Image *>(object))
            photos.append(image);
    // Copied now, because further requests may change the members before a postponed write runs.
    // The Geocode button is enabled only while canGeocode() holds, so the position is set when it
    // is clicked.
    const QVariant latitude = m_latitude, longitude = m_longitude, altitude = m_altitude;
    QPointer<ArrayController> controller = m_arrayController;
    auto write = [photos, latitude, longitude, altitude, controller] {
        if (!controller)
            return; // the project went away
        for (Image *image : photos) {
            image->setLatitude(latitude);
            image->setLongitude(longitude);
            image->setAltitude(altitude);
        }
    };
    if (UserDefaults::standard()->boolForKey(QStringLiteral("gegAutomaticallyProceedToNext"))) {
        // The photo list was taken above, so moving the selection on first does not change which
        // photos are written. The write follows in a later pass of the event loop, and is dropped
        // if this controller is gone by then.
        if (m_mainWindowController)
            ZMResponder::sendAction("selectNextImage", m_mainWindowController, this);
        QTimer::singleShot(0, this, write);
    } else {
        write();
    }
}

void ZMGeocodingWindowController::selectNextPreviousImage(int segment)
{
    // 0 is the previous photo and 1 the next. Other numbers are ignored.
    if (!m_mainWindowController || (segment != 0 && segment != 1))
        return;
    ZMResponder::sendAction(segment == 0 ? "selectPreviousImage" : "selectNextImage", m_mainWindowController, this);
}

void ZMGeocodingWindowController::earthGeocodingBehaviorSettingsAction(int tag)
{
    // The tags are those given to the menu entries in loadWindow(). An unknown tag yields an empty
    // key and changes nothing.
    const QString key = tag == 1 ? QStringLiteral("gegAutomaticallyProceedToNext")
                        : tag == 2 ? QStringLiteral("gegAutomaticallyJumpToSelection") : QString();
    if (!key.isEmpty())
        UserDefaults::standard()->setValue(key, !UserDefaults::standard()->boolForKey(key));
}

QObject *ZMGeocodingWindowController::supplementalTargetForAction(const QByteArray &action, QObject *sender)
{
    // Lets these commands work on the project window's photos while the panel is in front. Null
    // comes back for other actions, without a project window, or if the target found there does
    // not respond to the action.
    static const QList<QByteArray> forwarded = {"selectNextImage", "selectPreviousImage", "copyCoordinates",
                                                "pasteCoordinates", "clearCoordinates", "toggleImageFlags"};
    if (!forwarded.contains(action) || !m_mainWindowController)
        return nullptr;
    QObject *target = ZMResponder::targetForAction(action, m_mainWindowController, sender);
    return target && ZMResponder::respondsToAction(target, action) ? target : nullptr;
}

void ZMGeocodingWindowController::googleEarthTerminated()
{
    // Close when the last instance quit while the panel is shown.
    if (m_window && m_window->isVisible() && !ZMGoogleEarth::shared()->isRunning())
        m_window->close();
}

// ---- The window ---------------------------------------------------------------------------------

void ZMGeocodingWindowController::loadWindow()
{
    m_window = new ZMGeocodingPanel;
    m_window->setWindowTitle(zm_localizedString("Google Earth"));
    m_window->setProperty("zmWindowController", QVariant::fromValue<QObject *>(this));
    auto *layout = new QVBoxLayout(m_window);
    m_headerLabel = new QLabel(m_window);
    QFont bold = m_headerLabel->font();
    bold.setBold(true);
    m_headerLabel->setFont(bold);
    layout->addWidget(m_headerLabel);

    m_imageView = new QLabel(m_window);
    m_imageView->setObjectName(QStringLiteral("previewImageView"));
    m_imageView->setMinimumSize(310, 220);
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(m_imageView, 1);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(zm_localizedString("Photo"), m_window), 0, 1);
    grid->addWidget(new QLabel(zm_localizedString("Google Earth"), m_window), 0, 2);
    auto field = [this] {
        auto *edit = new QLineEdit(m_window);
        // The fields only display values. Without focus they also cannot claim editing keys, which
        // a focused line edit takes before the window's shortcuts get them.
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
        return edit;
    };
    const char *labels[] = {"Latitude:", "Longitude:", "Altitude:"};
    // The three arrays run in step: row 0 is latitude, row 1 longitude, row 2 altitude. They hold
    // the addresses of the members, so the loop fills the fields that updateFields() writes to.
    QPointer<QLineEdit> *selection[] = {&m_selectionLatitudeField, &m_selectionLongitudeField, &m_selectionAltitudeField};
    QPointer<QLineEdit> *earth[] = {&m_googleEarthLatitudeField, &m_googleEarthLongitudeField, &m_googleEarthAltitudeField};
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(new QLabel(zm_localizedString(labels[row]), m_window), row + 1, 0, Qt::AlignRight);
        *selection[row] = field();
        *earth[row] = field();
        grid->addWidget(*selection[row], row + 1, 1);
        grid->addWidget(*earth[row], row + 1, 2);
    }
    layout->addLayout(grid);

    auto *buttons = new QHBoxLayout;
    auto *previous = new QToolButton(m_window);
    previous->setArrowType(Qt::LeftArrow);
    previous->setToolTip(zm_localizedString("Previous Photo"));
    connect(previous, &QToolButton::clicked, this, [this] { selectNextPreviousImage(0); });
    auto *next = new QToolButton(m_window);
    next->setArrowType(Qt::RightArrow);
    next->setToolTip(zm_localizedString("Next Photo"));
    connect(next, &QToolButton::clicked, this, [this] { selectNextPreviousImage(1); });
    buttons->addWidget(previous);
    buttons->addWidget(next);
    auto *front = new QToolButton(m_window);
    front->setObjectName(QStringLiteral("bringZemlografToFrontButton"));
    front->setIcon(QIcon(placeholderPixmap(QSize(32, 32))));
    front->setToolTip(zm_localizedString("Show Zemlograf"));
    connect(front, &QToolButton::clicked, this, [this, front] { bringZemlografToFront(front); });
    buttons->addWidget(front);
    m_settingsButton = new QToolButton(m_window);
    m_settingsButton->setText(zm_localizedString("Options"));
    m_settingsButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_settingsButton);
    const std::pair<int, const char *> options[] = {{1, "Automatically Proceed to Next Photo"}, {2, "Automatically Jump to Selection"}};
    for (const auto &[tag, title] : options) {
        QAction *action = menu->addAction(zm_localizedString(title));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, tag = tag] { earthGeocodingBehaviorSettingsAction(tag); });
    }
    // The check marks are read from the defaults each time the menu opens, so a setting changed
    // elsewhere shows correctly. The indexes follow the order of `options` above, so a new or
    // moved entry needs a change here as well.
    connect(menu, &QMenu::aboutToShow, menu, [menu] {
        const QList<QAction *> actions = menu->actions();
        actions[0]->setChecked(UserDefaults::standard()->boolForKey(QStringLiteral("gegAutomaticallyProceedToNext")));
        actions[1]->setChecked(UserDefaults::standard()->boolForKey(QStringLiteral("gegAutomaticallyJumpToSelection")));
    });
    m_settingsButton->setMenu(menu);
    buttons->addWidget(m_settingsButton);
    buttons->addStretch(1);
    m_flyToButton = new QPushButton(zm_localizedString("Fly To"), m_window);
    connect(m_flyToButton, &QPushButton::clicked, this, [this] { flyToSelection(m_flyToButton); });
    buttons->addWidget(m_flyToButton);
    m_geocodeButton = new QPushButton(zm_localizedString("Geocode"), m_window);
    m_geocodeButton->setDefault(true);
    connect(m_geocodeButton, &QPushButton::clicked, this, [this] { geocodeSelection(m_geocodeButton); });
    buttons->addWidget(m_geocodeButton);
    layout->addLayout(buttons);
    m_window->resize(420, 480);
    // The program's picture until a preview is there.
    m_imageView->setPixmap(placeholderPixmap(QSize(160, 160)));
    // updateFields() tests only m_window, which is set at the top, and then uses all six fields,
    // the header and both buttons. It therefore must not run before they have all been created.
    updateFields();
    // The path may have been remembered while no panel existed and no preview could be drawn.
    // Clearing it makes selectionChanged() see a difference and queue the preview for the photo
    // that is already selected.
    m_previewImagePath.clear();
    selectionChanged();
    installProjectShortcuts();
}
