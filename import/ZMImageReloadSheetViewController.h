#pragma once
// The progress page that reads the metadata of the selected photos from their files again and
// copies a fixed list of values (the reload keys) onto each photo through its own setters,
// replacing what the project holds; a value the file lacks is cleared (a position included: one
// undo step, or Cancel, brings it back). Then the timestamp page follows, without geocoding.
//
// A photo whose file could not be read fully (missing, unreadable, ExifTool failed on it or on its
// sidecar) is left unchanged and named in the sheet's error list.

#include "ui/ZMSheetProgressViewController.h"

#include <QList>
#include <QStringList>

#include <memory>

class Image;
class ManagedObjectContext;
class ZMCoalescedProgress;

class ZMImageReloadSheetViewController : public ZMSheetProgressViewController
{
    Q_OBJECT
public:
    explicit ZMImageReloadSheetViewController(QWidget *parent = nullptr);
    ~ZMImageReloadSheetViewController() override;

    // The photos to reload; by default the selection of the project window's photo list, taken
    // when the work starts.
    void setSelectedImages(const QList<Image *> &images) { m_selectedImages = images; m_hasSelection = true; }
    // The photos whose values were reloaded, in the order of completion.
    QList<Image *> images() const { return m_images; }
    void addToImages(Image *image);

    // The 22 keys copied from the file: "altitude", "ambientHumidity", ..., "keywordStrings".
    static const QStringList &reloadKeys();

protected:
    void viewDidLoad() override;
    void startProcessing() override;
    void finishProcessing() override;

private:
    ManagedObjectContext *managedObjectContext() const;
    void prepare();
    void process(const QList<Image *> &images);

    QList<Image *> m_selectedImages;
    bool m_hasSelection = false;
    QList<Image *> m_images;
    std::unique_ptr<ZMCoalescedProgress> m_progress;
};
