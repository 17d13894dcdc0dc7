/*
 * Turns paths as users or links give them into real ones, and expands lists of files and folders
 * into files. Symbolic links are resolved one component at a time from the root, each component by
 * following its chain of links. The expansion resolves each path that way, then either offers it
 * to the validator as a file or lists it as a folder and calls itself for the entries. One
 * ResolveState is shared by the whole recursion, which is what keeps files unique and link cycles
 * finite. Failure is mostly told by a null string, not by an error.
 */
#include "util/VKPathAdditions.h"

#include "platform/FileName.h"
#include "util/VKDirectoryReader.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinkHops = 40; // as the kernel's own limit for one lookup

// lstat looks at the entry itself and not at what a link points to, so links can be recognised and
// a dangling link still counts as present.
bool lstatPath(const QString &path, struct stat *st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

QString homeOf(const QString &user)
{
    if (user.isEmpty())
        return QDir::homePath();
    const QByteArray name = QFile::encodeName(user);
    struct passwd pwd;
    struct passwd *result = nullptr;
    char buffer[4096];
    // An unknown user gives return value 0 with a null result, so both are tested. An entry too
    // large for the buffer is an error and counts as unknown too. The result points into the local
    // buffer, hence the decoding before the return.
    if (::getpwnam_r(name.constData(), &pwd, buffer, sizeof buffer, &result) != 0 || !result)
        return {};
    return QFile::decodeName(result->pw_dir);
}

struct ResolveState
{
    // Resolved folder path to the depth at which it was last listed.
    QHash<QString, int> listedFolders;
    QStringList result;
    QSet<QString> seen;
    bool foldersLeftUnlisted = false;
    QList<QByteArray> unnamable;
};

void resolveInto(const QStringList &paths, int depth, int maxDepth, int *outMaxDepth,
                 const VKFilePathValidator &validator, ResolveState &state)
{
    // With maxDepth 1 a given folder (depth 0) is listed, since 0 + 1 <= 1, but a folder found in
    // it (depth 1) is not.
    const bool mayDescend = maxDepth < 0 || depth + 1 <= maxDepth;
    for (const QString &given : paths) {
        const QString path = vk_stringByResolvingSymlinksAndAliases(given);
        // Noted before the path is checked, so a path that leads nowhere counts towards the depth
        // too.
        if (outMaxDepth && *outMaxDepth < depth)
            *outMaxDepth = depth;
        if (path.isNull()) {
            // A given path may be the text of a name that is not UTF-8 (it then names nothing).
            if (const QByteArray unnamable = FileName::unnamablePathAlong(given); !unnamable.isEmpty() && !state.unnamable.contains(unnamable))
                state.unnamable.append(unnamable);
            continue;
        }
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            // Only accepted files enter `seen`; a rejected one met again is put to the validator
            // again. With no validator nothing is taken.
            if (!state.seen.contains(path) && validator && validator(path)) {
                state.seen.insert(path);
                state.result.append(path);
            }
            continue;
        }
        // For a folder X_OK means the right to search it; without that its entries could not be
        // reached.
        if (::access(QFile::encodeName(path).constData(), X_OK) != 0)
            continue;
        const auto listed = state.listedFolders.constFind(path);
        // A folder listed at depth 3 and met again at depth 1 is listed once more, because
        // subfolders that were beyond the limit may now be within it. Files already taken are held
        // back by `seen`.
        if (listed != state.listedFolders.constEnd() && listed.value() <= depth)
            continue; // already listed here or higher up (a link cycle leads here)
        if (!mayDescend) {
            state.foldersLeftUnlisted = true;
            continue;
        }
        // Entered before the recursion, so that a link further down leading back here finds the
        // folder already listed.
        state.listedFolders.insert(path, depth);
        QStringList entries;
        QList<QByteArray> unnamable;
        VKDirectoryReader(path).readDirectory(&entries, &unnamable);
        // Hidden names are dropped only among listed entries; a hidden file or folder that was
        // given directly is still looked at.
        entries.removeIf([](const QString &entry) {
            return entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1Char('.'));
        });
        for (const QByteArray &entry : std::as_const(unnamable))
            if (!entry.mid(entry.lastIndexOf('/') + 1).startsWith('.') && !state.unnamable.contains(entry))
                state.unnamable.append(entry);
        // Depth first: the files of a subfolder come before the entry that follows it.
        resolveInto(entries, depth + 1, maxDepth, outMaxDepth, validator, state);
    }
}

} // namespace

QString vk_stringByExpandingTildeInPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // "~anna/x" has its slash at 5, so four characters from 1 give "anna". "~/x" gives an empty
    // name, which stands for the current user; without a slash the whole rest is the name.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString home = homeOf(user);
    if (home.isEmpty())
        return path;
    return home + (slash < 0 ? QString() : path.mid(slash));
}

QString vk_stringByStandardizingPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    // The tilde has to go first: cleaning "~/../x" as it stands would give "x" instead of a path
    // beside the home folder.
    return QDir::cleanPath(vk_stringByExpandingTildeInPath(path));
}

