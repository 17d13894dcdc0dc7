#pragma once
// VolumeCameraDevice: a mounted memory card (or a camera that shows itself as a disk): a volume
// whose root holds a "DCIM" folder. Its media files are the regular image and movie files below
// DCIM (at most three folders deep), hidden files left out and symbolic links never followed; the
// same-base THM, XMP and WAV files beside a media file are its sidecars. Files are deleted with
// unlink when the volume is writable; the card is unmounted and ejected through udisks2 when
// udisks2 knows its device.

#include "platform/CameraDevice.h"

class VolumeCameraDevice : public CameraDevice
{
    Q_OBJECT
public:
    // `root` is the volume's mount point; `name` the volume's display name.
    VolumeCameraDevice(QString root, QString name, QObject *parent = nullptr);
    ~VolumeCameraDevice() override;

    QString persistentIdentifier() const override { return m_root; }
    QString root() const { return m_root; }

    // True when `root` holds a DCIM folder (a real folder, not a link).
    static bool hasDCIM(const QString &root);
    // The media files below root/DCIM, in path order.
    static QList<CameraItemInfo> scanDCIM(const QString &root, Error *error = nullptr);
    // Whether a name is a photo or movie file, or a sidecar (by extension, any case).
    static bool isMediaFileName(const QString &name);
    static bool isSidecarFileName(const QString &name);

protected:
    QList<CameraItemInfo> listFiles(Error *error) override;
    QImage readThumbnail(const CameraItemInfo &file, Error *error) override;
    bool readFile(const CameraItemInfo &file, int fd, const Progress &progress, const std::atomic_bool &cancelled, Error *error) override;
    bool deleteFile(const CameraItemInfo &file, Error *error) override;
    bool eject(Error *error) override;

private:
    void probeCapabilities();
    bool isBelowRoot(const QString &path) const;

    QString m_root;
    QString m_blockDevice;
};
