#pragma once
// The user's own name, in place of the address book's own card: the account's full name from the
// password database (the GECOS field).

#include <QString>

#include <optional>

struct VKPersonName
{
    QString displayName;
    QString firstName;
    QString middleName;
    QString lastName;
};

// The full name: the display name when present, else the non-empty parts among first, middle and
// last name joined by blanks; a null QString when there is no name at all.
QString vk_fullName(const VKPersonName &person);

// The current user's card: the display name is the GECOS full name (the part before the first
// comma, "&" standing for the capitalised login name). Nothing when the account cannot be read.
std::optional<VKPersonName> vk_currentUserCard();

// The GECOS field's full name ("" when it names none); for tests.
QString vk_fullNameFromGecos(const QString &gecos, const QString &login);
