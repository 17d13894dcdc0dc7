// Template rendering: lists read an item at a time render exactly what the engine renders from
// the same values converted at once, and the fast number and date texts equal the formatters'.
#include "NamedPipe.h"
#include "TestSupport.h"

#include "export/ZMTemplateRendering.h"
#include "util/NumberFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMVariantNumber.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>

#include <kainjow/mustache.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using MustacheData = kainjow::mustache::data;

// The whole context converted at once, as the engine's own data.
MustacheData eager(const QVariant &value)
{
    // The recursion mirrors the shape of the context, so the engine sees nested objects and lists
    // as its own types. This gives the reference result that the on-demand rendering is compared
    // with.
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        MustacheData object{MustacheData::type::object};
        // The map is held in a local because toMap() returns a new object each time, and both
        // iterators must come from the same one.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.set(it.key().toStdString(), eager(it.value()));
        return object;
    }
    case QMetaType::QVariantList: {
        MustacheData list{MustacheData::type::list};
        for (const QVariant &item : value.toList())
            list.push_back(eager(item));
        return list;
    }
    case QMetaType::Bool:
        // Booleans need the engine's own true and false types, since sections and inverted
        // sections test them; as text, "false" would count as present.
        return MustacheData(value.toBool() ? MustacheData::type::bool_true : MustacheData::type::bool_false);
    case QMetaType::QDateTime:
        return MustacheData(value.toDateTime().toUTC().toString("yyyy-MM-dd'T'HH:mm:ss'Z'").toStdString());
    default:
        // Finite numbers get the shortest text that reads back as the same double. Everything else
        // falls through to toString().
        if (const std::optional<double> number = zm_finiteNumber(value))
            return MustacheData(NumberFormatter::shortestDecimalText(*number).toStdString());
        return MustacheData(value.toString().toStdString());
    }
}

// A list of maps handed out a key at a time.
class Lazy final : public ZMTemplateList
{
public:
    explicit Lazy(QList<QVariantMap> items) : m_items(std::move(items)) {}
    qsizetype count() const override { return m_items.size(); }
    bool value(qsizetype index, const std::string &key, ZMTemplateItemValue *value) const override
    {
        const QVariantMap &item = m_items[index];
        const QString name = QString::fromStdString(key);
        // Returning false means the item lacks the key, and the lookup goes on in the enclosing
        // contexts. That is how a point without a name shows its track's name; an empty value here
        // would hide it.
        if (!item.contains(name))
            return false;
        // Texts and other values are handed over through different setters, so both ways of
        // filling an item value are exercised.
        if (item.value(name).typeId() == QMetaType::QString)
            value->setText(item.value(name).toString().toStdString());
        else
            value->setValue(item.value(name));
        return true;
    }

private:
    QList<QVariantMap> m_items;
};

// Renders through real files, as the program does. The temporary folder lives until the function
// returns, so the output is read before it is deleted. EXPECT is used because ASSERT cannot return
// from a function that yields a value.
std::string rendered(const QString &templateText, const QVariantMap &context)
{
    QTemporaryDir dir;
    EXPECT_TRUE(zmtest::writeFileBytes(dir.filePath("doc.mustache"), templateText.toUtf8()));
    QString error;
    EXPECT_TRUE(zm_renderTemplateFile(dir.filePath("doc.mustache"), context, dir.filePath("out"), &zm_xmlEscape, &error))
        << error.toStdString();
    return zmtest::fileBytes(dir.filePath("out")).toStdString();
}

std::string engine(const QString &templateText, const QVariantMap &context)
{
    kainjow::mustache::mustache tmpl(templateText.toStdString());
    tmpl.set_custom_escape(&zm_xmlEscape);
    std::string text = tmpl.render(eager(context));
    // Line breaks at the start are dropped to match the file renderer, and the test template
    // begins with two of them. If the text has nothing else, the search returns npos, and the
    // min() keeps substr from throwing.
    return text.substr(std::min(text.find_first_not_of("\r\n"), text.size()));
}

} // namespace

