#pragma once
// An operation whose work is posted to the main thread (`process`, not waited for) and that
// stays executing until the subclass calls `finish`. Cancelled before its turn it never runs.

#include "platform/OperationQueue.h"

class ZMAsynchronousOperation : public Operation
{
    Q_OBJECT
public:
    ZMAsynchronousOperation() = default;

    bool isAsynchronous() const override { return true; }

protected:
    // Runs on the main thread after `start`; the subclass calls `finish` when its work ended.
    virtual void process() {}
    void main() override;
};
