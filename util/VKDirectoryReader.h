#pragma once
// Lists the entries of one folder as full paths, in the order the file system gives them.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class VKDirectoryReader
{
public:
    // One trailing "/" is removed from `path`. isValid() is false for an empty path.
    explicit VKDirectoryReader(const QString &path);

    bool isValid() const { return !m_path.isEmpty(); }
    const QString &path() const { return m_path; }

    // True with the full paths of the folder's entries ("." and ".." left out) when the folder
    // could be read and has at least one entry; false otherwise. An entry whose name is not valid
    // UTF-8 is no path here (its text would name another file, or none): `unnamable` (optional)
    // gets the full paths of such entries as bytes, to be refused by name (FileName::refusal).
    bool readDirectory(QStringList *entries, QList<QByteArray> *unnamable = nullptr) const;

private:
    QString m_path;
};
