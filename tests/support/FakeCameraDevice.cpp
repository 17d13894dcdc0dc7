/*
 * Serves file listings, thumbnails and downloads from a list held in memory, with switches that
 * make downloads fail in chosen ways. Listing gives each file a path built from its index, and
 * reading parses that path to find the bytes again. A mutex guards the file list, the failing
 * names and the deleted names, which tests and the device's reading code share.
 */
#include "FakeCameraDevice.h"

#include <QColor>
#include <QMutexLocker>
#include <QThread>

#include <unistd.h>

FakeCameraDevice::FakeCameraDevice(QString name, QList<File> files, QObject *parent) : CameraDevice(std::move(name), parent), m_files(std::move(files))
{
    setCapabilities({CanDeleteOneFile});
}

// Stops the worker here, while the overrides and members it relies on still exist; both are gone
// once the base destructor runs.
FakeCameraDevice::~FakeCameraDevice() { stopWorker(); }

void FakeCameraDevice::setFiles(const QList<File> &files)
{
    QMutexLocker lock(&m_mutex);
    m_files = files;
}

void FakeCameraDevice::setCanDeleteOneFile(bool can) { setCapabilities(can ? QStringList{CanDeleteOneFile} : QStringList{}); }

void FakeCameraDevice::setFailingNames(const QSet<QString> &names)
{
    QMutexLocker lock(&m_mutex);
    m_failing = names;
}

QStringList FakeCameraDevice::deletedNames() const
{
    QMutexLocker lock(&m_mutex);
    return m_deleted;
}

QImage FakeCameraDevice::thumbnailFor(const QString &name) const
{
    QImage image(160, 120, QImage::Format_RGB32);
    // The hue comes from the name's hash, 0 to 359, so a test can compute the expected image for a
    // name within the same run.
    image.fill(QColor::fromHsv(int(qHash(name) % 360), 120, 200));
    return image;
}

QList<CameraItemInfo> FakeCameraDevice::listFiles(Error *)
{
    QMutexLocker lock(&m_mutex);
    QList<CameraItemInfo> infos;
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        const File &file = m_files[i];
        CameraItemInfo info;
        info.name = file.name;
        // The path is a position, not an identity: after setFiles, an old path refers to whatever
        // file now has that index.
        info.devicePath = QStringLiteral("/store/%1").arg(i);
        info.fileSize = file.data.size();
        info.creationDate = file.date;
        info.modificationDate = file.date;
        for (qsizetype s = 0; s < file.sidecars.size(); ++s)
            info.sidecars << CameraItemInfo{file.sidecars[s].first, QStringLiteral("/store/%1/%2").arg(i).arg(s), file.date, file.date,
                                            file.sidecars[s].second.size(), {}};
        infos << info;
    }
    return infos;
}

QImage FakeCameraDevice::readThumbnail(const CameraItemInfo &file, Error *) { return thumbnailFor(file.name); }

bool FakeCameraDevice::readFile(const CameraItemInfo &file, int fd, const Progress &progress, const std::atomic_bool &cancelled, Error *error)
{
    QByteArray data;
    bool fail = false;
    // A file such as "/store/3" has two slashes, its sidecar "/store/3/0" has three.
    bool isSidecar = file.devicePath.count(QLatin1Char('/')) > 2;
    {
        // Held only while the data is copied out, so a stalled or slow download does not block
        // setFiles or deletedNames.
        QMutexLocker lock(&m_mutex);
        const QStringList parts = file.devicePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const int index = parts.value(1).toInt();
        // Reached when the list was replaced by a shorter one after the listing.
        if (index < 0 || index >= m_files.size()) {
            Error::set(error, Error(ErrorDomain, DeviceError, QStringLiteral("gone")));
            return false;
        }
        data = isSidecar ? m_files[index].sidecars.value(parts.value(2).toInt()).second : m_files[index].data;
        fail = m_failing.contains(file.name);
    }
    if (!isSidecar) {
        // fetch_add returns the count before this download: with setDisconnectAfter(2), counts 0
        // and 1 pass and the third download fails. Sidecars are not counted.
        const int started = m_started.fetch_add(1);
        if (m_disconnectAfter >= 0 && started >= m_disconnectAfter) {
            // Queued so that it runs from the event loop of the device's own thread, not inside
            // this read.
            QMetaObject::invokeMethod(this, [this] { deviceWasRemoved(); }, Qt::QueuedConnection);
            Error::set(error, Error(ErrorDomain, NotConnected, QStringLiteral("The camera disconnected.")));
            return false;
        }
        if (m_stallAfter >= 0 && started >= m_stallAfter) {
            // Half the file, then wait for Stop.
            (void)::write(fd, data.constData(), data.size() / 2);
            while (!cancelled.load())
                QThread::msleep(2);
            Error::set(error, cancelledError());
            return false;
        }
        if (m_answersNothing) {
            Error::set(error, Error());
            return false;
        }
    }
    if (fail) {
        Error::set(error, Error(ErrorDomain, DeviceError, QStringLiteral("The camera reported an I/O error.")));
        return false;
    }
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An empty
    // file skips the loop and succeeds without reporting progress.
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t put = ::write(fd, data.constData() + written, data.size() - written);
        if (put <= 0) {
            Error::set(error, Error(ErrorDomain, DeviceError, QStringLiteral("write failed")));
            return false;
        }
        written += put;
        if (progress)
            progress(written);
    }
    return true;
}

bool FakeCameraDevice::deleteFile(const CameraItemInfo &file, Error *)
{
    QMutexLocker lock(&m_mutex);
    // Only the name is recorded; the file stays in the list and would be listed again.
    m_deleted << file.name;
    return true;
}

void FakeDeviceSource::addDevice(CameraDevice *device, bool moreComing)
{
    device->setParent(this);
    emit deviceAppeared(device, moreComing);
}

void FakeDeviceSource::removeDevice(CameraDevice *device)
{
    // The device learns of its removal before listeners do, and deleteLater keeps the pointer
    // valid while they handle the signal.
    device->deviceWasRemoved();
    emit deviceDisappeared(device, false);
    device->deleteLater();
}
