/*
 * Builds web addresses that show a position in outside map services, and hands them, or a small
 * KML file, to the desktop. url() finds the service's row in one constant table, lines up the
 * number texts as that row's format wants them and lets fill() put them in; open() then passes the
 * result on. The Google Earth path shares just the number text: it writes a file and opens it
 * through a replaceable opener, the one piece of state kept here.
 */
#include "map/ZMMapOutsideServices.h"

#include "util/NumberFormatter.h"
#include "util/VKTemporary.h"
#include "util/ZMFormatterFactory.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

struct ServiceEntry
{
    ZMMapOutsideServices::Service service;
    const char *origin;
    const char *paneFormat;
    const char *windowFormat;
};

// The hosts and the formats of every service, in one place.
constexpr ServiceEntry kServices[] = {
    {ZMMapOutsideServices::Service::GoogleMaps, "https://www.google.com", "/maps?t=h&q=loc:%@,%@&z=17", "/maps?t=h&q=loc:%@,%@&z=17"},
    {ZMMapOutsideServices::Service::GoogleStreetView, "https://www.google.com",
     "/maps?ll=%@,%@&layer=c&cbll=%@,%@&cbp=11,%@,0,0,0", "/maps?ll=%@,%@&layer=c&cbll=%@,%@&cbp=11,%@,0,0,0"},
    {ZMMapOutsideServices::Service::BingStreetSide, "https://www.bing.com", "/maps/?v=2&lvl=10&cp=%@~%@&dir=%@&sty=t~streetSide",
     "/maps/?v=2&lvl=10&cp=%@~%@&dir=%@&sty=t~streetSide"},
    {ZMMapOutsideServices::Service::BingMaps, "https://www.bing.com", "/maps?cp=%@~%@&lvl=16.0", "/maps/?v=2&lvl=20&where1=%@%%20%@"},
    {ZMMapOutsideServices::Service::AppleMaps, "https://maps.apple.com", "/?q=%@,%@", "/?q=%@,%@&z=17"},
    {ZMMapOutsideServices::Service::OpenStreetMap, "https://www.openstreetmap.org", "/?mlat=%1$@&mlon=%2$@#map=16/%1$@/%2$@",
     "/?mlat=%1$@&mlon=%2$@#map=16/%1$@/%2$@"},
    {ZMMapOutsideServices::Service::OpenCycleMap, "https://www.opencyclemap.org", "/?zoom=16&lat=%@&lon=%@", "/?zoom=16&lat=%@&lon=%@"},
    {ZMMapOutsideServices::Service::WikiMapia, "http://wikimapia.org", "/#lat=%@&lon=%@&z=16&m=w", "/#lat=%@&lon=%@&z=16&m=w"},
    {ZMMapOutsideServices::Service::Flickr, "https://www.flickr.com", "/map/?fLat=%@&fLon=%@&zl=12", "/map/?fLat=%@&fLon=%@&zl=12"},
};

// A service without a row gets the first one, Google Maps, so a new Service value needs its own
// row in the table.
const ServiceEntry &entryFor(ZMMapOutsideServices::Service service)
{
    for (const ServiceEntry &entry : kServices)
        if (entry.service == service)
            return entry;
    return kServices[0];
}

ZMMapOutsideServices::KMLOpener &kmlOpener()
{
    static ZMMapOutsideServices::KMLOpener opener;
    return opener;
}

} // namespace

QString ZMMapOutsideServices::origin(Service service)
{
    return QString::fromLatin1(entryFor(service).origin);
}

QString ZMMapOutsideServices::pathFormat(Service service, Caller caller)
{
    const ServiceEntry &entry = entryFor(service);
    return QString::fromLatin1(caller == Caller::MapPane ? entry.paneFormat : entry.windowFormat);
}

