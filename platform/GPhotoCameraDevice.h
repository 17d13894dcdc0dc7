#pragma once
// GPhotoCameraDevice: a camera or phone reached through libgphoto2 (PTP, MTP and the camera
// drivers libgphoto2 has), in this process. Everything libgphoto2 does runs on the device's worker
// thread: the session opens the camera, listing walks its folders, thumbnails are the camera's
// previews (GP_FILE_TYPE_PREVIEW), a download writes the file into a descriptor we opened, and
// Stop reaches libgphoto2 through the context's cancel function. A camera that another program
// holds (GP_ERROR_IO_USB_CLAIM) fails its session with "The camera “%@” is in use by another
// program. Unmount it there and select it again."
//
// Built without libgphoto2 (ZM_HAVE_GPHOTO2 0) the class exists and never finds a camera.

#include "platform/CameraDevice.h"

struct GPhotoCameraDevicePrivate;

class GPhotoCameraDevice : public CameraDevice
{
    Q_OBJECT
public:
    // `model` and `port` as gp_camera_autodetect reports them ("Directory Browse", "disk:/media/x").
    GPhotoCameraDevice(QString model, QString port, QObject *parent = nullptr);
    ~GPhotoCameraDevice() override;

    QString persistentIdentifier() const override { return m_model + QLatin1Char('@') + m_port; }
    QString model() const { return m_model; }
    QString port() const { return m_port; }

    // The cameras connected now, as (model, port) pairs; memory cards mounted as disks are left
    // to VolumeCameraDevice. Any thread; slow (probes the USB bus).
    static QList<std::pair<QString, QString>> autodetect();
    static bool isAvailable();

    // The message for a camera that another program holds.
    static QString inUseMessage(const QString &cameraName);

protected:
    bool openBackend(Error *error) override;
    void closeBackend() override;
    QList<CameraItemInfo> listFiles(Error *error) override;
    QImage readThumbnail(const CameraItemInfo &file, Error *error) override;
    bool readFile(const CameraItemInfo &file, int fd, const Progress &progress, const std::atomic_bool &cancelled, Error *error) override;
    bool deleteFile(const CameraItemInfo &file, Error *error) override;

private:
    Error errorFor(int result, const QString &what) const;

    QString m_model;
    QString m_port;
    std::unique_ptr<GPhotoCameraDevicePrivate> d; // worker thread only
};
