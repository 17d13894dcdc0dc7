#pragma once
// Path helpers: standardising, resolving symbolic links along a path, and expanding a mix of
// files and folders into the files they contain.
//
// Finder alias files have no counterpart here: only symbolic links are resolved, and the alias
// operations answer "not an alias".

#include <QString>
#include <QByteArray>
#include <QList>
#include <QStringList>

#include <functional>

// "~" and "~user" at the start expanded; nothing else changes (an unknown user stays as written).
QString vk_stringByExpandingTildeInPath(const QString &path);

// "~" and "~user" expanded, empty and "." components removed, ".." resolved (lexically).
QString vk_stringByStandardizingPath(const QString &path);

// The path with the current user's home folder written as "~" ("~" alone for the home folder
// itself); any other path unchanged. Paths stored with photos are kept in this form.
QString vk_stringByAbbreviatingWithTildeInPath(const QString &path);

// The path with every symbolic link along it resolved; a null QString when the path is not
// absolute, some part of it does not exist, or links lead round in a circle.
QString vk_stringByResolvingSymlinksAndAliases(const QString &path);
// Resolves links at the last component until it names none; null when a link leads nowhere or
// the chain leads back to itself.
QString vk_stringByIterativelyResolvingSymlinkOrAlias(const QString &path);
// The target of a symbolic link (a relative target taken from the link's folder, standardised);
// null when the path is not a link.
QString vk_stringByConditionallyResolvingSymlink(const QString &path);
// That target, or the path itself.
QString vk_stringByResolvingSymlink(const QString &path);
// Alias files do not exist on this platform: always null / the path itself.
QString vk_stringByConditionallyResolvingAlias(const QString &path);
QString vk_stringByResolvingAlias(const QString &path);

// The names of the entries of `folder` as the file system holds them ("." and ".." left out), in
// its order; empty when the folder cannot be read. A name is data: compare these, never hand one
// to a name filter or a pattern (QDir's name filters read "[", "*" and "?" as wildcards).
QList<QByteArray> vk_entryNamesInFolder(const QString &folder);
// The entry of `folder` named `name`, as stored: the name spelt exactly so, else the first that
// differs from it in case only (a file system that ignores case answers either spelling); empty
// when there is none.
QString vk_storedEntryName(const QString &folder, const QString &name);

using VKFilePathValidator = std::function<bool(const QString &path)>;

// Expands `paths` into the files they hold, each once, in the order met (folders never appear,
// and the validator is asked about files only). Links are resolved first. The given paths are at
// depth 0, the entries of a given folder at depth 1; a folder at depth d is listed (hidden
// entries skipped) only when it is searchable and d + 1 <= maxDepth, or maxDepth < 0 (no limit).
// `*maxDepth` holds the limit on entry and the deepest depth looked at on return.
// A folder already listed (through a link, say) is not listed again at the same or a deeper
// depth, so link cycles end.
// `foldersLeftUnlisted` (optional) is set when a folder was not listed because of the limit.
// A file or folder whose name is not valid UTF-8 is neither taken nor listed: its text would name
// another file (spelt with U+FFFD), or none. `unnamable` (optional) gets the paths of those met,
// listed or given, as bytes, each once, for the caller to refuse by name (FileName::refusal).
QStringList vk_resolveFilePaths(const QStringList &paths, int *maxDepth, const VKFilePathValidator &validator,
                                bool *foldersLeftUnlisted = nullptr, QList<QByteArray> *unnamable = nullptr);
QStringList vk_resolveFilePaths(const QStringList &paths, int depth, int maxDepth, int *outMaxDepth,
                                const VKFilePathValidator &validator);
