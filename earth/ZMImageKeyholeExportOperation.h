#pragma once
// Writes the image files of one photo into the working folder of a Google Earth export: a scaled
// JPEG of a photo, a JPEG still of a video (or a byte copy of it), and optionally a thumbnail of at
// most 50 pixels. Every failure becomes one error-list entry through the delegate; the operation
// then ends normally. The photo is read on the main thread only.

#include "platform/OperationQueue.h"

#include <QString>

class Image;

class ZMImageKeyholeExportDelegate
{
public:
    virtual ~ZMImageKeyholeExportDelegate() = default;
    // Called on the operation's thread.
    virtual void registerErrorWithMessage(const QString &message, const QString &detail) = 0;
};

class ZMImageKeyholeExportOperation : public Operation
{
    Q_OBJECT
public:
    static constexpr double JPEGQuality = 0.9;
    static constexpr int ThumbnailSize = 50;

    // `scaledPath` and `thumbnailPath` are relative to `destPath`; an empty thumbnail path: none.
    ZMImageKeyholeExportOperation(Image *image, const QString &destPath, bool isImage, bool useStills,
                                  const QString &scaledPath, const QString &thumbnailPath, int imageSize,
                                  ZMImageKeyholeExportDelegate *delegate);

    Image *image() const { return m_image; }
    QString destPath() const { return m_destPath; }
    bool isImage() const { return m_isImage; }
    bool useStills() const { return m_useStills; }
    QString scaledPath() const { return m_scaledPath; }
    QString thumbnailPath() const { return m_thumbnailPath; }
    int imageSize() const { return m_imageSize; }

protected:
    void main() override;

private:
    Image *m_image;
    QString m_destPath;
    bool m_isImage;
    bool m_useStills;
    QString m_scaledPath;
    QString m_thumbnailPath;
    int m_imageSize;
    ZMImageKeyholeExportDelegate *m_delegate;
};
