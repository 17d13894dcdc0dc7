// Coordinates as text and on the clipboard: the six-field writer, the tolerant reader (separators,
// decimal styles, several lines, degrees-minutes-seconds, range checks) and copy, paste and clear
// over photos of a real project context.
#include "../model/ModelFixture.h"

#include "model/Image.h"
#include "model/ZMCoordinatesPasteboard.h"
#include "platform/PropertyList.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>

#include <memory>

namespace {

using P = ZMCoordinatesPasteboard;

class LocaleScope
{
public:
    explicit LocaleScope(const QLocale &locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

const QLocale kPeriodLocale(QLocale::English, QLocale::UnitedStates);
const QLocale kCommaLocale(QLocale::German, QLocale::Germany);

std::string describe(const std::optional<QVariantMap> &map)
{
    if (!map)
        return "no result";
    QStringList parts;
    for (auto it = map->cbegin(); it != map->cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key(), QString::number(it.value().toDouble(), 'g', 17));
    return ("{" + parts.join(", ") + "}").toStdString();
}

// Compares keys exactly and values to 1e-9 (minutes and seconds are divided).
void expectCoordinates(const std::optional<QVariantMap> &actual, const QVariantMap &expected, const QString &text)
{
    ASSERT_TRUE(actual.has_value()) << "text: " << text.toStdString();
    EXPECT_EQ(actual->keys(), expected.keys()) << "text: " << text.toStdString() << " got " << describe(actual);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_NEAR(actual->value(it.key()).toDouble(), it.value().toDouble(), 1e-9)
            << "text: " << text.toStdString() << " key " << it.key().toStdString();
}

QVariantMap latLon(double lat, double lon)
{
    return {{"latitude", lat}, {"longitude", lon}};
}

struct Case
{
    QString text;
    QVariantMap expected;
};

} // namespace

TEST(ZMCoordinatesPasteboardTest, SemicolonPairGivesLatitudeAndLongitudeOnly)
{
    const std::optional<QVariantMap> c = P::coordinatesFromString("47.3769;8.5417");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, latLon(47.3769, 8.5417)); // exact doubles, the other four keys absent
}

TEST(ZMCoordinatesPasteboardTest, SeparatorsInTheirOrder)
{
    LocaleScope locale(kPeriodLocale);
    const QVariantMap all{{"latitude", 47.3769}, {"longitude", 8.5417}, {"altitude", 408.5},
                          {"heading", 90.0}, {"viewingDirectionOffset", -10.0}, {"speed", 2.5}};
    const std::vector<Case> cases = {
        {"47.3769;8.5417", latLon(47.3769, 8.5417)},
        {"47.3769/8.5417", latLon(47.3769, 8.5417)},
        {"47.3769|8.5417", latLon(47.3769, 8.5417)},
        {"47.3769\t8.5417\t408.5\t90\t-10\t2.5", all},
        {"47.3769;8.5417;408.5;90;-10;2.5", all},
        {"  47.3769 8.5417 \n", latLon(47.3769, 8.5417)}, // trimmed, then split at the space
        {"47.3769, 8.5417", latLon(47.3769, 8.5417)},     // split at the space; "47.3769," reads as 47.3769
        {"47.3769,8.5417", latLon(47.3769, 8.5417)},      // the period comes first: split at the comma
        {"47.3769  8.5417", {{"latitude", 47.3769}, {"altitude", 8.5417}}}, // two spaces: empty longitude
        {"47.3769;8.5417;;;;", latLon(47.3769, 8.5417)},
        {"1;2;3;4;5;6;7", {{"latitude", 1.0}, {"longitude", 2.0}, {"altitude", 3.0}, {"heading", 4.0},
                           {"viewingDirectionOffset", 5.0}, {"speed", 6.0}}}, // the seventh is ignored
        {"47.5;8.5/9", latLon(47.5, 8.5)},       // ";" wins over "/"; the rest of a field is ignored
        {"47.5/8.5|9", latLon(47.5, 8.5)},       // "/" wins over "|"
        {"47.3769;8.5417;\r\n", latLon(47.3769, 8.5417)}, // a field of blanks counts as empty
        {"-33.8688\t151.2093", latLon(-33.8688, 151.2093)},
        {"+4.7e1;.5", latLon(47.0, 0.5)},        // sign, exponent and a bare fraction
        {"47.5", {{"latitude", 47.5}}},
        {";;;", {}},
        {"   ", {}}, // blanks only: no value (and so nothing to paste)
    };
    for (const Case &c : cases)
        expectCoordinates(P::coordinatesFromString(c.text), c.expected, c.text);

    // A hemisphere letter before the number counts like one after it.
    expectCoordinates(P::coordinatesFromString(QStringLiteral("N47.5;E8.5")), latLon(47.5, 8.5), QStringLiteral("N47.5;E8.5"));
    expectCoordinates(P::coordinatesFromString(QStringLiteral("N47.5 W8.5")), latLon(47.5, -8.5), QStringLiteral("N47.5 W8.5"));

    // Not coordinates: a field that does not start with a number or a hemisphere letter.
    for (const QString &text : {QStringLiteral("abc"), QStringLiteral("47.5;abc"), QStringLiteral("E47.5;N8.5"),
                                QStringLiteral("47.5;8.5; x")})
        EXPECT_FALSE(P::coordinatesFromString(text)) << text.toStdString();
    EXPECT_FALSE(P::coordinatesFromString(QString()));
}

TEST(ZMCoordinatesPasteboardTest, BothDecimalStyles)
{
    for (const QLocale &l : {kPeriodLocale, kCommaLocale}) {
        LocaleScope locale(l);
        const std::string name = l.name().toStdString();
        // Each field is read in both styles and the larger magnitude wins, in either locale.
        expectCoordinates(P::coordinatesFromString("47,3769;8,5417"), latLon(47.3769, 8.5417), name.c_str());
        expectCoordinates(P::coordinatesFromString("47.3769;8.5417"), latLon(47.3769, 8.5417), name.c_str());
        expectCoordinates(P::coordinatesFromString("47,3769\t8.5417\t-1,5"),
                          {{"latitude", 47.3769}, {"longitude", 8.5417}, {"altitude", -1.5}}, name.c_str());
        expectCoordinates(P::coordinatesFromString("47.3769, 8.5417"), latLon(47.3769, 8.5417), name.c_str());
        expectCoordinates(P::coordinatesFromString("47.3769,8.5417"), latLon(47.3769, 8.5417), name.c_str());
    }
    {
        // A comma locale keeps "47,3769" as one field.
        LocaleScope locale(kCommaLocale);
        expectCoordinates(P::coordinatesFromString("47,3769"), {{"latitude", 47.3769}}, "47,3769");
    }
    {
        // A period locale splits it into latitude 47 and longitude 3769, which is out of range:
        // the text used to be taken as a longitude of 3769 degrees.
        LocaleScope locale(kPeriodLocale);
        EXPECT_FALSE(P::coordinatesFromString("47,3769"));
        expectCoordinates(P::coordinatesFromString("47,8"), latLon(47, 8), "47,8");
    }
}

TEST(ZMCoordinatesPasteboardTest, OutOfRangeValuesRejectTheText)
{
    // Before, any number was stored: latitudes beyond the poles, longitudes beyond the antimeridian
    // and infinities from huge exponents.
    for (const QString &text : {QStringLiteral("91;8"), QStringLiteral("-90.0001;8"), QStringLiteral("47;180.5"),
                                QStringLiteral("47;-181"), QStringLiteral("1e400;8"), QStringLiteral("47;8;1e999"),
                                QStringLiteral("47;8;;;;-1e400"), QStringLiteral("91"), QStringLiteral(";200")})
        EXPECT_FALSE(P::coordinatesFromString(text)) << text.toStdString();
    for (const Case &c : std::vector<Case>{{"90;180", latLon(90, 180)},
                                           {"-90;-180", latLon(-90, -180)},
                                           {"0;0", latLon(0, 0)},
                                           {"47;8;1e-400", {{"latitude", 47.0}, {"longitude", 8.0}, {"altitude", 0.0}}}})
        expectCoordinates(P::coordinatesFromString(c.text), c.expected, c.text);
}

TEST(ZMCoordinatesPasteboardTest, DegreesMinutesSecondsGoThroughTheCoordinateParser)
{
    // Before, "47°30′N 8°32′E" was read as 47 and 8: the degree sign ended each number and the
    // minutes were dropped without a word; hemisphere letters were ignored, so "S" and "W" kept a
    // northern and eastern sign.
    const double m32 = 8 + 32.0 / 60;
    const std::vector<Case> cases = {
        {"47°30′N 8°32′E", latLon(47.5, m32)},
        {"47° 30′ N, 8° 32′ E", latLon(47.5, m32)},
        {"47°30'00\"S 8°32'W", latLon(-47.5, -m32)},
        {"47°30’ 8°32’", latLon(47.5, m32)},          // no hemisphere: split at the second degree sign
        {"47°30′N;8°32′E;500", {{"latitude", 47.5}, {"longitude", m32}, {"altitude", 500.0}}},
        {"47°30′N\t8°32′E", latLon(47.5, m32)},
        {"47.5 S 8.5 W", latLon(-47.5, -8.5)},
        {"47.5s, 8.5w", latLon(-47.5, -8.5)},
        {"33°51′54″S 151°12′35″E", latLon(-(33 + 51.0 / 60 + 54.0 / 3600), 151 + 12.0 / 60 + 35.0 / 3600)},
        {"47°30′N", {{"latitude", 47.5}}},
        // Letters before the numbers count like letters after them.
        {"N 47.6 W 122.3", latLon(47.6, -122.3)},
        {"47.6N 122.3W", latLon(47.6, -122.3)},
        {"S 33 52.3 E 151 12.5", latLon(-(33 + 52.3 / 60), 151 + 12.5 / 60)},
        {"N47°30′ E8°32′", latLon(47.5, m32)},
        {"S 33.9, E 151.2", latLon(-33.9, 151.2)},
        {"N 47°30′", {{"latitude", 47.5}}},
        {"N 47.5", {{"latitude", 47.5}}},
        {"47.5 N 8.5", latLon(47.5, 8.5)},
        // A number may start with its decimal point: ".5" used to read as 5 degrees.
        {".5N .25W", latLon(0.5, -0.25)},
    };
    for (const Case &c : cases)
        expectCoordinates(P::coordinatesFromString(c.text), c.expected, c.text);

    // Decimal minutes in either decimal style, whatever the locale.
    for (const QLocale &l : {kPeriodLocale, kCommaLocale}) {
        LocaleScope locale(l);
        for (const QString &text : {QStringLiteral("47°30.5′N 8°32.25′E"), QStringLiteral("47°30,5′N 8°32,25′E")})
            expectCoordinates(P::coordinatesFromString(text), latLon(47 + 30.5 / 60, 8 + 32.25 / 60),
                              text + " in " + l.name());
    }

    // What the parser can't read is refused, never cut to whole degrees.
    for (const QString &text : {QStringLiteral("47°30′E 8°32′N"), QStringLiteral("E8°32′ N47°30′"),
                                QStringLiteral("95°N 8°E"), QStringLiteral("47°30°N 8°E"),
                                QStringLiteral("47°30′N 8°32′E 500"), QStringLiteral("47°30′x;8°32′E"),
                                QStringLiteral("8.5E 47.5N"), QStringLiteral("W 122.3 N 47.6"),
                                QStringLiteral("N 47.6 S 122.3"), QStringLiteral("N -47.6 W 122.3"),
                                // A latitude alone with a second number and no marks: minutes, or a
                                // longitude? It used to become 47.6417 with no longitude.
                                QStringLiteral("N47.5 8.5"), QStringLiteral("N 47 30"), QStringLiteral("47.5 8.5 N"),
                                QStringLiteral("S47,5 8,5")})
        EXPECT_FALSE(P::coordinatesFromString(text)) << text.toStdString();
}

TEST(ZMCoordinatesPasteboardTest, SeveralLines)
{
    const std::optional<QVariantList> list = P::coordinatesArrayFromString("47.1;8.1\n\n48.2\t9.2\r\n49.3, 10.3\r");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3);
    EXPECT_EQ(list->at(0).toMap(), latLon(47.1, 8.1));
    EXPECT_EQ(list->at(1).toMap(), latLon(48.2, 9.2));
    EXPECT_EQ(list->at(2).toMap(), latLon(49.3, 10.3));

