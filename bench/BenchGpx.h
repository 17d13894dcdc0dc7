#pragma once
// The long GPX file the track benchmarks read and import: one million track points with
// elevation, time and a Garmin TrackPointExtension, written like Garmin Connect's exports (about
// 205 MB). Made once per run in the temporary folder (kept with ZM_BENCH_KEEP_CACHE=1).

#include "bench/BenchSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cmath>
#include <cstdio>

namespace zmbench {

constexpr int LongGpxPoints = 1000000;

// The folder the track benchmarks make their files in.
inline QString trackBenchFolder()
{
    const QString dir = cachePath(QStringLiteral("zemlograf-bench-tracks"));
    QDir().mkpath(dir);
    return dir;
}

inline QString longGpxPath()
{
    const QString path = trackBenchFolder() + QStringLiteral("/big.gpx");
    if (QFileInfo(path).size() > 0)
        return path;
    FILE *f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        return {};
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<gpx creator=\"bench\" version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
               "xmlns:ns3=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\">\n"
               "<trk><name>Bench</name><trkseg>\n",
               f);
    char line[512];
    const qint64 t0 = 1622541600; // 2021-06-01T10:00:00Z
    for (int i = 0; i < LongGpxPoints; ++i) {
        const double lat = 47.0 + 0.5 * std::sin(i * 1e-5);
        const double lon = 8.0 + 0.5 * std::cos(i * 1e-5);
        const qint64 t = t0 + i;
        const int s = int(t % 60), m = int(t / 60 % 60), h = int(t / 3600 % 24);
        const int day = 1 + int((t - t0 + 36000) / 86400);
        std::snprintf(line, sizeof line,
                      "<trkpt lat=\"%.9f\" lon=\"%.9f\"><ele>%.1f</ele><time>2021-06-%02dT%02d:%02d:%02dZ</time>"
                      "<extensions><ns3:TrackPointExtension><ns3:atemp>%.1f</ns3:atemp></ns3:TrackPointExtension>"
                      "</extensions></trkpt>\n",
                      lat, lon, 400 + 100 * std::sin(i * 1e-3), day, h, m, s, 15 + 5 * std::sin(i * 1e-4));
        std::fputs(line, f);
    }
    std::fputs("</trkseg></trk>\n</gpx>\n", f);
    std::fclose(f);
    return path;
}

} // namespace zmbench
