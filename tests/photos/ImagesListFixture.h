#pragma once
// The photo list's test fixture on a project window of type `Window` (made from the project
// document; it answers the window's three lists): the kept table layout cleared before and after
// each case, the units fixed, and twelve photos to list.

#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesViewController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/model/ModelFixture.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace zmimageslisttest {

// A time on the 1st of May 2024 (UTC).
inline QDateTime at(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute, second), Qt::UTC);
}

template <class Window>
class ImagesListFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::standard()->removeObjectForKey(ZMImagesViewController::TableAutosaveName);
        open(document, controller);
        images = paneOf(*controller);
        ASSERT_TRUE(images);
    }
    void TearDown() override { UserDefaults::standard()->removeObjectForKey(ZMImagesViewController::TableAutosaveName); }

    static void open(ZMDocument &doc, std::unique_ptr<Window> &windowController)
    {
        Error error;
        ASSERT_TRUE(doc.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        windowController = std::make_unique<Window>(&doc);
        for (ArrayController *list : {windowController->imagesArrayController(), windowController->tracksArrayController(),
                                      windowController->wayPointsArrayController()})
            if (!list->managedObjectContext())
                list->setManagedObjectContext(doc.managedObjectContext());
    }

    // The photo list pane of `window`.
    virtual ZMImagesViewController *paneOf(Window &window) const = 0;

    ManagedObjectContext *context() const { return document.managedObjectContext(); }
    ArrayController *list() const { return controller->imagesArrayController(); }

    Image *photo(const QString &name, const QDateTime &time, std::optional<std::pair<double, double>> position = {})
    {
        auto *image = context()->template insert<Image>();
        image->setValue(QStringLiteral("name"), name);
        image->setValue(QStringLiteral("timestamp"), time);
        if (position) {
            image->setValue(QStringLiteral("latitude"), position->first);
            image->setValue(QStringLiteral("longitude"), position->second);
        }
        return image;
    }

    // Twelve photos: c, a, b in one second; every third without a position; "g" flagged.
    QList<Image *> twelvePhotos()
    {
        QList<Image *> list;
        const QStringList twelve{"c", "a", "b", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
        for (int i = 0; i < twelve.size(); ++i) {
            const QDateTime time = i < 3 ? at(9, 0) : at(10, i);
            list << photo(twelve.at(i) + QStringLiteral(".jpg"), time,
                          i % 3 == 2 ? std::nullopt : std::optional<std::pair<double, double>>({47.0 + i, 8.0 + i}));
        }
        for (Image *image : list)
            image->setCoordinatesNeedExportValue(image->name() == QLatin1String("g.jpg"));
        context()->processPendingChanges();
        return list;
    }

    QString cell(int row, const QString &identifier, int role = Qt::DisplayRole)
    {
        return images->tableModel()->data(images->tableModel()->index(row, images->columnForIdentifier(identifier)), role).toString();
    }

    DefaultsScope units{{{"coordinateUnit", 0}, {"distanceUnit", 0}, {"imagesViewMode", 1}}};
    ZMDocument document;
    std::unique_ptr<Window> controller;
    ZMImagesViewController *images = nullptr;
};

} // namespace zmimageslisttest
