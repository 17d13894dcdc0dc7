#pragma once
// Files written through a QSaveFile on a full disk: each writer must say it failed and leave the
// file that was there before whole (Qt's commit() alone would put an empty file in its place), and
// must write when there is room. The tests of each folder run these checks over their writers.

#include "TestSupport.h"
#include "TmpfsMount.h"

#include <QLatin1Char>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <span>

namespace fulldisk {

struct Writer
{
    const char *name;
    // Writes about 40 KB (more than the full volume takes) to the path; false with a reason.
    std::function<bool(const QString &path, QString *reason)> write;
};

// Text long enough that a writer's file does not fit on the full volume.
inline const QString kLongText = QString(40000, QLatin1Char('a'));

// On a full volume each writer fails with a reason and the old file keeps its bytes (skipped where
// the volume can't be mounted).
inline void expectFailsAndKeepsTheOldFile(std::span<const Writer> writers)
{
    QTemporaryDir dir;
    TmpfsMount volume(dir.filePath(QStringLiteral("full")), "size=64k");
    if (!volume.mounted)
        GTEST_SKIP() << "tmpfs mount refused: " << volume.reason.toStdString();
    QStringList paths;
    for (size_t i = 0; i < writers.size(); ++i) {
        paths.append(volume.path + QStringLiteral("/%1.old").arg(i));
        ASSERT_TRUE(zmtest::writeFileBytes(paths.last(), "old"));
    }
    volume.fill();
    for (size_t i = 0; i < writers.size(); ++i) {
        SCOPED_TRACE(writers[i].name);
        QString reason;
        EXPECT_FALSE(writers[i].write(paths[int(i)], &reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(zmtest::fileBytes(paths[int(i)]), QByteArray("old"));
    }
}

// With room each writer replaces the old file.
inline void expectWritesWhenThereIsRoom(std::span<const Writer> writers)
{
    QTemporaryDir dir;
    for (const Writer &writer : writers) {
        SCOPED_TRACE(writer.name);
        const QString path = dir.filePath(QString::fromLatin1(writer.name));
        ASSERT_TRUE(zmtest::writeFileBytes(path, "old"));
        QString reason;
        EXPECT_TRUE(writer.write(path, &reason)) << reason.toStdString();
        EXPECT_GT(zmtest::fileBytes(path).size(), 1000);
    }
}

} // namespace fulldisk
