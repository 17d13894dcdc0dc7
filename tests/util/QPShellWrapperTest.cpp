// The asynchronous shell wrapper: streamed output, standard input, the finish sequence and the
// thread the callbacks arrive on.
#include "util/QPShellWrapper.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <thread>

namespace {

// Records every callback, in order, with the thread it arrived on.
struct Recorder : QPShellWrapperDelegate
{
    // Consecutive chunks of one stream are recorded as a single entry, so the list does not depend
    // on how the pipe happened to split the data.
    QStringList events;
    QString output;
    QByteArray outputData;
    QString error;
    // Starts at a value no test expects, so a finish that never came cannot pass for exit status
    // 0.
    int status = -99;
    bool finished = false;
    // A set, so it holds exactly one element when all callbacks came on the same thread.
    QSet<QThread *> threads;

    void processStarted(QPShellWrapper *) override
    {
        events << "started";
        threads << QThread::currentThread();
    }
    void processAppendOutput(QPShellWrapper *, const QString &text) override
    {
        // last() needs a non-empty list, so this relies on processStarted having arrived before
        // any output.
        if (events.last() != "output")
            events << "output";
        output += text;
        threads << QThread::currentThread();
    }
    // Binary chunks leave no entry in events; only the bytes and the thread are kept.
    void processAppendOutputData(QPShellWrapper *, const QByteArray &bytes) override
    {
        outputData += bytes;
        threads << QThread::currentThread();
    }
    void processAppendError(QPShellWrapper *, const QString &text) override
    {
        if (events.last() != "error")
            events << "error";
        error += text;
        threads << QThread::currentThread();
    }
    void processFinished(QPShellWrapper *, int terminationStatus) override
    {
        events << "finished";
        status = terminationStatus;
        finished = true;
        threads << QThread::currentThread();
    }

