#pragma once
// GPXFile: the behaviour class of the entity GPXFile (generated accessors in _GPXFile).

#include "model/_GPXFile.h"
#include "platform/store/PendingValue.h"

class GPXFile : public _GPXFile
{
public:
    // The stored copy while it is still being compressed: reading zipData or saving the project
    // waits for it.
    void setPendingZipData(const PendingValue &zipData) { writeAttribute(zipData_Index, QVariant::fromValue(zipData)); }
};
