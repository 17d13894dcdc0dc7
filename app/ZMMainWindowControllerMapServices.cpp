// The window's commands that show the one selected photo in an outside map service or in Google
// Earth (ZMMapOutsideServices makes and opens the addresses).
#include "app/ZMMainWindowController.h"

#include "map/ZMMapOutsideServices.h"
#include "model/Image.h"
#include "platform/store/ArrayController.h"
#include "ui/ZMParentWindow.h"

#include <QMessageBox>
#include <QPointer>

#include <cmath>

namespace {

using Service = ZMMapOutsideServices::Service;
using Caller = ZMMapOutsideServices::Caller;

// isMapServiceAction compares these names with the requested one byte for byte, so a name that
// differs in spelling or case is not recognised as a map command.
const struct
{
    const char *action;
    Service service;
} kTemplateCommands[] = {
    {"googleMapsAction", Service::GoogleMaps},     {"appleMapsAction", Service::AppleMaps},
    {"bingMapsAction", Service::BingMaps},         {"openStreetMapAction", Service::OpenStreetMap},
    {"openCycleMapAction", Service::OpenCycleMap}, {"wikiMapiaAction", Service::WikiMapia},
    {"flickrAction", Service::Flickr},
};

// The one selected photo with a position, else nullptr.
Image *selectedPositionedImage(ArrayController *images)
{
    if (!images)
        return nullptr;
    const ManagedObjectList selected = images->selectedObjects();
    // An empty selection and one of two or more photos both give nullptr, and so does a single
    // selected object that is not an Image.
    auto *image = selected.size() == 1 ? dynamic_cast<Image *>(selected.first()) : nullptr;
    // Validity here means that the value is present, not that it differs from zero: a photo at
    // latitude 0 and longitude 0 counts as positioned, one with only a latitude does not.
    return image && image->latitude().isValid() && image->longitude().isValid() ? image : nullptr;
}

std::optional<double> optionalNumber(const QVariant &value)
{
    return value.isValid() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

} // namespace

bool ZMMainWindowController::isMapServiceAction(const QByteArray &action)
{
    for (const auto &command : kTemplateCommands)
        if (action == command.action)
            return true;
    // These three are not in the table because they do not go through openMapWithTemplateURL: they
    // hand numbers to ZMMapOutsideServices instead of a format to fill.
    return action == "googleEarthAction" || action == "googleStreetViewAction" || action == "bingStreetSideAction";
}

// Applies the same test as the commands themselves. They still repeat it when they run, since the
// selection may have changed by then.
bool ZMMainWindowController::canShowSelectedImageInMapService() const
{
    return selectedPositionedImage(m_imagesArrayController) != nullptr;
}

void ZMMainWindowController::openMapWithTemplateURL(const QString &format)
{
    // The block holds a QPointer rather than this, so it does nothing if the controller is gone
    // when it runs. The photo is looked up inside the block, so selection, position and direction
    // are those of that moment.
    QPointer<ZMMainWindowController> self(this);
    endEditingAndExecuteBlock([self, format] {
        Image *image = self ? selectedPositionedImage(self->m_imagesArrayController) : nullptr;
        if (!image)
            return;
        const QVariant direction = image->viewingDirection();
        // The order is what the format's placeholders rely on: latitude, longitude, then the
        // viewing direction plus 180. A direction of 90 gives 270, a missing one counts as 0 and
        // gives 180, and 270 gives 450, as nothing is wrapped to 360 here.
        const QStringList arguments = {ZMMapOutsideServices::numberText(optionalNumber(image->latitude())),
                                       ZMMapOutsideServices::numberText(optionalNumber(image->longitude())),
                                       ZMMapOutsideServices::numberText((direction.isValid() ? direction.toDouble() : 0) + 180)};
        // StrictMode makes a malformed address an invalid QUrl, where Qt's default tolerant mode
        // would try to repair it.
        ZMMapOutsideServices::open(QUrl(ZMMapOutsideServices::fill(format, arguments), QUrl::StrictMode));
    });
}

// Joins origin and path with the placeholders still in place; openMapWithTemplateURL fills them
// once the photo is known.
static QString windowTemplate(Service service)
{
    return ZMMapOutsideServices::origin(service) + ZMMapOutsideServices::pathFormat(service, Caller::MainWindow);
}

void ZMMainWindowController::googleMapsAction(QObject *) { openMapWithTemplateURL(windowTemplate(Service::GoogleMaps)); }
void ZMMainWindowController::appleMapsAction(QObject *) { openMapWithTemplateURL(windowTemplate(Service::AppleMaps)); }
void ZMMainWindowController::bingMapsAction(QObject *) { openMapWithTemplateURL(windowTemplate(Service::BingMaps)); }
void ZMMainWindowController::openStreetMapAction(QObject *) { openMapWithTemplateURL(windowTemplate(Service::OpenStreetMap)); }
void ZMMainWindowController::openCycleMapAction(QObject *) { openMapWithTemplateURL(windowTemplate(Service::OpenCycleMap)); }
void ZMMainWindowController::wikiMapiaAction(QObject *) { openMapWithTemplateURL(windowTemplate(Service::WikiMapia)); }
void ZMMainWindowController::flickrAction(QObject *) { openMapWithTemplateURL(windowTemplate(Service::Flickr)); }

void ZMMainWindowController::googleStreetViewAction(QObject *)
{
    Image *image = selectedPositionedImage(m_imagesArrayController);
    if (!image)
        return;
    const QVariant direction = image->viewingDirection();
    // The direction is passed with 360 added, so 90 becomes 450 and a missing direction, taken as
    // 0, becomes 360.
    ZMMapOutsideServices::open(ZMMapOutsideServices::url(Service::GoogleStreetView, Caller::MainWindow,
                                                         optionalNumber(image->latitude()), optionalNumber(image->longitude()),
                                                         (direction.isValid() ? direction.toDouble() : 0) + 360));
}

void ZMMainWindowController::bingStreetSideAction(QObject *)
{
    Image *image = selectedPositionedImage(m_imagesArrayController);
    if (!image)
        return;
    const QVariant direction = image->viewingDirection();
    // Here the direction is turned by half a circle: 90 becomes 270, and a missing direction gives
    // 180.
    ZMMapOutsideServices::open(ZMMapOutsideServices::url(Service::BingStreetSide, Caller::MainWindow,
                                                         optionalNumber(image->latitude()), optionalNumber(image->longitude()),
                                                         (direction.isValid() ? direction.toDouble() : 0) + 180));
}

void ZMMainWindowController::googleEarthAction(QObject *)
{
    QPointer<ZMMainWindowController> self(this);
    endEditingAndExecuteBlock([self] {
        Image *image = self ? selectedPositionedImage(self->m_imagesArrayController) : nullptr;
        if (!image)
            return;
        Error error;
        if (ZMMapOutsideServices::showInGoogleEarth(image->latitude().toDouble(), image->longitude().toDouble(), &error))
            return;
        // An image was found only if self was set, so self can be used here without another check.
        // The alert is made on the heap because open() returns at once and the box has to outlive
        // this block; WA_DeleteOnClose frees it.
        auto *alert = new QMessageBox(QMessageBox::Critical, QObject::tr("Failed to show location in Google Earth"),
                                      QObject::tr("Failed to show location in Google Earth"), QMessageBox::Ok,
                                      self->window());
        alert->setObjectName(QStringLiteral("googleEarthFailedAlert"));
        alert->setInformativeText(error.message());
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->open();
    });
}
