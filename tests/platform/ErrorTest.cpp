/*
 * Builds errors from a domain, a code and texts, then checks how they read back: as a boolean,
 * through the chain of causes and as one description line. An error made with no arguments stands
 * for success.
 */
#include "platform/Error.h"

#include <gtest/gtest.h>

TEST(ErrorTest, DefaultIsNoError)
{
    Error error;
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(error);
}

TEST(ErrorTest, CarriesAllFieldsAndUnderlyingChain)
{
    Error cause(QStringLiteral("POSIX"), 2, QStringLiteral("No such file"));
    Error error(QStringLiteral("Zemlograf"), 101, QStringLiteral("Expected a folder"),
                QStringLiteral("Remove the file"));
    // The setters chain, so both calls fill the same object. The description expected below spells
    // out the cause but leaves the user info path out.
    error.setUnderlyingError(cause).setUserInfoValue(Error::FilePathKey, QStringLiteral("/tmp/x"));
    EXPECT_TRUE(error);
    EXPECT_TRUE(error.is(QStringLiteral("Zemlograf"), 101));
    ASSERT_NE(error.underlyingError(), nullptr);
    EXPECT_EQ(error.underlyingError()->code(), 2);
    EXPECT_EQ(error.userInfo().value(Error::FilePathKey).toString(), QStringLiteral("/tmp/x"));
    EXPECT_EQ(error.description(),
              QStringLiteral("Zemlograf (101): Expected a folder - Remove the file "
                             "[underlying: POSIX (2): No such file]"));
}

TEST(ErrorTest, SetIgnoresNullOutParameter)
{
    // No expectation follows, as returning normally is the whole check.
    Error::set(nullptr, Error(QStringLiteral("D"), 1));
    Error out;
    Error::set(&out, Error(QStringLiteral("D"), 1));
    EXPECT_EQ(out.code(), 1);
}
