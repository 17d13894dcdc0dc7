// Pools for work handed off without waiting: when the application object goes, work not begun is
// dropped and running work ends first. Before, the inspector's preview pool ran on into the
// program's exit and crashed in the MIME database that was already gone (1 run in 7).
#include "platform/ApplicationThreadPool.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>

// Run in a child process by the test below: leaves one task running and one waiting as it ends.
TEST(ApplicationThreadPoolChild, LeavesWorkBehind)
{
    if (qEnvironmentVariableIsEmpty("ZM_POOL_CHILD"))
        GTEST_SKIP() << "runs only as a child of RunningWorkEndsBeforeTheApplicationAndWaitingWorkIsDropped";
    QThreadPool *pool = makeApplicationThreadPool(1, QStringLiteral("Test"));
    pool->start([] {
        QThread::msleep(300);
        std::printf("RUNNING TASK ENDED\n");
        std::fflush(stdout);
    });
    pool->start([] {
        std::printf("WAITING TASK RAN\n");
        std::fflush(stdout);
    });
}

TEST(ApplicationThreadPool, RunningWorkEndsBeforeTheApplicationAndWaitingWorkIsDropped)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZM_POOL_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ApplicationThreadPoolChild.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The running task ended after the tests, as the application object went.
    const qsizetype passed = out.indexOf(QStringLiteral("[  PASSED  ]"));
    ASSERT_GE(passed, 0) << out.toStdString();
    EXPECT_GT(out.indexOf(QStringLiteral("RUNNING TASK ENDED")), passed) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("WAITING TASK RAN"))) << out.toStdString();
}
