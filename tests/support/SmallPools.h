#pragma once
// For tests of work that must never wait for a pool holding it.
//   SmallPools: Qt's global pool, our chunk pool and our background pool with `threads` threads
//   each (a small machine), put back as they were when it goes.
//   strokedZigzagTile: work whose painting the raster engine hands to Qt's global pool.
//   Watchdog: ends the test process with a failure when the work it watches has not returned within
//   a generous bound, so that a hang fails the test instead of stopping the suite. It times nothing
//   else: a bound long enough for the slowest machine, meant only to catch a wait that never ends.

#include "platform/ParallelChunks.h"

#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace zmtest {

class SmallPools
{
public:
    explicit SmallPools(int threads)
        : m_global(QThreadPool::globalInstance()->maxThreadCount())
        , m_background(Parallel::backgroundPool()->maxThreadCount())
        , m_chunks(Parallel::maximumThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
        Parallel::backgroundPool()->setMaxThreadCount(threads);
        Parallel::setMaximumThreadCount(size_t(threads));
    }
    ~SmallPools()
    {
        QThreadPool::globalInstance()->setMaxThreadCount(m_global);
        Parallel::backgroundPool()->setMaxThreadCount(m_background);
        Parallel::setMaximumThreadCount(m_chunks);
    }
    SmallPools(const SmallPools &) = delete;
    SmallPools &operator=(const SmallPools &) = delete;

private:
    int m_global, m_background;
    size_t m_chunks;
};

// A tile of a track line, 256 pixels a side, stroked across all its rows so that each fill has
// many spans: off Qt's global pool, the raster engine hands such fills to that pool and waits.
inline QImage strokedZigzagTile(size_t tile)
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 58, 48, 204), 3));
    QPolygonF zigzag;
    for (int i = 0; i <= 16; ++i)
        zigzag << QPointF(i * 16.0, (size_t(i) + tile) % 2 ? 2.0 : 253.0);
    painter.drawPolyline(zigzag);
    painter.end();
    return image;
}

class Watchdog
{
public:
    explicit Watchdog(std::string what, std::chrono::seconds bound = std::chrono::seconds(120))
        : m_thread([this, what = std::move(what), bound] {
            std::unique_lock held(m_lock);
            if (m_changed.wait_for(held, bound, [this] { return m_done; }))
                return;
            std::fprintf(stderr, "HUNG: %s has not returned after %lld s\n", what.c_str(), static_cast<long long>(bound.count()));
            std::fflush(stderr);
            std::_Exit(1);
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard held(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread; // last: it starts once the others are there
};

} // namespace zmtest
