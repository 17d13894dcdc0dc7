#pragma once
// Pieces several benchmarks share: the process's peak resident memory, and a folder of real-size
// camera JPEGs made once per run.

#include "util/ZMToolRunner.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace zmbench {

// Peak resident memory of this process in MB since the last resetPeak() (or the start).
inline double peakMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

inline void resetPeak()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// `count` copies of a 3000 x 2000 JPEG (about 1.5 MB, detailed enough to compress like a photo)
// carrying the metadata of a real camera photo: EXIF with maker notes and XMP from the sample
// XMP.jpg, GPS from Apple.jpg. Made in /tmp, removed with the object.
struct CameraPhotos
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/zm_bench_photos-XXXXXX")};
    QStringList paths;

    explicit CameraPhotos(int count)
    {
        QImage image(3000, 2000, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb((x / 12 + y / 9) & 0xff, (y / 7) & 0xff, int(random.bounded(256)));
        }
        const QString master = dir.filePath(QStringLiteral("master.jpg"));
        image.save(master, "JPEG", 90);
        const QString source = QStringLiteral(ZM_TESTDATA_DIR "/photos/XMP.jpg");
        const QString gps = QStringLiteral(ZM_TESTDATA_DIR "/photos/Apple.jpg");
        runExifTool({"-config", "", "-q", "-q", "-overwrite_original", "-tagsFromFile", source, "-all:all",
                     "-tagsFromFile", gps, "-gps:all", master},
                    nullptr, nullptr);
        QFile file(master);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        for (int i = 0; i < count; ++i) {
            const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            QFile copy(path);
            copy.open(QIODevice::WriteOnly);
            copy.write(bytes);
            paths << path;
        }
    }
};

} // namespace zmbench
