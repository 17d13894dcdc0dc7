/*
 * Creates named thread pools and records them under a lock; a post routine, registered along with
 * the first pool, clears and waits for them.
 */
#include "ApplicationThreadPool.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QThreadPool>

namespace {

QMutex poolsLock;
QList<QThreadPool *> pools;

void drainPoolsAtExit()
{
    QList<QThreadPool *> draining;
    {
        // Copying the list frees the lock before the waits, so a running task can still create a
        // pool.
        QMutexLocker locker(&poolsLock);
        draining = pools;
    }
    for (QThreadPool *pool : std::as_const(draining))
        pool->clear();
    for (QThreadPool *pool : std::as_const(draining))
        pool->waitForDone();
}

} // namespace

QThreadPool *makeApplicationThreadPool(int maxThreadCount, const QString &name)
{
    auto *pool = new QThreadPool;
    pool->setObjectName(name);
    pool->setMaxThreadCount(maxThreadCount);
    QMutexLocker locker(&poolsLock);
    if (pools.isEmpty())
        qAddPostRoutine(drainPoolsAtExit);
    pools.append(pool);
    return pool;
}
