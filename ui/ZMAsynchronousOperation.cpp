/*
 * Posts the work to the main thread; the captured shared pointer keeps the operation alive until
 * it runs.
 */
#include "ui/ZMAsynchronousOperation.h"

#include "util/VKBlockPerform.h"

void ZMAsynchronousOperation::main()
{
    std::shared_ptr<Operation> self = shared_from_this();
    performOnMainThreadWait(false, [self] { static_cast<ZMAsynchronousOperation *>(self.get())->process(); });
}
