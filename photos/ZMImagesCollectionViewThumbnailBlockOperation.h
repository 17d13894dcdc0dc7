#pragma once
// ZMImagesCollectionViewThumbnailBlockOperation: one thumbnail request of the photo grid, run on
// the grid controller's thumbnail queue. It resolves the photo's preview path on the main thread
// (the worker never reads the photo), makes the picture with the controller's generator, and hands
// the answer back to the main thread without waiting. A cancelled operation delivers nothing;
// the cancel checks come at its start, after the path and after each step of the generator.

#include "photos/ZMImagesCollectionViewController.h"
#include "platform/OperationQueue.h"

#include <QPointer>
#include <QString>

class ZMImagesCollectionViewThumbnailBlockOperation : public Operation
{
    Q_OBJECT
public:
    using Generator = std::function<ZMImagesCollectionViewThumbnailGenerator::Result(const QString &path, int pixels,
                                                                                    const std::function<bool()> &cancelled)>;

    ZMImagesCollectionViewThumbnailBlockOperation(ZMImagesCollectionViewController *controller, Image *image, quint64 dimension);

    // The photo (an address only: it is read on the main thread alone).
    Image *image() const { return m_image; }
    quint64 dimension() const { return m_dimension; }
    bool isPrefetch() const { return m_isPrefetch; }
    void setIsPrefetch(bool prefetch) { m_isPrefetch = prefetch; }

    // Set before the operation is queued.
    QString key;
    double scale = 1;
    Generator generator;
    ZMImagesCollectionViewController::ThumbnailCompletion completion;

protected:
    void main() override;

private:
    QPointer<ZMImagesCollectionViewController> m_controller; // read on the main thread only
    Image *m_image;
    quint64 m_dimension;
    bool m_isPrefetch = false;
};
