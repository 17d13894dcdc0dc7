/*
 * Checks two formatters. One joins the texts of a list with a comma and a space, giving each value
 * the base formatter at its position; the other turns text into upper case under a length limit.
 * The list tests use a small stub that marks which base formatter handled a value.
 */
#include "util/ZMMultivalueFormatter.h"
#include "util/ZMUppercaseStringFromatter.h"

#include <gtest/gtest.h>

namespace {

class Tagging : public Formatter
{
public:
    explicit Tagging(QString tag) : m_tag(std::move(tag)) {}
    QString stringForObjectValue(const QVariant &value) const override
    {
        // The value 0 gives a null text, which lets a test play a base formatter with nothing to
        // write.
        return value.toInt() == 0 ? QString() : m_tag + QLatin1Char('(') + value.toString() + QLatin1Char(')');
    }

private:
    QString m_tag;
};

} // namespace

TEST(ZMMultivalueFormatterTest, LastBaseFormatterServesTheRest)
{
    const ZMMultivalueFormatter f({std::make_shared<Tagging>(QStringLiteral("A")), std::make_shared<Tagging>(QStringLiteral("B"))});
    EXPECT_EQ(f.stringForObjectValue(QVariantList{1, 2, 3}), QStringLiteral("A(1), B(2), B(3)"));
    EXPECT_EQ(f.stringForObjectValue(QVariantList{1, 0}), QStringLiteral("A(1), ")); // a missing text counts as empty
    EXPECT_EQ(f.stringForObjectValue(QVariantList{}), QStringLiteral(""));
    EXPECT_TRUE(f.stringForObjectValue(QVariant()).isNull());
    // A value that is not a list skips the base formatters: the stub would give a null text here,
    // as toInt() of "text" is 0.
    EXPECT_EQ(f.stringForObjectValue(QStringLiteral("text")), QStringLiteral("text"));
    EXPECT_EQ(ZMMultivalueFormatter().stringForObjectValue(QVariantList{1, QStringLiteral("x")}), QStringLiteral("1, x"));
    EXPECT_EQ(ZMMultivalueFormatter(std::shared_ptr<const Formatter>()).baseFormatters().size(), 0u);
    QVariant value;
    EXPECT_FALSE(f.getObjectValue(&value, QStringLiteral("1"), nullptr));
}

TEST(ZMMultivalueFormatterTest, UppercaseFormatter)
{
    ZMUppercaseStringFromatter f(3);
    EXPECT_EQ(f.stringForObjectValue(QStringLiteral("deu")), QStringLiteral("DEU"));
    EXPECT_EQ(f.stringForObjectValue(12), QStringLiteral("12"));
    EXPECT_TRUE(f.stringForObjectValue(QVariant()).isNull());
    QVariant value;
    // A full read cuts the text to the limit, while the check during typing refuses a fourth
    // letter.
    EXPECT_TRUE(f.getObjectValue(&value, QStringLiteral("deutschland"), nullptr));
    EXPECT_EQ(value.toString(), QStringLiteral("DEU"));
    // value still holds DEU from the read above, so an invalid one proves that empty text clears
    // it.
    EXPECT_TRUE(f.getObjectValue(&value, QString(), nullptr));
    EXPECT_FALSE(value.isValid());
    EXPECT_TRUE(f.isPartialStringValid(QStringLiteral("de"), nullptr));
    EXPECT_FALSE(f.isPartialStringValid(QStringLiteral("deut"), nullptr));
    f.setMaxLength(0);
    EXPECT_TRUE(f.isPartialStringValid(QStringLiteral("deutschland"), nullptr));
}
