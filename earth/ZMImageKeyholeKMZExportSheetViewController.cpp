/*
 * Packs the working folder into one KMZ archive with the external zip program and puts it at the
 * chosen target. The block made by copyOperationWith calls writeKMZ, which runs zip twice, has
 * markUTF8Names correct the name flags and then streams the archive into a QSaveFile, so the
 * target changes only at the commit. Success is kept in m_delivered, and mainThreadWrapUp opens or
 * reveals the file only when that is set. The steps in writeKMZ depend on their order: the flags
 * are patched in the temporary archive before it is copied.
 */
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

#include <algorithm>
#include <limits>

namespace {

// Runs zip in `folder`; false with `error` unless it ended with status 0.
bool runZip(const QString &zip, const QString &folder, const QStringList &arguments, QString *error)
{
    QProcess process;
    // Entry names come out relative to this folder, since the callers pass "." and "./name" as the
    // things to pack.
    process.setWorkingDirectory(folder);
    // Error output is merged into standard output, so the readAll below picks up zip's own
    // explanation for the message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(zip, arguments);
    if (!process.waitForStarted(30000)) {
        *error = process.errorString();
        return false;
    }
    // Blocks the calling thread for up to 30 minutes. After a kill it waits up to 5 seconds more,
    // so that the process can end before the QProcess object is destroyed.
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

// Reads two bytes, low one first: 0x50 0x4B gives 0x4B50. The quint8 casts matter where char is
// signed, as a byte from 0x80 up would otherwise be extended with ones into the high byte.
quint16 le16(const char *p)
{
    return quint16(quint8(p[0]) | quint8(p[1]) << 8);
}

// Joins two 16-bit halves, so the bytes 50 4B 05 06 give 0x06054B50. The caller must have four
// bytes available.
quint32 le32(const char *p)
{
    return quint32(le16(p)) | quint32(le16(p + 2)) << 16;
}

// The upper half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
quint64 le64(const char *p)
{
    return quint64(le32(p)) | quint64(le32(p + 4)) << 32;
}

// A name that readers must be told is UTF-8: valid UTF-8 beyond ASCII.
bool isUTF8BeyondASCII(const QByteArray &name)
{
    const bool ascii = std::all_of(name.cbegin(), name.cend(), [](char c) { return quint8(c) < 0x80; });
    // Invalid bytes decode to the replacement character and do not encode back to themselves. "é"
    // as C3 A9 survives the round trip; a lone E9 does not and stays unflagged.
    return !ascii && QString::fromUtf8(name).toUtf8() == name;
}

// Sets the UTF-8 flag (general purpose bit 11) in both headers of every entry whose name is UTF-8
// beyond ASCII. zip writes the names as the file system holds them (UTF-8) but flags none, so that
// readers took them for code page 437 and a photo's link in the KML no longer named its entry.
// False with `error` when the archive is not laid out as a zip archive.
bool markUTF8Names(const QString &archive, QString *error)
{
    // Opened for changes in place: only flag bytes are altered and no length changes, so the
    // offsets stored in the archive stay valid.
    QFile file(archive);
    if (!file.open(QIODevice::ReadWrite)) {
        *error = file.errorString();
        return false;
    }
    const QString unreadable = zm_localizedString("zip wrote an archive that cannot be read.");
    auto fail = [&] {
        *error = unreadable;
        return false;
    };
    const qint64 size = file.size();
    // The end record: 22 bytes and a comment of at most 65535.
    const qint64 tailStart = size - std::min<qint64>(size, 22 + 65535);
    if (!file.seek(tailStart))
        return fail();
    const QByteArray tail = file.read(size - tailStart);
    qsizetype end = -1;
    // Searches backwards from the last place where 22 bytes fit. A match counts only if its
    // comment length also fits in the file, as the signature may turn up by chance in other bytes.
    // With fewer than 22 bytes the loop does not run and the archive is refused.
    for (qsizetype at = tail.size() - 22; at >= 0 && end < 0; --at)
        if (le32(tail.constData() + at) == 0x06054b50 && at + 22 + le16(tail.constData() + at + 20) <= tail.size())
            end = at;
    if (end < 0)
        return fail();
    const char *record = tail.constData() + end;
    // Total entry count, directory size and directory offset, held in 64 bits so that the Zip64
    // values can replace them below.
    quint64 entries = le16(record + 10), directorySize = le32(record + 12), directoryStart = le32(record + 16);
    // A field of all ones means that the real value did not fit and is held in the Zip64 end
    // record.
    if (entries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryStart == 0xFFFFFFFF) {
        // Zip64: its locator stands right before the end record and points at its own end record.
        const qint64 endAt = tailStart + end;
        if (endAt < 20 || !file.seek(endAt - 20))
            return fail();
        const QByteArray locator = file.read(20);
        if (locator.size() != 20 || le32(locator.constData()) != 0x07064b50)
            return fail();
        // Bytes 8 to 15 of the locator hold the file offset of the Zip64 end record.
        const quint64 recordAt = le64(locator.constData() + 8);
        if (recordAt > quint64(size) || !file.seek(qint64(recordAt)))
            return fail();
        const QByteArray record64 = file.read(56);
        if (record64.size() != 56 || le32(record64.constData()) != 0x06064b50)
            return fail();
        entries = le64(record64.constData() + 32);
        directorySize = le64(record64.constData() + 40);
        directoryStart = le64(record64.constData() + 48);
    }
    // The start is compared first, so size minus start cannot wrap around; adding start and size
    // instead could overflow with damaged 64-bit values.
    if (directoryStart > quint64(size) || directorySize > quint64(size) - directoryStart || !file.seek(qint64(directoryStart)))
        return fail();
    // The directory is patched in this buffer and written back once after the loop, while the
    // local headers are changed in the file as they are met.
    QByteArray directory = file.read(qint64(directorySize));
    if (directory.size() != qsizetype(directorySize))
        return fail();
    bool changed = false;
    qsizetype at = 0;
    for (quint64 i = 0; i < entries; ++i) {
        if (at + 46 > directory.size() || le32(directory.constData() + at) != 0x02014b50)
            return fail();
        char *entry = directory.data() + at;
        const quint16 nameLength = le16(entry + 28), extraLength = le16(entry + 30), commentLength = le16(entry + 32);
        // An entry is 46 fixed bytes followed by name, extra data and comment. A 10-byte name with
        // 24 bytes of extra data and no comment puts the next entry 80 bytes further on.
        const qsizetype next = at + 46 + nameLength + extraLength + commentLength;
        if (next > directory.size())
            return fail();
        const QByteArray name(entry + 46, nameLength);
        const quint16 flags = le16(entry + 8);
        // 0x800 is bit 11. ASCII names read the same either way, and entries already flagged need
        // no change.
        if (isUTF8BeyondASCII(name) && !(flags & 0x800)) {
            quint64 localAt = le32(entry + 42);
            if (localAt == 0xFFFFFFFF) {
                // In the Zip64 field, after the sizes that do not fit their own fields.
                localAt = std::numeric_limits<quint64>::max();
                const char *extra = entry + 46 + nameLength;
                for (qsizetype field = 0; field + 4 <= extraLength;) {
                    const quint16 id = le16(extra + field), length = le16(extra + field + 2);
                    if (field + 4 + length > extraLength)
                        break;
                    if (id == 0x0001) {
                        // The field holds uncompressed size, compressed size and offset in that
                        // order, but a size appears only if its normal field is all ones. With
                        // both sizes present the offset starts 16 bytes into the data, with
                        // neither at 0.
                        const qsizetype skip = (le32(entry + 24) == 0xFFFFFFFF ? 8 : 0) + (le32(entry + 20) == 0xFFFFFFFF ? 8 : 0);
                        if (skip + 8 <= length)
                            localAt = le64(extra + field + 4 + skip);
                        break;
                    }
                    field += 4 + length;
                }
            }
            if (localAt > quint64(size) || !file.seek(qint64(localAt)))
                return fail();
            const QByteArray local = file.read(30);
            // Signature and name length must both match before anything is written, so a wrong
            // offset does not lead to two bytes being overwritten elsewhere.
            if (local.size() != 30 || le32(local.constData()) != 0x04034b50 || le16(local.constData() + 26) != nameLength)
                return fail();
            // The local header keeps its flags at byte 6, the directory entry at byte 8, both low
            // byte first. Flags of 0 become 0x0800 and are written as 00 08.
            const quint16 localFlags = le16(local.constData() + 6) | 0x800;
            const char localBytes[2] = {char(localFlags & 0xFF), char(localFlags >> 8)};
            if (!file.seek(qint64(localAt) + 6) || file.write(localBytes, 2) != 2) {
                *error = file.errorString();
                return false;
            }
            entry[8] = char((flags | 0x800) & 0xFF);
            entry[9] = char((flags | 0x800) >> 8);
            changed = true;
        }
        at = next;
    }
    // The buffer has kept its length, so it exactly covers the old directory. The flush brings out
    // write errors here, before writeKMZ reads the archive again.
    if (changed && (!file.seek(qint64(directoryStart)) || file.write(directory) != directory.size() || !file.flush())) {
        *error = file.errorString();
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
    // zip is looked up in the search path, and without it the target is not touched.
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    if (zip.isEmpty()) {
        *error = zm_localizedString("The program zip is not installed.");
        return false;
    }
    // The archive lies beside the working folder, "/tmp/x.kmz" for "/tmp/x"; inside it, the
    // recursive run would find the archive among the files to pack.
    const QString archive = QDir::cleanPath(workingFolder) + QStringLiteral(".kmz");
    // zip adds to an archive that already exists, so a leftover would bring its old entries along.
    // The "./" before the KML name below keeps a name such as "-trip.kml" from being read as an
    // option.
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
    // A missing or empty archive skips the patching, so that the check below reports it as not
    // written rather than unreadable.
    if (ok && QFileInfo(archive).size() > 0)
        ok = markUTF8Names(archive, error);
    QFile input(archive);
    if (ok && (!input.open(QIODevice::ReadOnly) || input.size() == 0)) {
        *error = zm_localizedString("zip wrote no archive.");
        ok = false;
    }
    if (ok) {
        // QSaveFile collects the data in a temporary file; until the commit an existing target
        // keeps its content.
        QSaveFile output(target);
        if (!output.open(QIODevice::WriteOnly)) {
            *error = zm_fileWriteError(target, output.errorString());
            ok = false;
        } else {
            while (ok && !input.atEnd()) {
                const QByteArray chunk = input.read(1 << 20);
                // As atEnd was false, an empty chunk means that reading failed; a short write
                // points at the target instead. The message is chosen accordingly.
                if (chunk.isEmpty() || output.write(chunk) != chunk.size()) {
                    *error = chunk.isEmpty() ? input.errorString() : zm_fileWriteError(target, output.errorString());
                    ok = false;
                }
            }
            if (!ok) {
                output.cancelWriting();
            } else if (!zm_commitSaveFile(output, error)) {
                *error = zm_fileWriteError(target, *error);
                ok = false;
            }
        }
    }
    // Closed before removal because Windows does not delete a file that is still open. Reached on
    // success and failure alike, so the temporary archive is cleaned up in both cases.
    input.close();
    QFile::remove(archive);
    return ok;
}

std::shared_ptr<Operation> ZMImageKeyholeKMZExportSheetViewController::copyOperationWith(const QString &directory)
{
    // Reset while the operation is made, before its block can run, so an earlier run's success
    // does not carry over.
    m_delivered = false;
    QPointer<ZMImageKeyholeKMZExportSheetViewController> self(this);
    const QString target = m_kmzPath;
    // When no KML name has been set yet, it is derived from the caption; writeKMZ needs the name
    // of the file in the folder to put it first.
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
    // The file is looked for again because it may have been moved or deleted since the delivery.
    if (m_delivered && QFileInfo::exists(m_kmzPath)) {
        if (m_openInGoogleEarth)
            ZMImageKeyholeExportSheetViewController::openInGoogleEarth(m_kmzPath);
        else
            FileViewer::revealFiles({m_kmzPath});
    }
    ZMImageKeyholeExportSheetViewController::mainThreadWrapUp();
}
