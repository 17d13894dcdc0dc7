/*
 * Stores what the browser knows of one media item and picks its thumbnail file.
 */
#include "platform/mediabrowser/MediaBrowserObject.h"

MediaBrowserObject::MediaBrowserObject(Kind kind, QString identifier, QString name, int mediaType, QUrl url, QObject *parent)
    : QObject(parent), m_kind(kind), m_identifier(std::move(identifier)), m_name(std::move(name)), m_mediaType(mediaType), m_url(std::move(url))
{
}

QString MediaBrowserObject::thumbnailPath() const
{
    // A local preview wins over the item itself; remote addresses give no path.
    if (m_previewURL.isLocalFile())
        return m_previewURL.toLocalFile();
    return m_url.isLocalFile() ? m_url.toLocalFile() : QString();
}
