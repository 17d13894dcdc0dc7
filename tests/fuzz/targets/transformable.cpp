// Stored transformable values (the BLOB columns of a project).
#include "../FuzzTarget.h"

#include "platform/store/TransformableValue.h"

ZM_FUZZ_TARGET(transformable)
{
    Error error;
    const QVariant value = TransformableValue::decode(zmfuzz::bytes(data, size), &error);
    if (error && value.isValid())
        zmfuzz::fail("a refused value came back");
    if (!error && TransformableValue::encode(value).isEmpty())
        zmfuzz::fail("a value that was read can't be stored again");
    return 0;
}
