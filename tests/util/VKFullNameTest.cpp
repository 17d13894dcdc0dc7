// The user's full name.
#include "util/VKFullName.h"

#include <gtest/gtest.h>

// Checks how a display name is put together from a person's name parts, and how one is read from
// the GECOS field of a user account.
TEST(VKFullName, FullNameFromNameParts)
{
    // A full name wins over the parts, empty parts leave no double spaces, and a lone blank counts
    // as no name.
    const struct
    {
        VKPersonName person;
        const char *expected; // nullptr: none
    } cases[] = {
        {{"Anna Maria Schmidt", "x", "y", "z"}, "Anna Maria Schmidt"},
        {{"", "Anna", "", "Schmidt"}, "Anna Schmidt"},
        {{"", "Anna", "Maria", "Schmidt"}, "Anna Maria Schmidt"},
        {{"", "", "", "Schmidt"}, "Schmidt"},
        {{" ", "", "", ""}, nullptr},
        {{}, nullptr},
    };
    for (const auto &c : cases) {
        const QString name = vk_fullName(c.person);
        // A null QString equals "" under ==, so a missing name needs isNull().
        if (c.expected)
            EXPECT_EQ(name, c.expected);
        else
            EXPECT_TRUE(name.isNull());
    }
}

TEST(VKFullName, GecosField)
{
    EXPECT_EQ(vk_fullNameFromGecos("Anna Schmidt,Room 1,555,556,", "anna"), "Anna Schmidt");
    // "&" stands for the login name with its first letter raised, so "anna" gives "Anna".
    EXPECT_EQ(vk_fullNameFromGecos("& Schmidt", "anna"), "Anna Schmidt");
    EXPECT_EQ(vk_fullNameFromGecos(",,,", "anna"), "");
    EXPECT_EQ(vk_fullNameFromGecos("", "anna"), "");
    EXPECT_TRUE(vk_currentUserCard().has_value()); // the account running the tests exists
}