// Goes through the format once and appends to a separate result, so a percent sign inside an
// argument is not read as a placeholder. A placeholder with no argument becomes empty text, and
// surplus arguments are ignored.
QString ZMMapOutsideServices::fill(const QString &format, const QStringList &arguments)
{
    QString result;
    result.reserve(format.size() + 16 * arguments.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            result += c;
            continue;
        }
        // Needed for escapes in an address: "%@%%20%@" with 1 and 2 gives "1%202", where %20 is an
        // encoded space.
        if (format[i + 1] == QLatin1Char('%')) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        if (format[i + 1] == QLatin1Char('@')) {
            result += next < arguments.size() ? arguments[next] : QString();
            ++next;
            ++i;
            continue;
        }
        // "%n$@": the n-th argument.
        qsizetype j = i + 1;
        while (j < format.size() && format[j].isDigit())
            ++j;
        // For "%2$@" j stops at the dollar sign, the digits give 2 and arguments[1] goes in. Zero,
        // a number past the list or one too large for toInt(), which then returns 0, gives empty
        // text. i is left on the "@", which the loop's own step passes.
        if (j > i + 1 && j + 1 < format.size() && format[j] == QLatin1Char('$') && format[j + 1] == QLatin1Char('@')) {
            const int position = format.mid(i + 1, j - i - 1).toInt();
            result += position >= 1 && position <= arguments.size() ? arguments[position - 1] : QString();
            i = j + 1;
            continue;
        }
        result += c;
    }
    return result;
}

QString ZMMapOutsideServices::numberText(std::optional<double> number)
{
    return vk_stringFromNumber(*usDoubleNumberFormatter(), number, QStringLiteral("0"));
}

QUrl ZMMapOutsideServices::url(Service service, Caller caller, std::optional<double> latitude,
                               std::optional<double> longitude, std::optional<double> heading)
{
    const QString latitudeText = numberText(latitude);
    const QString longitudeText = numberText(longitude);
    // A missing heading is formatted as the number 0, while a missing latitude or longitude
    // reaches numberText() empty and takes its fallback text "0".
    const QString headingText = numberText(heading.value_or(0));
    QStringList arguments;
    switch (service) {
    case Service::GoogleStreetView:
        // The format names the position twice with plain "%@", which use up arguments in order, so
        // the pair is repeated.
        arguments = {latitudeText, longitudeText, latitudeText, longitudeText, headingText};
        break;
    case Service::BingStreetSide:
        arguments = {latitudeText, longitudeText, headingText};
        break;
    default:
        // The heading is passed along too; the formats that land here have two values to fill in
        // and leave the third unused.
        arguments = {latitudeText, longitudeText, headingText};
        break;
    }
    // Strict parsing makes a malformed address an invalid QUrl, which open() turns down.
    return QUrl(origin(service) + fill(pathFormat(service, caller), arguments), QUrl::StrictMode);
}

bool ZMMapOutsideServices::open(const QUrl &url)
{
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

QByteArray ZMMapOutsideServices::googleEarthKML(double latitude, double longitude)
{
    const QString latitudeText = numberText(latitude), longitudeText = numberText(longitude);
    // arg() goes by number, not by place: longitude stands first in the text but takes the second
    // argument.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
               "  <Document>\n"
               "    <LookAt>\n"
               "      <longitude>%2</longitude>\n"
               "      <latitude>%1</latitude>\n"
               "      <altitude>0</altitude>\n"
               "      <range>10000</range>\n"
               "      <tilt>0</tilt>\n"
               "      <heading>0</heading>\n"
               "      <altitudeMode>relativeToGround</altitudeMode>\n"
               "    </LookAt>\n"
               "  </Document>\n"
               "</kml>\n")
        .arg(latitudeText, longitudeText)
        .toUtf8();
}

void ZMMapOutsideServices::setKMLOpener(KMLOpener opener)
{
    kmlOpener() = std::move(opener);
}

bool ZMMapOutsideServices::showInGoogleEarth(double latitude, double longitude, Error *error)
{
    QString path;
    std::unique_ptr<QFile> file = vk_temporaryFile(QStringLiteral("Location.kml"), &path, true, false);
    const QByteArray kml = googleEarthKML(latitude, longitude);
    // QFile buffers, so a full disk may show up at flush() and not at write(); a short write
    // counts as failure too.
    if (!file || file->write(kml) != kml.size() || !file->flush()) {
        if (error)
            *error = Error(QStringLiteral("Zemlograf"), 1, QStringLiteral("Could not write the location file for Google Earth."));
        return false;
    }
    file->close();
    // An installed opener replaces the desktop's handler entirely; its false is reported with code
    // 2, apart from code 1 for a failed write.
    const bool opened = kmlOpener() ? kmlOpener()(path) : QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    if (!opened && error)
        *error = Error(QStringLiteral("Zemlograf"), 2, QStringLiteral("No application opens KML files (is Google Earth installed?)."));
    return opened;
}