    EXPECT_FALSE(P::coordinatesArrayFromString("47.1;8.1\nnot a place\n48;9")); // one bad line rejects all
    EXPECT_FALSE(P::coordinatesArrayFromString("47.1;8.1\n95;9"));
    EXPECT_FALSE(P::coordinatesArrayFromString(""));
    EXPECT_FALSE(P::coordinatesArrayFromString("\n\r\n"));
}

TEST(ZMCoordinatesPasteboardTest, WriterAndUnits)
{
    EXPECT_EQ(P::stringFromCoordinates(latLon(47.3769, 8.5417)), "47.3769\t8.5417\t\t\t\t");
    EXPECT_EQ(P::stringFromCoordinates({}), "\t\t\t\t\t");

    const QVariantMap full{{"latitude", -33.8688}, {"longitude", 151.2093}, {"altitude", 304.8},
                           {"heading", 271.5}, {"viewingDirectionOffset", -12.25}, {"speed", 10.0}};
    {
        // Comma locale: the text still uses a period.
        LocaleScope locale(kCommaLocale);
        EXPECT_EQ(P::stringFromCoordinates(full), "-33.8688\t151.2093\t304.8\t271.5\t-12.25\t10");
        expectCoordinates(P::coordinatesFromString(P::stringFromCoordinates(full)), full, "round trip, comma locale");
    }
    {
        // Feet and km/h on the text; the dictionary keeps metres and metres per second.
        DefaultsScope units({{"distanceUnit", 1}, {"speedUnit", 1}});
        const QString text = P::stringFromCoordinates(full);
        EXPECT_EQ(text, "-33.8688\t151.2093\t1000\t271.5\t-12.25\t36");
        expectCoordinates(P::coordinatesFromString(text), full, text);
    }
}

