#pragma once
// Throw-away keys for tests, made with the openssl tool: an Ed25519 signing key and a TLS
// certificate for 127.0.0.1 that only the test process trusts.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace testsigning {

struct Ed25519Key
{
    QString privateKeyPath;
    QString publicKeyBase64; // the raw 32-byte public key as Base64
    bool isValid() const { return !privateKeyPath.isEmpty() && !publicKeyBase64.isEmpty(); }
};

// A new key in `folder` (an invalid key when the tool failed).
Ed25519Key makeEd25519Key(const QString &folder, const QString &name);
// The raw 64-byte signature of `data` (openssl pkeyutl -sign -rawin); empty on failure.
QByteArray sign(const Ed25519Key &key, const QByteArray &data);

// A self-signed certificate for 127.0.0.1 and its key, written to `folder`.
bool makeTlsCertificate(const QString &folder, QSslCertificate *certificate, QSslKey *key);
// Adds `certificate` to the certificates this process trusts, until the scope ends.
class TrustInThisProcess
{
public:
    explicit TrustInThisProcess(const QSslCertificate &certificate);
    ~TrustInThisProcess();

private:
    QList<QSslCertificate> m_previous;
};

} // namespace testsigning
