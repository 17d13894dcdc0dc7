#include "util/ZMSecondsFormatter.h"

#include "tests/util/FormatterTestLocale.h"

#include <gtest/gtest.h>

TEST(ZMSecondsFormatterTest, Writes)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    const ZMSecondsFormatter f;
    struct Case { double value; const char *expected; };
    const Case cases[] = {
        {725.4, "12m 5s"}, {-90, "-1m 30s"}, {0, "0s"},     {3600, "1h"},        {60.3, "1m 0s"},
        {3725, "1h 2m 5s"}, {3600.3, "1h 0s"}, {5, "5s"},  {86400, "24h"},      {0.4, "0s"},
        {-0.0, "0s"},
        // A rest that rounds to 60 seconds used to show as "60s"; it carries into the minute.
        {59.6, "1m 0s"},   {119.7, "2m 0s"}, {3599.6, "1h 0s"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.stringForObjectValue(c.value), QString::fromLatin1(c.expected)) << c.value;
    EXPECT_TRUE(f.stringForObjectValue(QVariant()).isNull());
}

TEST(ZMSecondsFormatterTest, Reads)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    const ZMSecondsFormatter f;
    struct Case { const char *text; bool ok; double expected; };
    const Case cases[] = {
        {"1h 30m", true, 5400},  {"90s", true, 90},          {"-2m", true, -120},
        {"12 x", false, 0},      {"5", true, 5},             {"1h30m15s", true, 5415},
        {"2 min 3", true, 123},  {"2' 3\"", true, 123},     {"1mn", true, 60},
        {"1H 2M", true, 3720},   {"1:30", true, 90},         {"1:02:03", true, 3723},
        {"1,000s", true, 1000},  {"1:2:3:4", false, 0},      {"1:", false, 0},
        {"abc", false, 0},       {"12m 5s", true, 725},
    };
    for (const Case &c : cases) {
        QVariant value;
        QString message;
        EXPECT_EQ(f.getObjectValue(&value, QString::fromLatin1(c.text), &message), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(value.toDouble(), c.expected) << c.text;
        else
            EXPECT_EQ(message, QStringLiteral("Unexpected input")) << c.text;
    }
    QVariant value = 3;
    EXPECT_TRUE(f.getObjectValue(&value, QString(), nullptr));
    EXPECT_FALSE(value.isValid());
}

TEST(ZMSecondsFormatterTest, RoundTrip)
{
    for (const QLocale &loc : {FormatterTestLocale::english(), FormatterTestLocale::german()}) {
        FormatterTestLocale locale(loc);
        const ZMSecondsFormatter f;
        for (double v : {0.0, 1.0, 59.0, 61.0, 3599.0, 3600.0, 7322.0, -725.0, 90061.0}) {
            const QString text = f.stringForObjectValue(v);
            QVariant value;
            ASSERT_TRUE(f.getObjectValue(&value, text, nullptr)) << text.toStdString();
            EXPECT_DOUBLE_EQ(value.toDouble(), v) << text.toStdString();
        }
    }
}
