/*
 * Lists a folder with the POSIX calls and sorts its entries into names that are text, returned as
 * paths, and names that are not, returned as raw bytes.
 */
#include "util/VKDirectoryReader.h"

#include "platform/FileName.h"

#include <QFile>

#include <cstring>
#include <dirent.h>

VKDirectoryReader::VKDirectoryReader(const QString &path) : m_path(path)
{
    // The size test keeps the root "/" from becoming an empty, invalid path.
    if (m_path.size() > 1 && m_path.endsWith(QLatin1Char('/')))
        m_path.chop(1);
}

bool VKDirectoryReader::readDirectory(QStringList *entries, QList<QByteArray> *unnamable) const
{
    if (m_path.isEmpty())
        return false;
    DIR *dir = ::opendir(QFile::encodeName(m_path).constData());
    if (!dir)
        return false;
    QStringList found;
    QList<QByteArray> refused;
    // The root already ends in a slash; adding another would give "//etc".
    const QString prefix = m_path == QLatin1String("/") ? m_path : m_path + QLatin1Char('/');
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const QByteArray name(entry->d_name);
        if (FileName::isText(name))
            found.append(prefix + QFile::decodeName(name));
        else
            refused.append(QFile::encodeName(prefix) + name);
    }
    ::closedir(dir);
    // Filled before the empty test, so a folder holding just refused names returns false but still
    // reports them.
    if (unnamable)
        *unnamable = refused;
    if (found.isEmpty())
        return false;
    if (entries)
        *entries = found;
    return true;
}
