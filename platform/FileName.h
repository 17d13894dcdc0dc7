#pragma once
// FileName: a file's name as the file system holds it (bytes) against the text the program uses.
//
// Names are text here (QString), made from the bytes with the locale's encoding, UTF-8. A name
// that is not valid UTF-8 (an old Latin-1 name, "a\xff.jpg") reads with U+FFFD in place of its
// bad bytes, and that text written back is another name: a file spelt with U+FFFD itself (its
// "twin"), or none. Such a name is never turned into text: whoever lists a folder or takes a
// name from elsewhere as bytes checks it with isText(), and refuses what fails by name, its bad
// bytes shown escaped ("a\xFF.jpg"). A path that already is text and holds U+FFFD may have come
// from such a name; unnamableAlong() tells.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QUrl;

class FileName
{
public:
    // Whether `bytes` reads as text that gives back the very same bytes.
    static bool isText(const QByteArray &bytes);
    // The bytes as text for messages: valid UTF-8 as it is, every other byte as "\xNN".
    static QString escaped(const QByteArray &bytes);
    // Whether `pathBytes` names a folder (or a link to one).
    static bool isFolder(const QByteArray &pathBytes);
    // Why the file at `pathBytes` (a name that is not text) is refused: names it, escaped.
    static QString refusal(const QByteArray &pathBytes);
    // The first folder or file along the absolute `path` whose name on disk is not text but reads
    // as the text in the path, as the bytes of its path; empty when there is none (always when the
    // path holds no U+FFFD).
    static QByteArray unnamablePathAlong(const QString &path);
    // Its refusal; empty when there is none.
    static QString unnamableAlong(const QString &path);

    // The paths of the local files among `urls` (a drop, a hand-over), in order. A URL keeps the
    // bytes of a name (percent-encoded): one whose path is not text is no path, its bytes go to
    // `unnamable` (optional) to be refused by name.
    static QStringList localPaths(const QList<QUrl> &urls, QList<QByteArray> *unnamable = nullptr);
    // Refusals of all of `unnamable`, one a line; empty for none.
    static QString refusals(const QList<QByteArray> &unnamable);
};
