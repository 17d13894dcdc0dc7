#include "platform/SecretFilter.h"

#include "platform/CredentialStore.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QStringList &secretWords()
{
    static const QStringList words = {QStringLiteral("key"), QStringLiteral("token"), QStringLiteral("secret"),
                                      QStringLiteral("password"), QStringLiteral("credentials"), QStringLiteral("credential"),
                                      QStringLiteral("username")};
    return words;
}

// Words that may stand before a secret word in one lower-case token ("apikey", "accesstoken").
const QStringList &secretPrefixes()
{
    static const QStringList prefixes = {QStringLiteral("api"),     QStringLiteral("access"), QStringLiteral("auth"),
                                         QStringLiteral("refresh"), QStringLiteral("client"), QStringLiteral("private"),
                                         QStringLiteral("app"),     QStringLiteral("session"), QStringLiteral("user"),
                                         QStringLiteral("service"), QStringLiteral("bearer"), QStringLiteral("id")};
    return prefixes;
}

bool isSecretToken(const QString &token)
{
    for (const QString &word : secretWords()) {
        if (token == word)
            return true;
        if (token.endsWith(word)) {
            const QString prefix = token.left(token.size() - word.size());
            if (secretPrefixes().contains(prefix))
                return true;
        }
    }
    return false;
}

// The words of a name: split at non-alphanumerics and camel-case boundaries, lower-cased.
QStringList tokens(const QString &name)
{
    static const QRegularExpression camel(QStringLiteral("([a-z0-9])([A-Z])|([A-Z])([A-Z][a-z])"));
    QString spaced = name;
    spaced.replace(camel, QStringLiteral("\\1\\3 \\2\\4"));
    static const QRegularExpression separators(QStringLiteral("[^A-Za-z0-9]+"));
    QStringList parts = spaced.toLower().split(separators, Qt::SkipEmptyParts);
    return parts;
}

bool isCredentialKey(const QString &name)
{
    CredentialStore *store = CredentialStore::shared();
    return store && !name.isEmpty() && store->contains(name);
}

QVariant redactValue(const QString &key, const QVariant &value)
{
    if (SecretFilter::isSecretName(key) || isCredentialKey(key))
        return SecretFilter::Redacted;
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return SecretFilter::redactSettings(value.toMap());
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &entry : value.toList())
            list << redactValue(QString(), entry);
        return list;
    }
    case QMetaType::QString:
        return SecretFilter::redactText(value.toString());
    default:
        return value;
    }
}

// Replaces capture `valueGroup` of every match whose capture `nameGroup` names a secret.
QString redactPairs(const QString &text, const QRegularExpression &pattern, int nameGroup, int valueGroup)
{
    QString result;
    qsizetype last = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString name = match.captured(nameGroup);
        if (!SecretFilter::isSecretName(name) && !isCredentialKey(name))
            continue;
        if (match.capturedLength(valueGroup) == 0)
            continue;
        result += QStringView(text).mid(last, match.capturedStart(valueGroup) - last);
        result += SecretFilter::Redacted;
        last = match.capturedEnd(valueGroup);
    }
    if (last == 0)
        return text;
    result += QStringView(text).mid(last);
    return result;
}

} // namespace

bool SecretFilter::isSecretName(const QString &name)
{
    const QStringList words = tokens(name);
    for (qsizetype i = 0; i < words.size(); ++i) {
        // "user name" written as two words counts as one.
        if (isSecretToken(words.at(i)) || (i + 1 < words.size() && isSecretToken(words.at(i) + words.at(i + 1))))
            return true;
    }
    return false;
}

QString SecretFilter::redactText(const QString &input)
{
    QString text = input;
    // scheme://user:password@host
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://)[^/\\s:@]+:[^/\\s@]*@"));
    text.replace(userInfo, QStringLiteral("\\1") + Redacted + QLatin1Char(':') + Redacted + QLatin1Char('@'));
    // Authorization headers, in any spelling of the separator.
    static const QRegularExpression authorization(
        QStringLiteral("(\\b(?:proxy-)?authorization[\"']?\\s*[:=]\\s*[\"']?)([^\\r\\n\"']+)"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(authorization, QStringLiteral("\\1") + Redacted);
    // JSON "name": "value"
    static const QRegularExpression json(QStringLiteral("\"([A-Za-z0-9_.\\-]+)\"\\s*:\\s*\"((?:[^\"\\\\]|\\\\.)*)\""));
    text = redactPairs(text, json, 1, 2);
    // name=value (URL parameters, settings lines); name: value (headers)
    static const QRegularExpression assignment(QStringLiteral("([A-Za-z0-9_.\\-]+)\\s*=\\s*([^&\\s\"',;#<>]+)"));
    text = redactPairs(text, assignment, 1, 2);
    static const QRegularExpression header(QStringLiteral("([A-Za-z0-9_.\\-]+)[ \\t]*:[ \\t]*([^\\s\"',;<>][^\\r\\n\"',;<>]*)"));
    text = redactPairs(text, header, 1, 2);
    if (CredentialStore *store = CredentialStore::shared())
        text = store->redact(text);
    return text;
}

QVariantMap SecretFilter::redactSettings(const QVariantMap &settings)
{
    QVariantMap result;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        result.insert(it.key(), redactValue(it.key(), it.value()));
    return result;
}
