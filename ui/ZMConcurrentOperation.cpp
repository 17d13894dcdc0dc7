/*
 * Runs process on the main thread while main waits; main's return does not itself call finish, so
 * the work may outlast it.
 */
#include "ui/ZMConcurrentOperation.h"

#include "util/VKBlockPerform.h"

void ZMConcurrentOperation::main()
{
    performOnMainThreadWait(true, [this] { process(); });
}

void ZMConcurrentOperation::cancel()
{
    Operation::cancel();
    // An operation that is not executing is left unfinished here.
    if (isExecuting())
        finish();
}

void ZMConcurrentOperation::cancelOperation(const std::shared_ptr<Operation> &operation)
{
    if (!operation)
        return;
    if (auto *concurrent = dynamic_cast<ZMConcurrentOperation *>(operation.get()))
        concurrent->cancel();
    else
        operation->cancel();
}