TEST(ZMTemplateRendering, ListsReadOnDemandRenderAsTheEngineDoes)
{
    const QDateTime noon(QDate(2024, 5, 4), QTime(12, 0, 1), Qt::UTC);
    QList<QVariantMap> points;
    for (int i = 0; i < 5; ++i) {
        // Multiplying by 0.1 yields inexact doubles: the fourth point's value prints as
        // 0.30000000000000004, so any shortcut in number formatting shows up.
        QVariantMap point{{"latitude", QString::number(46 + i)}, {"n", i * 0.1}, {"when", noon.addSecs(i)}};
        // Only points 1 and 3 have an altitude, so the section and its inverse both run. The text
        // contains "<", "&" and ">" to tell escaped from unescaped output.
        if (i % 2)
            point.insert("altitude", QStringLiteral("<%1 & m>").arg(i));
        if (i == 3)
            point.insert("name", "inner"); // hides the track's name
        // A false value must hide the outer "flag", which is true. Treating false as missing would
        // print "on" for this point.
        if (i == 4)
            point.insert("flag", false);
        points.append(point);
    }
    QVariantList plainPoints;
    for (const QVariantMap &p : points)
        plainPoints.append(p);
    const QVariantMap nested{{"deep", QVariantMap{{"er", "dotted"}}}, {"none", QVariant()}};
    // Only the list of points varies between calls, so a difference in output can come only from
    // how that list is read. The second track has no points at all and takes the inverted section.
    auto context = [&](const QVariant &pointList) {
        const QVariantMap track{{"name", "Trip"}, {"points", pointList}, {"inner", nested}, {"empty", QVariantList()}};
        return QVariantMap{{"caption", "Caption's"}, {"tracks", QVariantList{track, QVariantMap{{"name", "Other"}}}},
                           {"tracks?", true}, {"words", QVariantList{"a", "b"}}, {"mixed", QVariantList{1, QVariantMap{{"k", "v"}}}},
                           {"flag", true}, {"count", 3}};
    };
    // The last line nests "points" inside itself. A point has no such key, so the inner lookup
    // climbs to the track, and each of the five points prints all five latitudes. The lines before
    // it cover dotted names, the current item and a path into a list.
    const QString text =
        "\n\n{{caption}}\n"
        "{{#tracks?}}\n"
        "{{#tracks}}\n"
        "  <t>{{name}} {{flag}} {{inner.deep.er}} [{{inner.none}}] {{#inner}}{{deep.er}}{{/inner}}</t>\n"
        "{{#points}}\n"
        "    <p>{{name}}|{{latitude}}|{{n}}|{{when}}|{{#altitude}}{{altitude}}/{{{altitude}}}{{/altitude}}{{^altitude}}0{{/altitude}}|{{caption}}|{{#flag}}on{{/flag}}{{^flag}}off{{/flag}}|{{.}}|{{#.}}self {{latitude}}{{/.}}|{{points.x}}</p>\n"
        "{{/points}}\n"
        "{{^points}}no points {{name}}{{/points}}\n"
        "{{#empty}}never{{/empty}}{{^empty}}empty{{/empty}}\n"
        "{{/tracks}}\n"
        "{{/tracks?}}\n"
        "{{#words}}[{{.}}]{{/words}} {{#mixed}}({{.}}{{k}}){{/mixed}} {{count}}\n"
        "{{#tracks}}{{#points}}{{#points}}{{latitude}}{{/points}};{{/points}}{{/tracks}}\n";

    const std::string expected = engine(text, context(plainPoints));
    // Guards the reference itself: point 3 must show its own name and latitude 46 + 3. Without
    // this, two equally empty results would pass as equal.
    ASSERT_NE(expected.find("inner|49"), std::string::npos) << expected;
    // A list of maps (read an item at a time) and a list handing out keys on demand.
    EXPECT_EQ(rendered(text, context(plainPoints)), expected);
    EXPECT_EQ(rendered(text, context(QVariant::fromValue(ZMTemplateListPointer(std::make_shared<Lazy>(points))))), expected);
}