    // Turns this thread's event loop until the run has finished (or 20 s have passed).
    bool wait()
    {
        QElapsedTimer clock;
        clock.start();
        while (!finished && clock.elapsed() < 20000) {
            // Each round turns a fresh local loop for about 50 ms, during which callbacks can be
            // delivered, and then looks at finished again. A local loop works on whichever thread
            // calls wait(), which the worker-thread tests depend on.
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return finished;
    }
};

// Runs a command to its end with the recorder as delegate. The after function is called once the
// child has started but before the event loop turns, which is the place to feed input or stop the
// process. An ASSERT that fails here leaves only this helper, and the calling test goes on to its
// own checks.
void run(Recorder &recorder, const QStringList &arguments, const std::function<void(QPShellWrapper &)> &after = {})
{
    QPShellWrapper wrapper({}, {}, arguments);
    wrapper.setDelegate(&recorder);
    Error error;
    ASSERT_TRUE(wrapper.startProcess(&error)) << error.description().toStdString();
    if (after)
        after(wrapper);
    ASSERT_TRUE(recorder.wait());
    EXPECT_EQ(wrapper.delegate(), nullptr); // cleared once the run has finished
}

} // namespace

// cat copies its input until end of file, so the run can finish only because closeInput is called.
// Text and raw bytes go through separate overloads and must come out in the order they were
// appended.
TEST(QPShellWrapper, FeedsStandardInputAndStreamsOutput)
{
    Recorder recorder;
    run(recorder, {"/bin/cat"}, [](QPShellWrapper &wrapper) {
        wrapper.appendInput(QStringLiteral("Grüße\n"));
        wrapper.appendInput(QByteArray("\x01raw\n"));
        wrapper.closeInput();
    });
    EXPECT_EQ(recorder.output, QStringLiteral("Grüße\n\x01raw\n"));
    EXPECT_EQ(recorder.status, 0);
    EXPECT_EQ(recorder.events.first(), "started");
    EXPECT_EQ(recorder.events.last(), "finished");
}

// ü is the single byte fc in Latin-1 but c3 bc in UTF-8, so the hex dump shows which encoding was
// used. The dump is trimmed because od pads its lines with spaces.
TEST(QPShellWrapper, InputEncodingIsApplied)
{
    Recorder recorder;
    run(recorder, {"/usr/bin/od", "-An", "-tx1"}, [](QPShellWrapper &wrapper) {
        wrapper.setInputStringEncoding(QStringConverter::Latin1);
        wrapper.appendInput(QStringLiteral("ü"));
        wrapper.closeInput();
    });
    EXPECT_EQ(recorder.output.trimmed(), QStringLiteral("fc"));
}

// Error text still waiting in the pipe when the output has ended and the child has exited reaches
// the delegate before the end.
TEST(QPShellWrapper, ErrorTextArrivesBeforeFinish)
{
    Recorder recorder;
    // "exec 1>&-" closes the shell's standard output before the error text is written, so the
    // output stream ends first and the error text must still be collected.
    run(recorder, {"/bin/sh", "-c", "echo out; exec 1>&-; echo 'Error: late' >&2; exit 2"});
    EXPECT_EQ(recorder.error, QStringLiteral("Error: late\n"));
    EXPECT_EQ(recorder.status, 2);
    EXPECT_EQ(recorder.events.last(), "finished");
    EXPECT_LT(recorder.events.indexOf("error"), recorder.events.indexOf("finished"));
}

// Both sizes are well above what a pipe usually holds, and the error text is written in full
// before any output. A reader that drained standard output first would leave the child blocked on
// the full error pipe. tr turns the zero bytes into letters, so characters and bytes count the
// same.
TEST(QPShellWrapper, LargeOutputOnBothStreamsArrivesWhole)
{
    Recorder recorder;
    run(recorder, {"/bin/sh", "-c",
                   "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 500000 /dev/zero | tr '\\0' o"});
    EXPECT_EQ(recorder.output.size(), 500000);
    EXPECT_EQ(recorder.error.size(), 300000);
    EXPECT_EQ(recorder.status, 0);
}

// The exact list shows that a silent error stream neither adds an entry nor holds up the finish.
TEST(QPShellWrapper, ToolWithoutErrorOutputFinishes)
{
    Recorder recorder;
    run(recorder, {"/bin/echo", "hello"});
    EXPECT_EQ(recorder.events, QStringList({"started", "output", "finished"}));
    EXPECT_EQ(recorder.output, QStringLiteral("hello\n"));
}

// A character whose bytes arrive in two chunks: decoding each chunk on its own dropped both.
TEST(QPShellWrapper, CharacterSplitBetweenChunksIsKept)
{
    Recorder recorder;
    // Octal 303 and 274 are the two UTF-8 bytes of ü; the pause between them makes them arrive as
    // separate chunks.
    run(recorder, {"/bin/sh", "-c", "printf 'Z\\303'; sleep 0.3; printf '\\274rich\\n'"});
    EXPECT_EQ(recorder.output, QStringLiteral("Zürich\n"));
}

TEST(QPShellWrapper, BinaryOutputIsDeliveredAsBytes)
{
    Recorder recorder;
    // Set up by hand instead of through run(), because binary output is switched on before the
    // start.
    QPShellWrapper wrapper({}, {}, {"/bin/sh", "-c", "printf '\\377\\000\\001'"});
    wrapper.setBinaryOutput(true);
    wrapper.setDelegate(&recorder);
    ASSERT_TRUE(wrapper.startProcess());
    ASSERT_TRUE(recorder.wait());
    // The length is given explicitly because the data contains a zero byte, at which a plain C
    // string would end.
    EXPECT_EQ(recorder.outputData, QByteArray("\xff\x00\x01", 3));
    EXPECT_TRUE(recorder.output.isEmpty());
}

// The status of a killed child is the bare signal number, not 128 plus it as a shell reports. The
// sleep outlasts the 20 s limit of wait(), so a stop without effect fails the test.
TEST(QPShellWrapper, StopProcessEndsWithTheTerminatedStatus)
{
    Recorder recorder;
    run(recorder, {"/bin/sleep", "30"}, [](QPShellWrapper &wrapper) { wrapper.stopProcess(); });
    EXPECT_EQ(recorder.status, 15); // SIGTERM
}

// processStarted is sent even though the launch fails, and no processFinished follows it. A caller
// therefore has to look at the result of startProcess and must not wait for the end.
TEST(QPShellWrapper, LaunchFailureSendsOnlyStarted)
{
    Recorder recorder;
    QPShellWrapper wrapper({}, {}, {"/nonexistent/tool"});
    wrapper.setDelegate(&recorder);
    Error error;
    EXPECT_FALSE(wrapper.startProcess(&error));
    EXPECT_FALSE(error.isNull());
    // Gives a callback that was merely queued the chance to arrive before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.events, QStringList({"started"}));
}

TEST(QPShellWrapper, WorkingDirectoryAndEnvironmentAreApplied)
{
    Recorder recorder;
    QPShellWrapper wrapper(QStringLiteral("/usr"), {{"ZM_TEST_VALUE", "42"}},
                           {"/bin/sh", "-c", "echo $PWD $ZM_TEST_VALUE"});
    wrapper.setDelegate(&recorder);
    ASSERT_TRUE(wrapper.startProcess());
    ASSERT_TRUE(recorder.wait());
    EXPECT_EQ(recorder.output, QStringLiteral("/usr 42\n"));
}

// The wrapper is created, started and destroyed on the worker, whose only event loop is the one
// inside wait(). The recorder is read after the worker has ended, so it needs no lock.
TEST(QPShellWrapper, CallbacksArriveOnTheStartingThread)
{
    Recorder recorder;
    QThread *worker = QThread::create([&recorder] {
        QPShellWrapper wrapper({}, {}, {"/bin/sh", "-c", "echo a; echo b >&2"});
        wrapper.setDelegate(&recorder);
        if (wrapper.startProcess())
            recorder.wait();
    });
    worker->start();
    // Longer than the recorder's own 20 s limit, so a run that hangs shows up as unfinished while
    // the worker still ends in an orderly way.
    ASSERT_TRUE(worker->wait(30000));
    EXPECT_TRUE(recorder.finished);
    EXPECT_EQ(recorder.threads, QSet<QThread *>({worker}));
    EXPECT_EQ(recorder.output, QStringLiteral("a\n"));
    EXPECT_EQ(recorder.error, QStringLiteral("b\n"));
    delete worker;
}

// A thread that Qt did not start (std::thread) has no event dispatcher until one is made for it.
TEST(QPShellWrapper, RunsOnAThreadQtDidNotStart)
{
    Recorder recorder;
    std::thread worker([&recorder] {
        // The wrapper has to work with no Qt setup by the caller; nothing here prepares the thread
        // for events.
        QPShellWrapper wrapper({}, {}, {"/bin/echo", "plain thread"});
        wrapper.setDelegate(&recorder);
        if (wrapper.startProcess())
            recorder.wait();
    });
    worker.join();
    EXPECT_TRUE(recorder.finished);
    EXPECT_EQ(recorder.output, QStringLiteral("plain thread\n"));
}
