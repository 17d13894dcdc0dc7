// Blank pins made in blocks, ahead on a worker or on demand: each pin distinct and blank, whoever
// made its block, and every pin outlives the stock that handed it out.
#include "map/ZMPinAnnotation.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <set>

namespace {

struct StockCase
{
    const char *name;
    qsizetype prepared; // pins asked for ahead (0: none)
    qsizetype made;     // pins then taken
    bool waitForWorker; // the worker is done before the first pin is taken
};

} // namespace

TEST(ZMPinAnnotationStockTest, PinsAreDistinctBlankAndOutliveTheStock)
{
    const qsizetype block = ZMPinAnnotationStock::kBlockSize;
    const StockCase cases[] = {
        {"no preparation", 0, 3 * block + 7, false},
        {"too few to prepare", 2 * block, 2 * block, true},
        {"all prepared, all taken", 10 * block, 10 * block, true},
        {"more taken than prepared", 5 * block, 8 * block + 1, true},
        {"fewer taken than prepared", 9 * block, block + 3, true},
        {"taken while the worker makes them", 40 * block, 40 * block, false},
    };
    for (const StockCase &c : cases) {
        SCOPED_TRACE(c.name);
        QList<ZMPinAnnotationPtr> pins;
        qsizetype fromWorker = 0;
        {
            ZMPinAnnotationStock stock;
            stock.prepare(c.prepared);
            if (c.waitForWorker)
                QThreadPool::globalInstance()->waitForDone();
            for (qsizetype i = 0; i < c.made; ++i)
                pins.append(stock.make());
            fromWorker = stock.preparedPinsTaken();
            stock.finish();
            // After the build, pins come from new blocks again.
            EXPECT_TRUE(stock.make());
        }
        QThreadPool::globalInstance()->waitForDone();
        if (c.waitForWorker)
            EXPECT_EQ(c.prepared >= 4 * block ? std::min(c.prepared, c.made) : 0, fromWorker);
        std::set<const ZMPinAnnotation *> distinct;
        for (const ZMPinAnnotationPtr &pin : std::as_const(pins)) {
            ASSERT_TRUE(pin);
            EXPECT_TRUE(pin->title().isEmpty());
            EXPECT_FALSE(pin->hasReference());
            EXPECT_TRUE(pin->clusteringIdentifier().isEmpty());
            EXPECT_FALSE(pin->isDraggable());
            distinct.insert(pin.get());
        }
        EXPECT_EQ(size_t(c.made), distinct.size());
        // The stock is gone; its pins are still whole and their own.
        for (qsizetype i = 0; i < pins.size(); ++i)
            pins[i]->setTitle(QString::number(i));
        for (qsizetype i = 0; i < pins.size(); ++i)
            ASSERT_EQ(QString::number(i), pins[i]->title());
    }
}

TEST(ZMPinAnnotationStockTest, AStockGoneWhileItsWorkerRunsLeavesNothingBehind)
{
    for (int round = 0; round < 20; ++round) {
        ZMPinAnnotationPtr kept;
        {
            ZMPinAnnotationStock stock;
            stock.prepare(200 * ZMPinAnnotationStock::kBlockSize);
            kept = stock.make();
        }
        kept->setTitle(QStringLiteral("kept"));
        EXPECT_EQ(QStringLiteral("kept"), kept->title());
    }
    QThreadPool::globalInstance()->waitForDone();
}
