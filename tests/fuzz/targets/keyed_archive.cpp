// Keyed archives (sort descriptors and value tables in settings and documents).
#include "../FuzzTarget.h"

#include "platform/KeyedArchive.h"

ZM_FUZZ_TARGET(keyed_archive)
{
    Error error;
    const QVariant value = KeyedArchive::unarchive(zmfuzz::bytes(data, size), &error);
    if (error && value.isValid())
        zmfuzz::fail("a refused archive gave a value");
    if (value.isValid())
        KeyedArchive::archive(value);
    return 0;
}
