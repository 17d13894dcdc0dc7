#include "earth/ZMImageKeyholeKMZExportSheetViewController.h"

#include "platform/SaveFile.h"
#include "util/FileViewer.h"
#include "util/Formatter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Runs zip in `folder`; false with `error` unless it ended with status 0.
bool runZip(const QString &zip, const QString &folder, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(zip, arguments);
    if (!process.waitForStarted(30000)) {
        *error = process.errorString();
        return false;
    }
    if (!process.waitForFinished(30 * 60 * 1000)) {
        process.kill();
        process.waitForFinished(5000);
        *error = zm_localizedString("zip did not finish.");
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
        *error = zm_localizedString("zip failed with status %ld.").replace(QLatin1String("%ld"), QString::number(process.exitCode()))
                 + (output.isEmpty() ? QString() : QLatin1Char(' ') + output);
        return false;
    }
    return true;
}

} // namespace

ZMImageKeyholeKMZExportSheetViewController::ZMImageKeyholeKMZExportSheetViewController(QWidget *parent)
    : ZMImageKeyholeExportSheetViewController(parent)
{
}

void ZMImageKeyholeKMZExportSheetViewController::viewDidLoad()
{
    ZMImageKeyholeExportSheetViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Exporting project to Google Earth KMZ file"));
}

bool ZMImageKeyholeKMZExportSheetViewController::writeKMZ(const QString &workingFolder, const QString &kmlFilename,
                                                          const QString &target, QString *error)
{
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    if (zip.isEmpty()) {
        *error = zm_localizedString("The program zip is not installed.");
        return false;
    }
    const QString archive = QDir::cleanPath(workingFolder) + QStringLiteral(".kmz");
    QFile::remove(archive);
    // The KML first: Google Earth shows the first KML file of an archive.
    // Then everything (the KML entry is updated in place, so it stays first). No wildcards: names
    // are taken as they are.
    bool ok = runZip(zip, workingFolder,
                     {QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-nw"), archive, QStringLiteral("./") + kmlFilename},
                     error)
              && runZip(zip, workingFolder,
                        {QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-nw"), QStringLiteral("-r"), archive,
                         QStringLiteral(".")},
                        error);
    QFile input(archive);
    if (ok && (!input.open(QIODevice::ReadOnly) || input.size() == 0)) {
        *error = zm_localizedString("zip wrote no archive.");
        ok = false;
    }
    if (ok) {
        QSaveFile output(target);
        if (!output.open(QIODevice::WriteOnly)) {
            *error = output.errorString();
            ok = false;
        } else {
            while (ok && !input.atEnd()) {
                const QByteArray chunk = input.read(1 << 20);
                if (chunk.isEmpty() || output.write(chunk) != chunk.size()) {
                    *error = chunk.isEmpty() ? input.errorString() : output.errorString();
                    ok = false;
                }
            }
            if (ok)
                ok = zm_commitSaveFile(output, error);
            else
                output.cancelWriting();
        }
    }
    input.close();
    QFile::remove(archive);
    return ok;
}

std::shared_ptr<Operation> ZMImageKeyholeKMZExportSheetViewController::copyOperationWith(const QString &directory)
{
    m_delivered = false;
    QPointer<ZMImageKeyholeKMZExportSheetViewController> self(this);
    const QString target = m_kmzPath;
    const QString kml = kmlFilename().isEmpty() ? kmlFilenameForCaption(rootCaption()) : kmlFilename();
    std::shared_ptr<Operation> operation = Operation::blockOperation([self, directory, target, kml] {
        if (!self || target.isEmpty() || !self->kmlWritten())
            return; // without a KML nothing is delivered and the target stays as it is
        QString error;
        if (writeKMZ(directory, kml, target, &error))
            self->m_delivered = true;
        else
            self->registerErrorWithMessage(zm_localizedString("Failed to save KMZ file"), error);
    });
    operation->setName(zm_localizedString("Compressing KMZ file"));
    return operation;
}

void ZMImageKeyholeKMZExportSheetViewController::mainThreadWrapUp()
{
    if (m_delivered && QFileInfo::exists(m_kmzPath)) {
        if (m_openInGoogleEarth)
            ZMImageKeyholeExportSheetViewController::openInGoogleEarth(m_kmzPath);
        else
            FileViewer::revealFiles({m_kmzPath});
    }
    ZMImageKeyholeExportSheetViewController::mainThreadWrapUp();
}
