// Records of interrupted photo writes, as a start-up finds them: whatever a record says, the
// photo it names is put back only to the record's own complete copy of it (and then said so),
// nothing else in the photo's folder changes, and nothing is made there.
//
// The input is up to four parts separated by lines "--": the record's description, the copy of
// the original, the earlier versions' "target" file, and a line of flags ("lock" makes the record's
// lock file, "old" drops the description, "fifo-record" and "fifo-original" put a FIFO in place of
// that file). In the description, @PHOTO@ stands for the photo's path
// (percent-encoded), @DEVICE@ and @INODE@ for its identity, @SHA@ for the SHA-256 of the copy and
// @SIZE@ for its size.
#include "../FuzzTarget.h"

#include "export/ZMInPlaceWrite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray PhotoBytes = QByteArray("\xFF\xD8\xFF\xE0 a photo that must stay as it is \xFF\xD9", 40);

QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        found.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return found;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The parts of the input, split at lines "--".
QList<QByteArray> splitParts(const QByteArray &input)
{
    static const QByteArray separator = "\n--\n";
    QList<QByteArray> parts;
    qsizetype from = 0;
    for (qsizetype at; (at = input.indexOf(separator, from)) >= 0; from = at + separator.size())
        parts.append(input.mid(from, at - from));
    parts.append(input.mid(from));
    return parts;
}

} // namespace

ZM_FUZZ_TARGET(write_record)
{
    const QString root = QFileInfo(zmfuzz::fileWith({}, QStringLiteral("write_record.anchor"))).path();
    const QString photos = root + QStringLiteral("/write_record-photos");
    const QString records = root + QStringLiteral("/write_record-records");
    const QString photo = photos + QStringLiteral("/photo.jpg");
    QDir(photos).removeRecursively();
    QDir(records).removeRecursively();
    if (!QDir().mkpath(photos) || !QDir().mkpath(records + QStringLiteral("/write-fuzz")) || !writeBytes(photo, PhotoBytes)
        || ::link(QFile::encodeName(photo).constData(), QFile::encodeName(photo + QStringLiteral(".link")).constData()) != 0)
        zmfuzz::fail("the photo could not be made");
    struct stat st;
    ::stat(QFile::encodeName(photo).constData(), &st);

    const QList<QByteArray> parts = splitParts(zmfuzz::bytes(data, size));
    const QByteArray original = parts.value(1);
    const QByteArray flags = parts.value(3);
    QByteArray description = parts.value(0);
    description.replace("@PHOTO@", QFile::encodeName(photo).toPercentEncoding("/"))
        .replace("@DEVICE@", QByteArray::number(quint64(st.st_dev)))
        .replace("@INODE@", QByteArray::number(quint64(st.st_ino)))
        .replace("@SHA@", QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex())
        .replace("@SIZE@", QByteArray::number(original.size()));
    const QString record = records + QStringLiteral("/write-fuzz/");
    if (!flags.contains("old"))
        writeBytes(record + QStringLiteral("record"), description);
    if (parts.size() > 1)
        writeBytes(record + QStringLiteral("original"), original);
    if (parts.size() > 2)
        writeBytes(record + QStringLiteral("target"), parts.value(2));
    if (flags.contains("lock"))
        writeBytes(record + QStringLiteral("lock"), {});
    // A FIFO is never waited on: the run ends (or the fuzzer's time-out says it hangs).
    for (const char *name : {"record", "original"}) {
        if (!flags.contains(QByteArray("fifo-") + name))
            continue;
        const QByteArray path = QFile::encodeName(record + QLatin1String(name));
        ::unlink(path.constData());
        ::mkfifo(path.constData(), 0600);
    }

    const QMap<QString, QByteArray> before = filesIn(photos);
    ZMInPlaceWrite::setRecordsFolder(records);
    QStringList problems, restored;
    ZMInPlaceWrite::recoverInterruptedWrites(&problems, &restored);
    QString problem;
    ZMInPlaceWrite::recoverInterruptedWrite(photo, &problem);
    ZMInPlaceWrite::setRecordsFolder({});

    QMap<QString, QByteArray> after = filesIn(photos);
    if (!restored.isEmpty()) {
        if (restored != QStringList{photo} || after.value(photo) != original || original.isEmpty())
            zmfuzz::fail("a photo was put back to something else than its record's copy");
        after[photo] = PhotoBytes;
        after[photo + QStringLiteral(".link")] = PhotoBytes;
    }
    if (after != before)
        zmfuzz::fail("a file beside the photo was changed, made or removed");
    return 0;
}
