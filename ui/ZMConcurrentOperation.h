#pragma once
// An operation that starts its work on the main thread (`process`, waited for) and stays
// executing until the subclass calls `finish`, typically when an asynchronous service has
// answered. Cancelled before its turn it never runs `process`; cancelled while executing it is
// finished at once.
//
// `Operation::cancel` is not virtual: code that cancels through a plain `Operation` pointer
// (`OperationQueue::cancelAllOperations`) should also call `cancelOperation` so that an
// executing one ends at once (the progress sheet does).

#include "platform/OperationQueue.h"

class ZMConcurrentOperation : public Operation
{
    Q_OBJECT
public:
    ZMConcurrentOperation() = default;

    bool isAsynchronous() const override { return true; }
    bool isConcurrent() const { return true; }

    // The operation's own cancel, then `finish` when it is executing.
    void cancel() override;
    // `cancel` above for a concurrent operation, the plain cancel for any other.
    static void cancelOperation(const std::shared_ptr<Operation> &operation);

protected:
    // Runs on the main thread; the subclass starts its work here and calls `finish` later.
    virtual void process() {}
    void main() override;
};
