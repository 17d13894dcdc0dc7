/*
 * Runs the openssl command line tool as a child process to make keys, signatures and a
 * certificate, and reads the results back from files or its standard output. The key functions
 * leave their PEM files in the caller's folder, and signing needs the private key file to be still
 * there, since the key struct holds only its path. The trust scope works apart from the tool, on
 * Qt's process-wide default TLS configuration.
 */
#include "TestSigning.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

namespace testsigning {

namespace {

// Blocks for up to 10 s until the tool starts and 30 s until it ends. `output` is filled before
// the exit code is checked, so it counts only when this returns true.
bool runOpenssl(const QStringList &arguments, const QByteArray &input = {}, QByteArray *output = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("openssl"), arguments);
    if (!tool.waitForStarted(10000))
        return false;
    tool.write(input);
    // Closing the channel gives the tool end of input, so a command that reads standard input
    // cannot wait for more.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000))
        return false;
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

Ed25519Key makeEd25519Key(const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name + QStringLiteral(".pem"));
    if (!runOpenssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"), QStringLiteral("-out"), path}))
        return {};
    // An Ed25519 public key in DER is 44 bytes, a 12-byte header and then the 32-byte key, so the
    // last 32 bytes are taken.
    QByteArray der;
    if (!runOpenssl({QStringLiteral("pkey"), QStringLiteral("-in"), path, QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER")},
                    {}, &der)
        || der.size() < 32)
        return {};
    // The DER form ends with the raw key.
    return {path, QString::fromLatin1(der.right(32).toBase64())};
}

QByteArray sign(const Ed25519Key &key, const QByteArray &data)
{
    // The tool signs Ed25519 in one go and reads that input only from a file.
    const QString input = key.privateKeyPath + QStringLiteral(".input");
    // The name depends on the key alone, so calls with the same key must not overlap.
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    // Flushes the buffered bytes, so that the tool reads the whole input.
    file.close();
    QByteArray signature;
    const bool ok = runOpenssl({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"), key.privateKeyPath,
                                QStringLiteral("-rawin"), QStringLiteral("-in"), input},
                               {}, &signature);
    QFile::remove(input);
    return ok ? signature : QByteArray();
}

bool makeTlsCertificate(const QString &folder, QSslCertificate *certificate, QSslKey *key)
{
    const QString keyPath = QDir(folder).filePath(QStringLiteral("tls-key.pem"));
    const QString certificatePath = QDir(folder).filePath(QStringLiteral("tls-certificate.pem"));
    // Without -nodes the tool would ask for a passphrase for the key file. Clients match an IP
    // address against subjectAltName, hence the extension beside the CN.
    if (!runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                     QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"), QStringLiteral("2"),
                     QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                     QStringLiteral("subjectAltName=IP:127.0.0.1")}))
        return false;
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    *certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
    *key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    return !certificate->isNull() && !key->isNull();
}

TrustInThisProcess::TrustInThisProcess(const QSslCertificate &certificate)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Taken before the certificate is added, so the destructor can put back the list without it.
    m_previous = configuration.caCertificates();
    configuration.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

TrustInThisProcess::~TrustInThisProcess()
{
    // Starts from the current default and replaces only the CA list, so other settings changed
    // meanwhile stay. Nested scopes must end in reverse order.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(m_previous);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace testsigning