QString vk_stringByAbbreviatingWithTildeInPath(const QString &path)
{
    const QString home = QDir::homePath();
    if (path.isEmpty() || home.isEmpty() || home == QLatin1String("/"))
        return path;
    if (path == home)
        return QStringLiteral("~");
    // The slash test keeps "/home/annabel" from being shortened when the home is "/home/anna". The
    // index is in range, because a path that starts with the home and differs from it is longer.
    if (path.startsWith(home) && path.at(home.size()) == QLatin1Char('/'))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString vk_stringByConditionallyResolvingSymlink(const QString &path)
{
    struct stat st;
    if (!lstatPath(path, &st) || !S_ISLNK(st.st_mode))
        return {};
    // One byte more than the reported length lets a complete target be told from a cut one: a
    // target of 10 bytes gets a buffer of 11, and reading 10 proves that nothing is missing. Where
    // the size is given as 0, 256 is the first guess.
    QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return {};
        if (n < target.size()) {
            target.truncate(n);
            break;
        }
        target.resize(target.size() * 2); // the link changed meanwhile
    }
    QString resolved = QFile::decodeName(target);
    if (!resolved.startsWith(QLatin1Char('/'))) {
        // A relative target counts from the link's folder: "/a/link" pointing to "../b" gives
        // "/a/../b", standardised to "/b".
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        resolved = (slash < 0 ? QString() : path.left(slash + 1)) + resolved;
    }
    return vk_stringByStandardizingPath(resolved);
}

QString vk_stringByResolvingSymlink(const QString &path)
{
    const QString target = vk_stringByConditionallyResolvingSymlink(path);
    return target.isNull() ? path : target;
}

QString vk_stringByConditionallyResolvingAlias(const QString &)
{
    return {};
}

QString vk_stringByResolvingAlias(const QString &path)
{
    return path;
}

QString vk_stringByIterativelyResolvingSymlinkOrAlias(const QString &path)
{
    struct stat st;
    if (!lstatPath(path, &st))
        return {};
    QString current = path;
    QSet<QString> visited{current};
    // `st` must describe `current` on each round, which is why it is read again after every hop.
    for (int hop = 0; S_ISLNK(st.st_mode); ++hop) {
        const QString target = vk_stringByConditionallyResolvingSymlink(current);
        if (target.isNull())
            return {};
        if (target == current)
            return current;
        if (hop >= kMaxLinkHops || visited.contains(target))
            return {}; // the chain leads back to itself
        visited.insert(target);
        current = target;
        if (!lstatPath(current, &st))
            return {};
    }
    return current;
}

QString vk_stringByResolvingSymlinksAndAliases(const QString &path)
{
    const QString standard = vk_stringByStandardizingPath(path);
    // The walk below starts at the root, so a relative path has no place to start from.
    if (!standard.startsWith(QLatin1Char('/')))
        return {};
    QString resolved = QStringLiteral("/");
    for (const QString &component : standard.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString next = resolved.endsWith(QLatin1Char('/')) ? resolved + component
                                                                 : resolved + QLatin1Char('/') + component;
        resolved = vk_stringByIterativelyResolvingSymlinkOrAlias(next);
        if (resolved.isNull())
            return {};
    }
    return resolved;
}

QStringList vk_resolveFilePaths(const QStringList &paths, int depth, int maxDepth, int *outMaxDepth,
                                const VKFilePathValidator &validator)
{
    ResolveState state;
    resolveInto(paths, depth, maxDepth, outMaxDepth, validator, state);
    return state.result;
}

QStringList vk_resolveFilePaths(const QStringList &paths, int *maxDepth, const VKFilePathValidator &validator,
                                bool *foldersLeftUnlisted, QList<QByteArray> *unnamable)
{
    const int limit = maxDepth ? *maxDepth : -1;
    int reached = 0;
    ResolveState state;
    resolveInto(paths, 0, limit, &reached, validator, state);
    // The caller's limit is overwritten here, so a variable used for a second call has to be set
    // again first.
    if (maxDepth)
        *maxDepth = reached;
    if (foldersLeftUnlisted)
        *foldersLeftUnlisted = state.foldersLeftUnlisted;
    if (unnamable)
        *unnamable = state.unnamable;
    return state.result;
}

QList<QByteArray> vk_entryNamesInFolder(const QString &folder)
{
    QList<QByteArray> names;
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return names;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(listing);
    return names;
}

QString vk_storedEntryName(const QString &folder, const QString &name)
{
    const QByteArray wanted = QFile::encodeName(name);
    const QList<QByteArray> names = vk_entryNamesInFolder(folder);
    // The exact spelling is sought among all names first; otherwise, with "A.jpg" and "a.jpg" side
    // by side, the wrong one could be returned.
    if (names.contains(wanted))
        return name;
    for (const QByteArray &entry : names) {
        // Only a name that reads back as its own bytes can be given as text.
        const QString text = QFile::decodeName(entry);
        if (QFile::encodeName(text) == entry && text.compare(name, Qt::CaseInsensitive) == 0)
            return text;
    }
    return {};
}
