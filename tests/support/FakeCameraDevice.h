#pragma once
// FakeCameraDevice: a camera held in memory for tests of the camera import window and of the
// device layer. Files have names (any text, as a hostile device could send), bytes, a date and
// sidecars. Knobs: which files fail, a download after which the camera "disconnects", a download
// after which the camera waits until it is cancelled, whether it can delete single files.
// FakeDeviceSource hands fake cameras to a DeviceBrowser (DeviceBrowser::setSourceFactoryForTesting).

#include "platform/CameraDevice.h"
#include "platform/DeviceBrowser.h"

#include <QMutex>
#include <QSet>

#include <atomic>

class FakeCameraDevice : public CameraDevice
{
    Q_OBJECT
public:
    struct File
    {
        QString name;
        QByteArray data;
        QDateTime date;
        QList<std::pair<QString, QByteArray>> sidecars;
    };

    explicit FakeCameraDevice(QString name, QList<File> files = {}, QObject *parent = nullptr);
    ~FakeCameraDevice() override;

    QString persistentIdentifier() const override { return QStringLiteral("fake:") + name(); }

    void setFiles(const QList<File> &files);
    void setCanDeleteOneFile(bool can);
    // Files whose download fails with an error.
    void setFailingNames(const QSet<QString> &names);
    // After this many downloads started, the next one reports the camera gone (deviceWasRemoved
    // on the main thread) and fails.
    void setDisconnectAfter(int downloads) { m_disconnectAfter = downloads; }
    // After this many downloads started, the next one waits until it is cancelled.
    void setStallAfter(int downloads) { m_stallAfter = downloads; }
    // The device answers every download with neither a saved name nor an error (a device fault).
    void setAnswersNothing(bool on) { m_answersNothing = on; }

    QStringList deletedNames() const;
    int downloadsStarted() const { return m_started.load(); }
    QImage thumbnailFor(const QString &name) const;

protected:
    QList<CameraItemInfo> listFiles(Error *error) override;
    QImage readThumbnail(const CameraItemInfo &file, Error *error) override;
    bool readFile(const CameraItemInfo &file, int fd, const Progress &progress, const std::atomic_bool &cancelled, Error *error) override;
    bool deleteFile(const CameraItemInfo &file, Error *error) override;

private:
    mutable QMutex m_mutex;
    QList<File> m_files;
    QSet<QString> m_failing;
    QStringList m_deleted;
    std::atomic_int m_started{0};
    int m_disconnectAfter = -1;
    int m_stallAfter = -1;
    bool m_answersNothing = false;
};

class FakeDeviceSource : public DeviceSource
{
    Q_OBJECT
public:
    using DeviceSource::DeviceSource;
    void start() override {}
    // Adds a device (owned by the source) and reports it.
    void addDevice(CameraDevice *device, bool moreComing = false);
    // Reports a device gone and deletes it later.
    void removeDevice(CameraDevice *device);
};