TEST(ZMTemplateRendering, NumberAndDateTextsEqualTheFormatters)
{
    NumberFormatter six = createPosixDoubleNumberFormatter();
    six.setFormat("0.######");
    NumberFormatter four = createPosixDoubleNumberFormatter();
    four.setFormat("0.####");
    // The list gathers awkward values: negative zero and small negatives that round to it, numbers
    // close to a rounding tie, the smallest double, and magnitudes around 1e15. 999999.9999996
    // rounds at six decimals to 1000000, so the carry must add a digit.
    QList<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 2.5, 0.0000005, 0.0000015, -0.0000005, 0.00000049999,
                            47.1234565, 47.1234575, -122.9999995, 999999.9999996, 5e-324, 1e-7, 123456789.123456789,
                            1e14, 9.99999999999999e14, 1e15, 1e21, -1e300, 46.000002, 7.0004, 0.1 + 0.2};
    // A fixed seed makes a failure repeatable.
    QRandomGenerator random(2026);
    for (int i = 0; i < 20000; ++i) {
        // The upper bound is exclusive, so the scale runs from 1e-8 to 1e8. The second value of
        // each round resembles a coordinate: a fraction of seven decimals plus a whole number from
        // -180 to 179.
        const double scale = std::pow(10.0, random.bounded(-8, 9));
        values.append((random.generateDouble() * 2 - 1) * scale);
        values.append(std::round(random.generateDouble() * 1e7) / 1e7 + random.bounded(-180, 180));
    }
    for (const double value : values) {
        std::string text;
        zm_appendShortestDecimalText(&text, value);
        ASSERT_EQ(text, NumberFormatter::shortestDecimalText(value).toStdString()) << value;
        // The functions append to the text, so it must be emptied before each new comparison.
        text.clear();
        zm_appendRoundedDecimalText(&text, value, 6);
        ASSERT_EQ(text, six.stringFromNumber(value).toStdString()) << value;
        text.clear();
        zm_appendRoundedDecimalText(&text, value, 4);
        ASSERT_EQ(text, four.stringFromNumber(value).toStdString()) << value;
    }

    // Fractions must be cut, not rounded: 23:59:59.999 stays in its second. Half a second before
    // 1970 must give 23:59:59 of 1969, where division towards zero would give midnight. Years
    // outside four digits, a zone two hours ahead of UTC and an invalid time complete the set.
    QList<QDateTime> times = {QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC),
                              QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC),
                              QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC),
                              QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC), QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC),
                              QDateTime(QDate(2024, 7, 1), QTime(2, 30), QTimeZone("Europe/Zurich")), QDateTime()};
    // The cast comes before the multiplication because the product exceeds 32 bits. The instants
    // spread from 1938 to 2065, on both sides of the epoch.
    for (int i = 0; i < 2000; ++i)
        times.append(QDateTime::fromMSecsSinceEpoch(qint64(random.bounded(4000000)) * 1000003 - 1000000000000LL, Qt::UTC));
    for (const QDateTime &time : times) {
        for (const char separator : {'T', ' '}) {
            std::string text;
            zm_appendUTCTimeText(&text, time, separator);
            const QString format = separator == 'T' ? "yyyy-MM-dd'T'HH:mm:ss'Z'" : "yyyy-MM-dd' 'HH:mm:ss'Z'";
            ASSERT_EQ(text, time.toUTC().toString(format).toStdString()) << time.toString(Qt::ISODateWithMs).toStdString();
        }
    }
}

// A named pipe in a template's place kept the export waiting for a writer; it is refused by name,
// and the target is not written. The pipe's watchdog keeps the old behaviour from hanging the test.
TEST(ZMTemplateRendering, ANamedPipeAsTemplateIsRefusedByName)
{
    QTemporaryDir dir;
    zmtest::NamedPipe pipe(dir.filePath("doc [1].mustache"));
    ASSERT_TRUE(pipe.made());
    QString error;
    // The context is empty because the refusal has to come before any rendering.
    EXPECT_FALSE(zm_renderTemplateFile(pipe.path(), {}, dir.filePath("out"), &zm_xmlEscape, &error));
    EXPECT_EQ(error, QString("\u201c%1\u201d is a named pipe, not a regular file").arg(pipe.path()));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
    // Asked after the call, this tells a prompt refusal from a reader that hung on the pipe until
    // the watchdog freed it.
    EXPECT_FALSE(pipe.readerWasStuck());
}
