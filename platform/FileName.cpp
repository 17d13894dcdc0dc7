/*
 * Tells file names that survive the way from bytes to text and back from those that do not, and
 * words the refusal of the latter. isText() is the test the rest builds on: escaped() applies it
 * to single characters, unnamablePathAlong() to folder entries and localPaths() to whole URL
 * paths. Names that fail are passed on as bytes until refusal() spells them out.
 */
#include "platform/FileName.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>

bool FileName::isText(const QByteArray &bytes)
{
    // The byte FF decodes to U+FFFD, which encodes as EF BF BD, so the result differs. A name that
    // really holds EF BF BD comes back unchanged and counts as text.
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

QString FileName::escaped(const QByteArray &bytes)
{
    QString text;
    qsizetype start = 0; // of the valid run not yet added
    qsizetype i = 0;
    const auto flush = [&](qsizetype end) { text += QString::fromUtf8(bytes.constData() + start, end - start); };
    while (i < bytes.size()) {
        const uchar lead = uchar(bytes.at(i));
        // The lead byte gives the length of the sequence; 0 marks a stray continuation byte or an
        // impossible lead. The next check drops sequences that are cut off or do not decode. For
        // "a\xff.jpg" the run "a" is added, then "\xFF", then the run ".jpg".
        int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length > 1 && (i + length > bytes.size() || !isText(bytes.mid(i, length))))
            length = 0;
        if (length > 0) {
            i += length;
            continue;
        }
        flush(i);
        text += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        start = ++i;
    }
    flush(i);
    return text;
}

bool FileName::isFolder(const QByteArray &pathBytes)
{
    struct stat st;
    return ::stat(pathBytes.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString FileName::refusal(const QByteArray &pathBytes)
{
    return QCoreApplication::translate("FileName", "The name of \u201c%1\u201d is not valid UTF-8, so the file cannot be opened "
                                                   "by its name here; rename it")
        .arg(escaped(pathBytes));
}

QString FileName::unnamableAlong(const QString &path)
{
    const QByteArray unnamable = unnamablePathAlong(path);
    return unnamable.isEmpty() ? QString() : refusal(unnamable);
}

QByteArray FileName::unnamablePathAlong(const QString &path)
{
    // Without U+FFFD no folder has to be read. A relative path is not examined, because the walk
    // starts at the root.
    if (!path.contains(QChar(QChar::ReplacementCharacter)) || !path.startsWith(QLatin1Char('/')))
        return {};
    QByteArray folder = "/";
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
        if (part.contains(QChar(QChar::ReplacementCharacter))) {
            if (DIR *listing = ::opendir(folder.constData())) {
                QByteArray unnamable;
                while (const dirent *entry = ::readdir(listing)) {
                    const QByteArray name(entry->d_name);
                    // An entry really spelt with U+FFFD passes isText() and is skipped, so the
                    // search goes on to a badly encoded name that merely reads the same.
                    if (!isText(name) && QFile::decodeName(name) == part) {
                        unnamable = name;
                        break;
                    }
                }
                ::closedir(listing);
                if (!unnamable.isEmpty())
                    return prefix + unnamable;
            }
        }
        folder = prefix + QFile::encodeName(part);
    }
    return {};
}

QStringList FileName::localPaths(const QList<QUrl> &urls, QList<QByteArray> *unnamable)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            continue;
        // toLocalFile() reads bytes that are not UTF-8 as U+FFFD; the encoded path still has them.
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
        // U+FFFD alone proves nothing: "a%EF%BF%BD.jpg" is a proper name and stays a path, while
        // "a%FF.jpg" fails isText() and goes to unnamable.
        if (path.contains(QChar(QChar::ReplacementCharacter)) && !isText(bytes)) {
            if (unnamable)
                unnamable->append(bytes);
            continue;
        }
        paths << path;
    }
    return paths;
}

QString FileName::refusals(const QList<QByteArray> &unnamable)
{
    QStringList lines;
    for (const QByteArray &path : unnamable)
        lines << refusal(path);
    return lines.join(QLatin1Char('\n'));
}