TEST(ZMCoordinatesPasteboardTest, ClipboardData)
{
    QMimeData empty;
    EXPECT_FALSE(P::pasteboardHasCoordinates(&empty));
    EXPECT_FALSE(P::pasteboardHasCoordinates(nullptr));

    const QVariantMap c{{"latitude", 47.3769}, {"longitude", 8.5417}, {"altitude", 408.0}};
    std::unique_ptr<QMimeData> data(P::mimeDataForCoordinates(c));
    EXPECT_TRUE(data->hasFormat("ZMCoordinatesPBoardType"));
    EXPECT_EQ(data->text(), "47.3769\t8.5417\t408\t\t\t");
    EXPECT_TRUE(P::pasteboardHasCoordinates(data.get()));
    EXPECT_EQ(P::coordinatesFromPasteboard(data.get()), c);

    // The clipboard type wins over the text.
    data->setText("1;2");
    EXPECT_EQ(P::coordinatesFromPasteboard(data.get()), c);

    const auto textOnly = [](const QString &text) {
        auto d = std::make_unique<QMimeData>();
        d->setText(text);
        return d;
    };
    EXPECT_TRUE(P::pasteboardHasCoordinates(textOnly("47.3769;8.5417").get()));
    EXPECT_FALSE(P::pasteboardHasCoordinates(textOnly("").get()));
    EXPECT_FALSE(P::pasteboardHasCoordinates(textOnly("hello world").get()));
    // Text without any value would clear the photos' positions when pasted.
    EXPECT_FALSE(P::pasteboardHasCoordinates(textOnly(";;;;;").get()));

    // A clipboard-type dictionary out of range, or not a dictionary of numbers, is refused; the
    // text beside it is used instead.
    for (const QVariant &bad : {QVariant(QVariantMap{{"latitude", 95.0}, {"longitude", 8.0}}),
                                QVariant(QVariantMap{{"latitude", "47"}}), QVariant(QVariantList{47.0, 8.0})}) {
        QMimeData d;
        d.setData("ZMCoordinatesPBoardType", PropertyList::write(bad, PropertyListFormat::XML));
        EXPECT_FALSE(P::pasteboardHasCoordinates(&d));
        d.setText("46;7");
        EXPECT_EQ(P::coordinatesFromPasteboard(&d), latLon(46, 7));
    }
    QMimeData garbage;
    garbage.setData("ZMCoordinatesPBoardType", "not a property list");
    EXPECT_FALSE(P::pasteboardHasCoordinates(&garbage));
}

