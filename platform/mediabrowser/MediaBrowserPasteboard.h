#pragma once
// The media browser's drag data: the dragged objects as a binary property list (an array of
// dictionaries: "kind", "identifier", "name", "mediaType", "url", "previewURL", "metadata") under
// MediaBrowserPasteboard::MimeType, and their files as text/uri-list for other programs.
// Reading makes new objects from that list; a photo-library object gets its asset from the
// resolver the program installs. Main thread.

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class MediaBrowserObject;
class PhotoAsset;
class QMimeData;
class QObject;

namespace MediaBrowserPasteboard {

inline const QString MimeType = QStringLiteral("com.varnok.Zemlograf.MediaBrowserObjects");

// Writes the objects into `data` (their order kept).
void writeObjects(QMimeData *data, const QList<MediaBrowserObject *> &objects);
// The objects `data` carries, made anew as children of `owner`, in order; nullopt-like empty
// list with `present` false when it carries none (or nothing readable).
QList<MediaBrowserObject *> readObjects(const QMimeData *data, QObject *owner, bool *present = nullptr);

// Finds a photo-library asset by its local identifier (nullptr: none).
using AssetResolver = std::function<std::shared_ptr<PhotoAsset>(const QString &localIdentifier)>;
void setAssetResolver(AssetResolver resolver);

} // namespace MediaBrowserPasteboard
