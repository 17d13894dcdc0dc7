/*
 * Builds a person's name from its parts and reads the current user's from the password database.
 * vk_currentUserCard fills just the display name, which vk_fullName prefers over the separate
 * parts.
 */
#include "util/VKFullName.h"

#include <QFile>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>
#include <vector>

QString vk_fullName(const VKPersonName &person)
{
    const QString display = person.displayName.trimmed();
    if (!display.isEmpty())
        return display;
    QStringList parts;
    for (const QString &part : {person.firstName, person.middleName, person.lastName}) {
        if (!part.trimmed().isEmpty())
            parts.append(part.trimmed());
    }
    if (parts.isEmpty())
        return {};
    return parts.join(QLatin1Char(' '));
}

QString vk_fullNameFromGecos(const QString &gecos, const QString &login)
{
    QString name = gecos.section(QLatin1Char(','), 0, 0).trimmed();
    // "& Smith" with the login "ann" becomes "Ann Smith". The login must not be empty, since its
    // first character is read.
    if (name.contains(QLatin1Char('&')) && !login.isEmpty()) {
        QString capitalised = login;
        capitalised[0] = capitalised.at(0).toUpper();
        name.replace(QLatin1Char('&'), capitalised);
    }
    return name;
}

std::optional<VKPersonName> vk_currentUserCard()
{
    struct passwd pwd;
    struct passwd *result = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    // An account without an entry returns 0 with a null result, so both are tested.
    if (::getpwuid_r(::getuid(), &pwd, buffer.data(), buffer.size(), &result) != 0 || !result)
        return std::nullopt;
    VKPersonName card;
    // The fields of result point into the local buffer; the card holds decoded copies that outlive
    // it.
    card.displayName = vk_fullNameFromGecos(QString::fromLocal8Bit(result->pw_gecos ? result->pw_gecos : ""),
                                            QFile::decodeName(result->pw_name));
    return card;
}
