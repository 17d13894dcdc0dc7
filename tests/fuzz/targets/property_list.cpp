// Property lists, binary and XML (settings, store metadata, track points, pasted coordinates).
#include "../FuzzTarget.h"

#include "platform/PropertyList.h"

ZM_FUZZ_TARGET(property_list)
{
    Error error;
    const QVariant value = PropertyList::read(zmfuzz::bytes(data, size), &error);
    if (bool(error) == value.isValid())
        zmfuzz::fail("a read gave both a value and an error, or neither");
    if (value.isValid()) {
        // What was read can be written again, unless a date lies outside what the format keeps.
        Error writeError;
        const QByteArray binary = PropertyList::write(value, PropertyListFormat::Binary, &writeError);
        if (!writeError && PropertyList::read(binary, &error).isValid() == false)
            zmfuzz::fail("a written binary property list did not read back");
        PropertyList::write(value, PropertyListFormat::XML);
    }
    return 0;
}
