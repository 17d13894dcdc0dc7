// Outside map services: the addresses made for the map pane's target and for the window's selected
// photo, compared whole and fully encoded as the desktop would receive them, and the Google Earth
// file. The "https" and "http" handlers record instead of opening a browser.
#include "map/ZMMapOutsideServices.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace {

// Takes the browser's place while it lives. QDesktopServices calls a receiver's slot by its name,
// so this has to be a QObject with the slot record, and the .moc include at the end of the file
// brings in the meta-object code for it.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList urls;
    UrlRecorder()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "record");
    }
    // The handlers are registered for the whole process and point at this object, so they are
    // taken back before it goes; a later address would otherwise be passed to a destroyed
    // receiver.
    ~UrlRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
public slots:
    // toEncoded() gives plain ASCII, so fromLatin1() loses nothing and "%20" stays as it is.
    void record(const QUrl &url) { urls << QString::fromLatin1(url.toEncoded()); }
};

} // namespace

TEST(ZMMapOutsideServices, AddressesAreWholeAndEncoded)
{
    using S = ZMMapOutsideServices::Service;
    using C = ZMMapOutsideServices::Caller;
    const double lat = 46.5581, lon = -7.9007;
    const struct
    {
        S service;
        C caller;
        // Empty where the address carries no direction. A given one is written as it stands, not
        // brought into 0 to 360: 90 + 360 appears as 450.0000000 in the Street View address.
        std::optional<double> heading;
        const char *expected;
    } rows[] = {
        {S::GoogleMaps, C::MapPane, {}, "https://www.google.com/maps?t=h&q=loc:46.5581000,-7.9007000&z=17"},
        {S::GoogleStreetView, C::MapPane, 90.0 + 360,
         "https://www.google.com/maps?ll=46.5581000,-7.9007000&layer=c&cbll=46.5581000,-7.9007000&cbp=11,450.0000000,0,0,0"},
        {S::BingStreetSide, C::MapPane, 90.0 + 180,
         "https://www.bing.com/maps/?v=2&lvl=10&cp=46.5581000~-7.9007000&dir=270.0000000&sty=t~streetSide"},
        {S::BingMaps, C::MapPane, {}, "https://www.bing.com/maps?cp=46.5581000~-7.9007000&lvl=16.0"},
        {S::BingMaps, C::MainWindow, {}, "https://www.bing.com/maps/?v=2&lvl=20&where1=46.5581000%20-7.9007000"},
        {S::AppleMaps, C::MapPane, {}, "https://maps.apple.com/?q=46.5581000,-7.9007000"},
        {S::AppleMaps, C::MainWindow, {}, "https://maps.apple.com/?q=46.5581000,-7.9007000&z=17"},
        {S::OpenStreetMap, C::MapPane, {},
         "https://www.openstreetmap.org/?mlat=46.5581000&mlon=-7.9007000#map=16/46.5581000/-7.9007000"},
        {S::OpenCycleMap, C::MainWindow, {}, "https://www.opencyclemap.org/?zoom=16&lat=46.5581000&lon=-7.9007000"},
        {S::WikiMapia, C::MapPane, {}, "http://wikimapia.org/#lat=46.5581000&lon=-7.9007000&z=16&m=w"},
        {S::Flickr, C::MainWindow, {}, "https://www.flickr.com/map/?fLat=46.5581000&fLon=-7.9007000&zl=12"},
    };
    UrlRecorder recorder;
    for (const auto &row : rows) {
        const QUrl url = ZMMapOutsideServices::url(row.service, row.caller, lat, lon, row.heading);
        EXPECT_EQ(QString::fromLatin1(url.toEncoded()), QString::fromLatin1(row.expected));
        EXPECT_TRUE(ZMMapOutsideServices::open(url));
    }
    EXPECT_EQ(recorder.urls.size(), int(std::size(rows)));
    // Eight decimals where the number has them; a missing number is "0".
    EXPECT_EQ(ZMMapOutsideServices::numberText(1.123456789), QStringLiteral("1.12345679"));
    EXPECT_EQ(ZMMapOutsideServices::numberText(std::nullopt), QStringLiteral("0"));
    // "%2$@" and "%1$@" choose an argument by number and give "b/a". They do not advance the plain
    // "%@", which therefore still takes the first argument, "a"; "%%" becomes one percent sign.
    EXPECT_EQ(ZMMapOutsideServices::fill(QStringLiteral("%2$@/%1$@ %@ %%"), {QStringLiteral("a"), QStringLiteral("b")}),
              QStringLiteral("b/a a %"));
}

TEST(ZMMapOutsideServices, GoogleEarthOpensAKMLLookAt)
{
    QString opened;
    QByteArray written;
    // Reads the file while the opener runs, so the content checks below use what an opener finds
    // at that moment.
    ZMMapOutsideServices::setKMLOpener([&](const QString &path) {
        opened = path;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            written = file.readAll();
        return true;
    });
    Error error;
    EXPECT_TRUE(ZMMapOutsideServices::showInGoogleEarth(46.5, 7.25, &error));
    EXPECT_TRUE(opened.endsWith(QStringLiteral(".kml")));
    EXPECT_TRUE(written.contains("<latitude>46.5000000</latitude>"));
    EXPECT_TRUE(written.contains("<longitude>7.2500000</longitude>"));
    EXPECT_TRUE(written.contains("<range>10000</range>"));
    // The mask leaves just the read bits of the group and of others, and both must be clear; the
    // owner's bits are not looked at.
    EXPECT_EQ(QFile(opened).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // Nothing opens it: a failure with a message.
    ZMMapOutsideServices::setKMLOpener([](const QString &) { return false; });
    EXPECT_FALSE(ZMMapOutsideServices::showInGoogleEarth(46.5, 7.25, &error));
    EXPECT_FALSE(error.message().isEmpty());
    // The opener is shared by the whole process, so it is emptied for the tests that follow.
    ZMMapOutsideServices::setKMLOpener({});
}

#include "ZMMapOutsideServicesTest.moc"