namespace {
struct PhotosFixture : ModelFixture
{
    Image *source = nullptr;
    Image *a = nullptr;
    Image *b = nullptr;
    PhotosFixture()
    {
        source = Image::insertInManagedObjectContext(context.get());
        source->setLatitude(47.3769);
        source->setLongitude(8.5417);
        source->setAltitude(408.5);
        source->setHeading(120.0);
        source->setSpeed(1.5);
        a = Image::insertInManagedObjectContext(context.get());
        b = Image::insertInManagedObjectContext(context.get());
        for (Image *i : {a, b}) {
            i->setLatitude(-10.0);
            i->setLongitude(-20.0);
            i->setAltitude(5.0);
            i->setHeading(30.0);
            i->setSpeed(7.0);
            i->setViewingDirectionOffset(15.0);
        }
    }
    QVariantMap positionOf(Image *i) const { return i->coordinatesDictionary(); }
};
} // namespace

TEST(ZMCoordinatesPasteboardTest, CopyPasteAndClearOverPhotos)
{
    PhotosFixture f;
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard);

    EXPECT_FALSE(P::copyCoordinates({}, clipboard));
    ASSERT_TRUE(P::copyCoordinates({f.source, f.a}, clipboard)); // the first photo is copied
    EXPECT_TRUE(P::pasteboardHasCoordinates());
    EXPECT_EQ(clipboard->text(), "47.3769\t8.5417\t408.5\t120\t\t1.5");

    ASSERT_TRUE(P::pasteCoordinates({f.a, f.b}));
    for (Image *i : {f.a, f.b}) {
        EXPECT_EQ(f.positionOf(i), f.positionOf(f.source));
        EXPECT_EQ(i->viewingDirectionOffset(), QVariant(15.0)); // paste leaves the offset alone
        EXPECT_FALSE(i->automaticValue());
        EXPECT_TRUE(i->coordinatesNeedExportValue());
    }

    // Text with four empty fields clears altitude, heading and speed.
    QMimeData text;
    text.setText("46.5;7.25;;;;");
    ASSERT_TRUE(P::pasteCoordinates({f.a}, &text));
    EXPECT_EQ(f.positionOf(f.a), latLon(46.5, 7.25));

    // Text that is not coordinates, or is out of range, changes nothing.
    for (const QString &bad : {QStringLiteral("not a place"), QStringLiteral("91;8"), QStringLiteral("47°30′x 8°E"),
                               QStringLiteral(";;;;;"), QStringLiteral("N47.5 8.5")}) {
        QMimeData d;
        d.setText(bad);
        EXPECT_FALSE(P::pasteCoordinates({f.a, f.b}, &d)) << bad.toStdString();
        EXPECT_EQ(f.positionOf(f.a), latLon(46.5, 7.25)) << bad.toStdString();
        EXPECT_EQ(f.positionOf(f.b), f.positionOf(f.source)) << bad.toStdString();
    }
    EXPECT_FALSE(P::pasteCoordinates({}, &text));

    P::clearCoordinates({f.a, f.b});
    for (Image *i : {f.a, f.b}) {
        EXPECT_TRUE(f.positionOf(i).isEmpty());
        EXPECT_TRUE(i->automaticValue());
        EXPECT_EQ(i->viewingDirectionOffset(), QVariant(15.0));
    }

    // A copied photo without a position pastes as "no position".
    f.b->setLatitude(1.0);
    f.b->setLongitude(2.0);
    ASSERT_TRUE(P::copyCoordinates({f.a}, clipboard));
    ASSERT_TRUE(P::pasteCoordinates({f.b}));
    EXPECT_TRUE(f.positionOf(f.b).isEmpty());
}

TEST(ZMCoordinatesPasteboardTest, PasteIsUndoneAsOneStep)
{
    PhotosFixture f;
    UndoManager *undo = f.context->undoManager();
    ASSERT_TRUE(undo);
    f.context->processPendingChanges();
    undo->closeEventGroup();
    undo->removeAllActions();
    const QVariantMap before = f.positionOf(f.a);

    // One user action: everything it changes falls in the group of this turn of the event loop.
    QMimeData text;
    text.setText("46.5;7.25");
    ASSERT_TRUE(P::pasteCoordinates({f.a, f.b}, &text));
    EXPECT_EQ(f.positionOf(f.a), latLon(46.5, 7.25));
    undo->closeEventGroup();
    ASSERT_EQ(undo->groupingLevel(), 0);
    undo->undo();
    EXPECT_EQ(f.positionOf(f.a), before);
    EXPECT_EQ(f.positionOf(f.b), before);
}
