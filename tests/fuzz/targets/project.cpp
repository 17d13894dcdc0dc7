// Project files: opened as the program opens them. A refused file must stay byte for byte as it
// was.
#include "../FuzzTarget.h"

#include "model/ZMDocument.h"

#include <QFile>

ZM_FUZZ_TARGET(project)
{
    const QByteArray input = zmfuzz::bytes(data, size);
    const QString path = zmfuzz::fileWith(input, QStringLiteral("input.zmproj"));
    bool opened = false;
    {
        ZMDocument document;
        Error error;
        opened = document.readFromURL(path, ZMDocument::TypeIdentifier, &error);
        if (!opened && error.message().isEmpty())
            zmfuzz::fail("a refused project gave no reason");
    }
    if (!opened) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != input)
            zmfuzz::fail("a refused project file was changed");
    }
    return 0;
}
