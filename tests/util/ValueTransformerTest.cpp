/*
 * Checks the value transformers, which turn stored values into something to show: joined text,
 * colours, icons, key and value records, or formatted numbers. Named transformers are found in a
 * registry that has to be filled first; the other tests use shared or local objects directly. A
 * rule that runs through the tests is that an invalid QVariant means no value and gives an invalid
 * result, which is kept distinct from an empty text, list or map.
 */
#include "util/ValueTransformer.h"

#include "util/VKFormatterValueTransformer.h"
#include "util/ZMArrayTransformer.h"
#include "util/ZMBooleanColorTransformer.h"
#include "util/ZMBooleanImageTransformer.h"
#include "util/ZMDictionaryTransformer.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMValueTransformers.h"

#include "tests/util/FormatterTestLocale.h"

#include <QStringList>

#include <gtest/gtest.h>

TEST(ValueTransformerTest, RegisteredByName)
{
    // Registration comes first, since the look-ups below depend on it. Comparing pointers shows
    // that the registry hands out the shared instance itself and not a second object of the same
    // class.
    zm_registerValueTransformers();
    EXPECT_EQ(ValueTransformer::valueTransformerForName(QStringLiteral("zmArrayTransformer")), ZMArrayTransformer::sharedInstance());
    EXPECT_EQ(ValueTransformer::valueTransformerForName(QStringLiteral("zmBooleanColorTransformer")),
              ZMBooleanColorTransformer::sharedInstance());
    EXPECT_EQ(ValueTransformer::valueTransformerForName(QStringLiteral("zmDictionaryTransformer")),
              ZMDictionaryTransformer::sharedInstance());
    // This name starts with capital letters, unlike the other three; the registered spelling has
    // to be used as it is.
    EXPECT_EQ(ValueTransformer::valueTransformerForName(QStringLiteral("ZMBooleanImageTransformer")),
              ZMBooleanImageTransformer::sharedInstance());
    EXPECT_EQ(ValueTransformer::valueTransformerForName(QStringLiteral("nothing")), nullptr);
}

TEST(ValueTransformerTest, ArrayJoinsDescriptions)
{
    const auto t = ZMArrayTransformer::sharedInstance();
    EXPECT_EQ(t->transformedValue(QVariantList{QStringLiteral("a"), QStringLiteral("b")}), QVariant(QStringLiteral("a, b")));
    EXPECT_EQ(t->transformedValue(QStringList{QStringLiteral("a"), QStringLiteral("b")}), QVariant(QStringLiteral("a, b")));
    // An empty list gives a valid, empty string, whereas a missing value further down gives an
    // invalid result. A value that is not a list comes back unchanged.
    EXPECT_EQ(t->transformedValue(QVariantList{}), QVariant(QStringLiteral("")));
    EXPECT_EQ(t->transformedValue(QVariantList{1, 2.5}), QVariant(QStringLiteral("1, 2.5")));
    EXPECT_EQ(t->transformedValue(QStringLiteral("text")), QVariant(QStringLiteral("text")));
    EXPECT_FALSE(t->transformedValue(QVariant()).isValid());
    EXPECT_FALSE(t->allowsReverseTransformation());
}

TEST(ValueTransformerTest, FlagsAsColoursAndImages)
{
    ZMBooleanColorTransformer colours;
    const QColor red = colours.falseColor();
    EXPECT_EQ(colours.transformedValue(true).value<QColor>(), colours.trueColor());
    EXPECT_EQ(colours.transformedValue(0).value<QColor>(), red);
    // Text counts as false here even though QVariant's own toBool() is true for "yes", so a plain
    // conversion to bool would pick the wrong colour.
    EXPECT_EQ(colours.transformedValue(QStringLiteral("yes")).value<QColor>(), red);
    EXPECT_FALSE(colours.transformedValue(QVariant()).isValid());
    // Lists are mapped item by item. The missing flag keeps its place as an invalid entry, so
    // result positions still match the input.
    const QVariantList list = colours.transformedValue(QVariantList{true, false, QVariant()}).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).value<QColor>(), colours.trueColor());
    EXPECT_EQ(list.at(1).value<QColor>(), red);
    EXPECT_FALSE(list.at(2).isValid());
    EXPECT_FALSE(colours.reverseTransformedValue(QVariant(red)).isValid());

    ZMBooleanImageTransformer images;
    EXPECT_FALSE(images.trueImage().isNull());
    EXPECT_FALSE(images.transformedValue(true).value<QIcon>().isNull());
    EXPECT_FALSE(images.transformedValue(false).isValid()); // no image for an unflagged photo
    const QVariantList flags = images.transformedValue(QVariantList{false, true}).toList();
    ASSERT_EQ(flags.size(), 2);
    EXPECT_FALSE(flags.at(0).isValid());
    EXPECT_TRUE(flags.at(1).isValid());
    EXPECT_EQ(ZMBooleanImageTransformer::trueImageDescription(), QStringLiteral("Flagged"));
}

TEST(ValueTransformerTest, DictionaryRecordsAndBack)
{
    const auto t = ZMDictionaryTransformer::sharedInstance();
    const QVariantMap dictionary{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}};
    const QVariantList records = t->transformedValue(dictionary).toList();
    // QVariantMap is ordered by key, which makes the record for "a" reliably the first.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.at(0).toMap().value(QStringLiteral("key")), QVariant(QStringLiteral("a")));
    EXPECT_EQ(records.at(0).toMap().value(QStringLiteral("value")), QVariant(1));
    EXPECT_EQ(t->reverseTransformedValue(records).toMap(), dictionary);
    EXPECT_EQ(t->reverseTransformedValue(QVariantList{}).toMap(), QVariantMap());
    // Calling toMap() on an invalid variant gives an empty map too, so only this check tells a
    // real empty dictionary from a failed conversion.
    EXPECT_TRUE(t->reverseTransformedValue(QVariantList{}).isValid());
    // Covers repeated and incomplete records. For "a" the later value 2 replaces 1; for "b" the
    // second record has no value and removes the 3 set before it, so just "a" remains.
    const QVariantList edited{
        QVariantMap{{QStringLiteral("key"), QStringLiteral("a")}, {QStringLiteral("value"), 1}},
        QVariantMap{{QStringLiteral("key"), QStringLiteral("a")}, {QStringLiteral("value"), 2}},
        QVariantMap{{QStringLiteral("key"), QStringLiteral("b")}, {QStringLiteral("value"), 3}},
        QVariantMap{{QStringLiteral("key"), QStringLiteral("b")}},
    };
    EXPECT_EQ(t->reverseTransformedValue(edited).toMap(), (QVariantMap{{QStringLiteral("a"), 2}}));
}

TEST(ValueTransformerTest, FormatterTransformer)
{
    // Set before formatting because the decimal point in the expected text depends on the locale.
    FormatterTestLocale locale(FormatterTestLocale::english());
    VKFormatterValueTransformer speeds(std::make_shared<ZMSpeedFormatter>(1));
    // 10 metres per second times 3.6 is 36 km/h, printed with two decimals.
    EXPECT_EQ(speeds.transformedValue(10), QVariant(QStringLiteral("36.00 km/h")));
    EXPECT_FALSE(speeds.transformedValue(QVariant()).isValid());
    // Without a formatter the transformer falls back to the value's plain text.
    VKFormatterValueTransformer plain(nullptr);
    EXPECT_EQ(plain.transformedValue(12), QVariant(QStringLiteral("12")));
}
