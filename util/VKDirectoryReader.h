#pragma once
// Lists the entries of one folder as full paths, in the order the file system gives them.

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
    // could be read and has at least one entry; false otherwise.
    bool readDirectory(QStringList *entries) const;

private:
    QString m_path;
};
