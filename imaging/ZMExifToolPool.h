#pragma once
// ZMExifToolPool: a few persistent ExifTool processes ("exiftool -config <file> -stay_open True -@ -")
// that run read commands one after another, so that reading many photos does not start one Perl
// interpreter per photo (about 0.15 s each).
//
// A command is the same argument list a single run would get; "-config" and its value, which
// ExifTool only accepts first on its own command line, choose the process. Each argument is sent as
// one line, plain where ExifTool reads it back unchanged, else as a "#[CSTR]" line (C escapes, so
// newlines pass); an argument neither form carries exactly fails the command before it is sent
// (ZMToolRunnerBadArgument). The command ends with "-echo4 {zmready<N> ${status}}" and
// "-execute<N>": standard output ends with "{ready<N>}" and standard error with the marker carrying
// the command's exit status, so output, error text and status are exactly those of a separate run.
//
// A process that does not answer within the time-out is killed and the command fails
// (ZMToolRunnerTimedOut); one that dies is replaced (a command that finds its idle process dead is
// sent once more to a fresh one, unless the caller forbids it: a write must never be sent twice,
// and ExifTool run with "-q -q" prints nothing, so a death while writing looks like an idle death). Processes are started on demand, at most maxProcesses() at once;
// callers beyond that wait for a free one.
//
// Thread-safe: any number of threads may call run() at once.

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class ZMExifToolPool
{
public:
    static ZMExifToolPool &shared();

    ZMExifToolPool();
    ~ZMExifToolPool();
    ZMExifToolPool(const ZMExifToolPool &) = delete;
    ZMExifToolPool &operator=(const ZMExifToolPool &) = delete;

    // Runs one ExifTool command. Returns its exit status, or -1 (with `error`) when ExifTool is
    // missing, cannot be started, dies, does not answer within `timeoutMs`, or cannot be given an
    // argument exactly. `output` and
    // `errorOutput` receive the bytes of the command's standard output and standard error (an
    // empty stream leaves its parameter unchanged). A negative `timeoutMs` waits as long as it takes.
    // With `mayResend` false the command goes to one process only: when that process dies, the run
    // fails (ZMToolRunnerCrashed) whether or not it had printed anything.
    int run(const QStringList &arguments, QByteArray *output, QByteArray *errorOutput, Error *error, int timeoutMs,
            bool mayResend = true);

    // Why ExifTool cannot be given `argument` exactly (a file name holding a line break together
    // with "$" or "@"); empty when it can. run() refuses such an argument with this reason.
    static QString whyCannotBeGiven(const QString &argument);

    // Ends every process (idle ones at once; busy ones once their command is done). The next
    // command starts new ones, with the tool path looked up again.
    void shutdown();

    int maxProcesses() const;
    void setMaxProcesses(int count);
    // Processes running now (for tests).
    int processCount() const;

private:
    struct Worker;
    std::shared_ptr<Worker> acquire(const QString &configKey, Error *error);
    void release(const std::shared_ptr<Worker> &worker, bool healthy);
    std::shared_ptr<Worker> spawn(const QString &configKey, Error *error);

    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::shared_ptr<Worker>> m_idle;
    int m_count = 0;
    int m_max;
    quint64 m_generation = 0;
};
