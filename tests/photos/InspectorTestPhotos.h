#pragma once
// The inspector tests' photos: three real files of the test data (a JPEG, a raw file with a
// picture in it and one without) placed one after another in latitude.

#include "model/Image.h"
#include "platform/store/ManagedObjectContext.h"

#include "TestSupport.h"

#include <QList>
#include <QString>

namespace zminspectortest {

inline Image *photo(ManagedObjectContext *context, const QString &file, double latitude)
{
    auto *image = context->insert<Image>();
    const QString path = zmtest::testDataPath(QStringLiteral("photos/") + file);
    image->setValue(QStringLiteral("name"), file);
    image->setMasterPath(path);
    image->setPreviewPath(path);
    image->setValue(QStringLiteral("latitude"), latitude);
    image->setValue(QStringLiteral("longitude"), 8.5);
    image->setValue(QStringLiteral("altitude"), 500.0);
    return image;
}

inline QList<Image *> threePhotos(ManagedObjectContext *context)
{
    QList<Image *> photos{photo(context, QStringLiteral("Canon.jpg"), 47.0), photo(context, QStringLiteral("Panasonic.rw2"), 47.5),
                          photo(context, QStringLiteral("CanonRaw.cr2"), 48.0)};
    context->processPendingChanges();
    return photos;
}

} // namespace zminspectortest
