// The array-of-dictionaries writer against the general binary writer: the same bytes for the same
// values, whatever the sizes of references and offsets; refusals instead of wrong output.
#include "platform/PropertyList.h"
#include "platform/PropertyListArrayWriter.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace {

using Value = std::variant<double, qint64, QDateTime, QString>;
using Dictionary = std::vector<std::pair<QString, Value>>; // keys in ascending order

QByteArray viaWriter(const std::vector<Dictionary> &list, Error *error = nullptr)
{
    return PropertyList::DictionaryArrayWriter::write(
        [&](PropertyList::DictionaryArrayWriter &writer) {
            for (const Dictionary &dictionary : list) {
                for (const auto &[key, value] : dictionary) {
                    if (const double *d = std::get_if<double>(&value))
                        writer.addReal(key, *d);
                    else if (const qint64 *i = std::get_if<qint64>(&value))
                        writer.addInteger(key, *i);
                    else if (const QDateTime *t = std::get_if<QDateTime>(&value))
                        writer.addDate(key, t->toMSecsSinceEpoch());
                    else
                        writer.addString(key, std::get<QString>(value));
                }
                writer.endDictionary();
            }
        },
        error);
}

QByteArray viaVariants(const std::vector<Dictionary> &list)
{
    QVariantList items;
    for (const Dictionary &dictionary : list) {
        QVariantMap map;
        for (const auto &[key, value] : dictionary)
            map.insert(key, std::visit([](const auto &v) { return QVariant::fromValue(v); }, value));
        items.append(map);
    }
    Error error;
    const QByteArray bytes = PropertyList::write(items, PropertyListFormat::Binary, &error);
    EXPECT_FALSE(error) << error.description().toStdString();
    return bytes;
}

const QDateTime kTime = QDateTime::fromMSecsSinceEpoch(1622541600123, Qt::UTC);

// Track points: a position, a height, a time; every `textEvery`-th with text that repeats.
std::vector<Dictionary> points(int count, int textEvery = 0)
{
    std::vector<Dictionary> list;
    for (int i = 0; i < count; ++i) {
        Dictionary d{{QStringLiteral("altitude"), 400.0 + i * 0.1}};
        if (textEvery && i % textEvery == 0)
            d.push_back({QStringLiteral("fix"), i % (2 * textEvery) ? QStringLiteral("3d") : QStringLiteral("dgps")});
        d.push_back({QStringLiteral("latitude"), 47.0 + i * 1e-6});
        d.push_back({QStringLiteral("longitude"), -8.0 - i * 1e-6});
        if (textEvery && i % textEvery == 1)
            d.push_back({QStringLiteral("name"), QStringLiteral("Café ☕ %1 𝄞").arg(i % 3)});
        d.push_back({QStringLiteral("sat"), qint64(i % 13)});
        d.push_back({QStringLiteral("timestamp"), kTime.addMSecs(qint64(i) * 1000)});
        list.push_back(std::move(d));
    }
    return list;
}

} // namespace

TEST(PropertyListArrayWriter, WritesWhatTheGeneralWriterWrites)
{
    std::vector<Dictionary> manyKeys(1);
    for (int k = 0; k < 20; ++k) // more than 15 entries: a counted dictionary
        manyKeys[0].push_back({QStringLiteral("k%1").arg(k, 2, 10, QLatin1Char('0')), qint64(k) - 10});
    const Dictionary corners{
        {QStringLiteral("big"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("early"), QDateTime::fromMSecsSinceEpoch(-1000000000001, Qt::UTC)},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("long text"), QStringLiteral("a long text of more than fifteen letters")},
        {QStringLiteral("min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("nan"), std::nan("")},
        {QStringLiteral("negative"), qint64(-5)},
        {QStringLiteral("wide"), qint64(70000)},
        {QStringLiteral("Ärger"), QStringLiteral("Zürich – 東京")},
    };
    const struct {
        const char *name;
        std::vector<Dictionary> list;
    } cases[] = {
        {"no dictionaries", {}},
        {"one empty dictionary", {Dictionary{}}},
        {"a value equal to a key", {Dictionary{{QStringLiteral("a"), QStringLiteral("a")}}, Dictionary{{QStringLiteral("b"), QStringLiteral("a")}}}},
        {"corner values", {corners, corners}},
        {"many keys", manyKeys},
        {"20 points (counted array)", points(20, 3)},
        {"300 points (2-byte references)", points(300, 7)},
        {"12000 points (4-byte references and offsets)", points(12000, 5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const QByteArray bytes = viaWriter(c.list, &error);
        EXPECT_FALSE(error) << error.description().toStdString();
        EXPECT_EQ(bytes, viaVariants(c.list));
    }
}

TEST(PropertyListArrayWriter, RefusesWhatItCantWriteFaithfully)
{
    Error error;
    // Keys out of order (a QVariantMap would have sorted them).
    EXPECT_TRUE(viaWriter({Dictionary{{QStringLiteral("b"), 1.0}, {QStringLiteral("a"), 2.0}}}, &error).isEmpty());
    EXPECT_EQ(error.code(), PropertyList::WriteError);
    // A date the stored form can't hold, as the general writer refuses it.
    const Dictionary late{{QStringLiteral("timestamp"), QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC)}};
    error = Error();
    EXPECT_TRUE(viaWriter({late}, &error).isEmpty());
    EXPECT_TRUE(error);
    EXPECT_TRUE(PropertyList::write(QVariantList{QVariantMap{{QStringLiteral("timestamp"), std::get<QDateTime>(late[0].second)}}},
                                    PropertyListFormat::Binary)
                    .isEmpty());
    // A producer that gives something else the second time, longer or shorter.
    for (const int extra : {1, -1}) {
        int pass = 0;
        error = Error();
        const QByteArray bytes = PropertyList::DictionaryArrayWriter::write(
            [&](PropertyList::DictionaryArrayWriter &writer) {
                const int count = 50 + (pass++ ? extra : 0);
                for (int i = 0; i < count; ++i) {
                    writer.addString(QStringLiteral("name"), QStringLiteral("point %1").arg(i));
                    writer.endDictionary();
                }
            },
            &error);
        EXPECT_TRUE(bytes.isEmpty());
        EXPECT_TRUE(error);
    }
    // A dictionary left open.
    error = Error();
    EXPECT_TRUE(PropertyList::DictionaryArrayWriter::write([](PropertyList::DictionaryArrayWriter &writer) {
                    writer.addReal(QStringLiteral("x"), 1);
                }, &error).isEmpty());
    EXPECT_TRUE(error);
}
