// The saved-places store as the program opens it: the input is the store file (an SQLite file is
// the current store, anything else an older store in XML, which is read into a new current one).
// The places are then arranged and searched as the places window and the inspector do, and the
// store opened again. An older store is only read: it must stay byte for byte as it was.
#include "../FuzzTarget.h"

#include "model/Place.h"
#include "model/PlaceItem.h"
#include "places/ZMPlacesManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ZM_FUZZ_TARGET(places)
{
    zmfuzz::initialize();
    const QByteArray input = zmfuzz::bytes(data, size);
    // A folder of its own for each input: the manager makes its store there.
    const QString folder = QFileInfo(zmfuzz::fileWith({}, QStringLiteral("places-marker"))).absolutePath() + QStringLiteral("/places");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const bool current = input.startsWith("SQLite format 3");
    const QString name = current ? ZMPlacesManager::storeFileName(ZMPlacesManager::StoreVersion, QStringLiteral("vkzmplaces"))
                                 : ZMPlacesManager::storeFileName(QStringLiteral("6.0"), QStringLiteral("storedata"));
    const QString path = folder + QLatin1Char('/') + name;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            zmfuzz::fail("the input file could not be written");
    }
    // Twice: the second manager opens the current store the first one made of an older one.
    for (int run = 0; run < 2; ++run) {
        ZMPlacesManager manager(folder);
        for (PlaceItem *item : manager.topLevelPlaceItems())
            item->objectID();
        manager.placesWithSearchString(QString(), false, 0);
        manager.placesWithSearchString(QStringLiteral("a e"), true, true, 10);
        manager.placesWithPrefix(QStringLiteral("b"), QStringLiteral("city"), true, 10);
    }
    if (!current) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != input)
            zmfuzz::fail("an older places store was changed");
    }
    return 0;
}
