#pragma once
// SecretFilter: takes secrets out of text and settings before they leave the machine in a
// feedback attachment or a crash report. Replaced by "<redacted>":
//   - every value the credential store holds (CredentialStore::redact), and the value given under
//     one of its keys;
//   - values of settings, URL query parameters, "name=value", "name: value" and JSON
//     "name": "value" pairs whose name is a secret's: key, token, secret, password, credentials or
//     username, also at the end of a longer name ("apiKey", "access_token", "GeoNamesUserName",
//     "x-api-key"), but not inside a word ("keywords", "monkey");
//   - Authorization and Proxy-Authorization header values;
//   - user and password in URLs (scheme://user:password@host).

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace SecretFilter {

inline const QString Redacted = QStringLiteral("<redacted>");

// Whether a setting, parameter or field of this name holds a secret (see above).
bool isSecretName(const QString &name);
// `text` with the secrets above replaced.
QString redactText(const QString &text);
// A copy of `settings` with the values of secret names (also nested) replaced and every text
// value passed through redactText.
QVariantMap redactSettings(const QVariantMap &settings);

} // namespace SecretFilter
