// The photo list in the application's project window: the header line of the master pane, drops
// that run the window's imports and switch its lists, the import of the photo library's selection
// through the application's wiring, and drags that take the window's drag images. Its other cases
// run on a stand-in window (tests/photos).
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "imaging/ZMExifToolPool.h"
#include "library/PhotosApplication.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "model/ZMPasteboard.h"
#include "photos/ZMImagesArrayController.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMLiftAndStampWindowController.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ObjectSorting.h"
#include "platform/store/UndoManager.h"
#include "tests/model/ModelFixture.h"
#include "tests/photos/ImagesListFixture.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMBadgedTextFieldCell.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZoomSlider.h"

#include "RecordingAutomationPeer.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QHeaderView>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zmsheettest;

namespace {

using zmimageslisttest::at;

class ImagesListTest : public zmimageslisttest::ImagesListFixture<ZMMainWindowController>
{
protected:
    ZMImagesViewController *paneOf(ZMMainWindowController &window) const override
    {
        return window.mainViewController()->masterViewController()->imagesViewController();
    }
};

} // namespace

namespace {

class FakeImportPage : public ZMSheetViewController, public ZMImageImportSheet
{
public:
    QStringList paths;
    QVariantList objects;
    void setFileAndFolderPaths(const QStringList &p) override { paths = p; }
    void setMediaBrowserObjects(const QVariantList &o) override { objects = o; }
    void setPhotosPasteboardObjects(const QVariantList &o) override { objects = o; }
    void setPhotosMediaItems(const QVariantList &items) override { mediaItems = items; }
    QVariantList mediaItems;
    bool foundTrackLogFiles() const override { return false; }
    QSize sizeHint() const override { return {300, 200}; }
};

// The photo import maker: fake pages, each noted in `pages`.
void installFakeImportPages(QList<QPointer<FakeImportPage>> &pages)
{
    ZMImportSheetFactory::setImageImportSheetMaker([&pages] {
        auto *page = new FakeImportPage;
        pages << page;
        return page;
    });
}

QByteArray photosItem(int sourceType, int mediaType)
{
    return PropertyList::write(QVariantMap{{QStringLiteral("sourceType"), sourceType}, {QStringLiteral("mediaType"), mediaType}},
                               PropertyListFormat::XML);
}

} // namespace

TEST_F(ImagesListTest, HeaderNamesAndFlags)
{
    const QList<Image *> photos = twelvePhotos();
    QLabel *header = controller->mainViewController()->masterViewController()->headerLabel();
    list()->setSelectedObjects({photos.at(0)});
    EXPECT_EQ(header->text(), QStringLiteral("12 photos"));
    list()->setSelectedObjects({photos.at(0), photos.at(1), photos.at(2)});
    EXPECT_EQ(header->text(), QStringLiteral("3 photos selected"));

    // Red names without a position, the flag as check state, the badge of the time zone.
    for (Image *image : photos) {
        const int row = int(list()->indexOf(image));
        const QVariant color = images->tableModel()->data(images->tableModel()->index(row, 0), Qt::ForegroundRole);
        EXPECT_EQ(color.isValid(), !image->isGeocoded()) << image->name().toStdString();
        const QVariant flag = images->tableModel()->data(images->tableModel()->index(row, 0), Qt::CheckStateRole);
        EXPECT_EQ(flag.toInt() == Qt::Checked, image->name() == QLatin1String("g.jpg"));
    }
    photos.at(0)->setValue(QStringLiteral("dateTime"), at(8, 0));
    const QModelIndex time = images->tableModel()->index(int(list()->indexOf(photos.at(0))), images->columnForIdentifier("timestamp"));
    EXPECT_FALSE(time.data(ZMBadgedTextFieldCell::BadgeImageRole).value<QPixmap>().isNull());

    controller->window()->resize(900, 500);
    controller->showWindow();
    settle();
    saveScreenshot(controller->window(), QStringLiteral("photo-list-table"));
}

TEST_F(ImagesListTest, DropsFollowTheRulesInOrder)
{
    QList<QPointer<FakeImportPage>> pages;
    installFakeImportPages(pages);
    controller->showWindow();
    QWidget *viewport = images->imagesTableView()->viewport();
    const QPoint point(20, 20);
    auto hover = [&](QMimeData *data, QObject *) {
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        return enter.isAccepted();
    };
    auto drop = [&](QMimeData *data) {
        QDropEvent event(point, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        return event.isAccepted();
    };
    auto endSheet = [&] {
        ASSERT_FALSE(pages.isEmpty());
        ASSERT_TRUE(pages.last());
        pages.last()->dismissSheetWithReturnCode(ZMSheetController::OK);
        settle(20);
    };

    QTemporaryDir dir;
    // A folder is taken and its path passed on unchanged.
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(dir.path())});
    EXPECT_TRUE(hover(&folder, nullptr));
    EXPECT_TRUE(drop(&folder));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages.last()->paths, QStringList{dir.path()});
    endSheet();

    // A promised file is refused even beside file URLs.
    QMimeData promised;
    promised.setUrls({QUrl::fromLocalFile(dir.path())});
    promised.setData(ZMImagesViewController::PromisedFileType, QByteArray("x"));
    EXPECT_FALSE(hover(&promised, nullptr));

    // Photos items: audio refused, a video taken; an unreadable item is skipped.
    QMimeData audio;
    audio.setData(ZMImagesViewController::PhotosAssetType, photosItem(1, 3));
    EXPECT_FALSE(hover(&audio, nullptr));
    QMimeData video;
    video.setData(ZMImagesViewController::PhotosAssetType, photosItem(1, 2));
    EXPECT_TRUE(hover(&video, nullptr));
    EXPECT_TRUE(drop(&video));
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages.last()->objects.size(), 1);
    endSheet();
    QMimeData broken;
    broken.setData(ZMImagesViewController::PhotosAssetType, QByteArray("not a property list"));
    EXPECT_FALSE(hover(&broken, nullptr));
    EXPECT_TRUE(ZMImagesViewController::photosPasteboardObjects(&broken).isEmpty());

    // Track logs switch the master pane to the track-log list.
    const QString gpx = dir.filePath(QStringLiteral("day.gpx"));
    zmtest::writeFileBytes(gpx, "<gpx/>");
    QMimeData logs;
    logs.setUrls({QUrl::fromLocalFile(gpx)});
    ZMMasterViewController *master = controller->mainViewController()->masterViewController();
    master->selectTabAtIndex(0);
    EXPECT_TRUE(hover(&logs, nullptr));
    EXPECT_EQ(master->selectedTabIndex(), 1);
    master->selectTabAtIndex(0);

    // A drag from the list itself is refused.
    EXPECT_FALSE(images->validateImagesDrop(&folder, images->imagesTableView(), {images->imagesTableView()}));
    ZMImportSheetFactory::setImageImportSheetMaker({});
    EXPECT_FALSE(hover(&folder, nullptr));
}

// Importing the Photos application's selection: through the photo library's proxy and a peer.
TEST_F(ImagesListTest, ImportOfThePhotosApplicationSelection)
{
    QList<QPointer<FakeImportPage>> pages;
    installFakeImportPages(pages);
    ZMFeatureWiring::installPhotosSelectionReader();
    controller->showWindow();

    // The alert is modal: answered as a user would, with its one button.
    QStringList alerts;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            alerts << (box->icon() == QMessageBox::Critical ? QStringLiteral("critical|") : QStringLiteral("warning|"))
                          + box->text() + QLatin1Char('|') + box->informativeText();
            EXPECT_EQ(box->buttons().size(), 1);
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();

    const auto key = [](const char *code) { return std::make_pair(QString(), QString::fromLatin1(code)); };
    struct Case
    {
        const char *name;
        bool permitted;
        std::optional<QVariantList> selection; // none: the peer cannot get it
        QString applicationName;               // what the proxy's name answers (empty: nothing)
        QString alert;
        QVariantList items;                    // given to the import sheet
    };
    const QList<Case> cases = {
        {"no permission", false, QVariantList{QStringLiteral("IPmi id A")}, QString(), QString(), {}},
        {"empty selection", true, QVariantList{}, QStringLiteral("Fotos"),
         QStringLiteral("warning|Could not get selection from Fotos application|Please open the Fotos application and select "
                        "items from your local library"),
         {}},
        {"no selection", true, std::nullopt, QString(),
         QStringLiteral("critical|Could not get selection from Photos application|An error occurred while talking to the "
                        "Photos application (code: -1728)"),
         {}},
        {"two items", true, QVariantList{QStringLiteral("IPmi id A"), QStringLiteral("IPmi id B")}, QString(), QString(),
         {QStringLiteral("IPmi id A"), QStringLiteral("IPmi id B")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AutomationPeerScope automation;
        automation.peer->permitted = c.permitted;
        if (c.selection)
            automation.peer->properties.insert(key("selc"), *c.selection);
        if (!c.applicationName.isEmpty())
            automation.peer->properties.insert(key("pnam"), c.applicationName);
        alerts.clear();
        const qsizetype before = pages.size();
        images->photosAppSelectionImportAction(nullptr);
        EXPECT_EQ(alerts, c.alert.isEmpty() ? QStringList() : QStringList{c.alert});
        if (!c.permitted) {
            EXPECT_TRUE(automation.peer->events().isEmpty());
        }
        if (c.items.isEmpty()) {
            EXPECT_EQ(pages.size(), before);
            continue;
        }
        ASSERT_EQ(pages.size(), before + 1);
        ASSERT_TRUE(pages.last());
        EXPECT_EQ(pages.last()->mediaItems, c.items);
        EXPECT_TRUE(pages.last()->window()->isVisible());
        pages.last()->dismissSheetWithReturnCode(ZMSheetController::OK);
        settle(20);
    }
    ZMImagesViewController::setPhotosSelectionReader({});
    ZMImportSheetFactory::setImageImportSheetMaker({});
}

TEST_F(ImagesListTest, DragsTakeTheWindowsDragImagesPreparedForTheRowsShown)
{
    QTemporaryDir dir;
    const QString shown = dir.filePath(QStringLiteral("shown.jpg"));
    const QString other = dir.filePath(QStringLiteral("other.jpg"));
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(shown) && picture.save(other));
    Image *first = photo(QStringLiteral("shown.jpg"), at(9, 0));
    first->setMasterPath(shown);
    context()->processPendingChanges();
    images->selectTabAtIndex(ZMImagesViewController::TableTab);
    OperationQueue *queue = ZMMainWindowController::dragImageGenerationQueue();

    // Painting the row asks the window for the photo's drag image ahead of any drag.
    images->imagesTableView()->resize(600, 300);
    images->imagesTableView()->grab();
    queue->waitUntilAllOperationsAreFinished();
    const QImage cached = controller->_dragImageForImage(first, ZMMainWindowController::DragImageSize, false);
    ASSERT_FALSE(cached.isNull());

    // A drag takes the cached rendering: the file is no longer needed.
    ASSERT_TRUE(QFile::remove(shown));
    QPixmap pixmap = images->imagesDragPixmap({first});
    EXPECT_EQ(pixmap.size(), cached.size());

    // A photo never shown still gets its picture at once (and one rendering is queued for later).
    Image *second = photo(QStringLiteral("other.jpg"), at(9, 5));
    second->setMasterPath(other);
    queue->setSuspended(true);
    pixmap = images->imagesDragPixmap({second});
    EXPECT_EQ(controller->pendingDragImageCount(), 1);
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(pixmap.size(), QSize(192, 144));

    // Without any picture the photo's name stands on a card; two photos are a pile with a count.
    Image *missing = photo(QStringLiteral("gone.jpg"), at(9, 9));
    missing->setMasterPath(dir.filePath(QStringLiteral("gone.jpg")));
    const QPixmap card = images->imagesDragPixmap({missing});
    EXPECT_LT(card.height(), 60);
    const QPixmap pile = images->imagesDragPixmap({second, missing});
    EXPECT_GT(pile.width(), card.width());
}

TEST_F(ImagesListTest, RowsShownPrepareTheirDragImagesWithoutExifTool)
{
    // A stand-in ExifTool that only notes each start: preparing drag images must not start it.
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("exiftool.log"));
    const QString tool = dir.filePath(QStringLiteral("exiftool"));
    {
        QFile file(tool);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho \"$@\" >> '" + log.toUtf8() + "'\nexit 1\n");
    }
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct PoolReset
    {
        ~PoolReset() { ZMExifToolPool::shared().shutdown(); }
    } poolReset; // after the setting is restored: the next command looks the tool up again
    DefaultsScope exifTool{{{"exiftoolPath", tool}}};
    ZMExifToolPool::shared().shutdown();

    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    // A raw file the image reader cannot decode (its main image is in a camera's own compression)
    // with a 160x120 JPEG thumbnail in its second IFD.
    const QString raw = dir.filePath(QStringLiteral("made.nef"));
    {
        QByteArray thumbnail;
        QBuffer buffer(&thumbnail);
        buffer.open(QIODevice::WriteOnly);
        QImage small(160, 120, QImage::Format_RGB32);
        small.fill(Qt::darkYellow);
        ASSERT_TRUE(small.save(&buffer, "JPEG"));
        QByteArray tiff("II*\0", 4);
        const auto add = [&tiff](quint32 value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                tiff.append(char(value >> (8 * i) & 0xff));
        };
        add(8, 4);                                             // IFD0 at 8
        add(1, 2);                                             // one entry:
        add(0x0103, 2), add(3, 2), add(1, 4), add(34713, 4);   // Compression: Nikon's
        add(26, 4);                                            // IFD1 at 26
        add(2, 2);                                             // two entries:
        add(0x0201, 2), add(4, 2), add(1, 4), add(56, 4);      // the thumbnail at 56
        add(0x0202, 2), add(4, 2), add(1, 4), add(quint32(thumbnail.size()), 4);
        add(0, 4);
        ASSERT_EQ(tiff.size(), 56);
        ASSERT_TRUE(zmtest::writeFileBytes(raw, tiff + thumbnail));
    }
    struct Case
    {
        QString file;
        QString path;
        enum { Picture, Icon, PictureOrIcon, Nothing } expected;
        QSize size = {};
    };
    const QList<Case> cases{
        {"Canon.jpg", zmtest::testDataPath("photos/Canon.jpg"), Case::Picture},
        {"Nikon.jpg", zmtest::testDataPath("photos/Nikon.jpg"), Case::Picture},
        {"made.nef", raw, Case::Picture, QSize(160, 120)},
        // Camera raw files: the EXIF thumbnail when the file keeps one where it can be read
        // without ExifTool, else the file icon.
        {"CanonRaw.cr2", zmtest::testDataPath("photos/CanonRaw.cr2"), Case::PictureOrIcon},
        {"Panasonic.rw2", zmtest::testDataPath("photos/Panasonic.rw2"), Case::PictureOrIcon},
        {"broken.jpg", broken, Case::Icon},
        {"gone.jpg", dir.filePath(QStringLiteral("gone.jpg")), Case::Nothing},
    };
    QList<Image *> photos;
    for (int i = 0; i < cases.size(); ++i) {
        Image *image = photo(cases.at(i).file, at(9, i));
        image->setMasterPath(cases.at(i).path);
        photos << image;
    }
    context()->processPendingChanges();
    images->selectTabAtIndex(ZMImagesViewController::TableTab);
    images->imagesTableView()->resize(600, 400);
    images->imagesTableView()->grab();
    ZMMainWindowController::dragImageGenerationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(controller->pendingDragImageCount(), 0);

    const QImage icon = ZMMainWindowController::dragImagePlaceholder();
    ASSERT_FALSE(icon.isNull());
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        // Prepared: the cache answers without rendering (nothing is pending afterwards). The queue
        // waits while the count is read: a free worker could otherwise render a new request first.
        ZMMainWindowController::dragImageGenerationQueue()->setSuspended(true);
        const QImage prepared = controller->_dragImageForImage(photos.at(i), ZMMainWindowController::DragImageSize, false);
        EXPECT_EQ(controller->pendingDragImageCount(), c.expected == Case::Nothing ? 1 : 0) << c.file.toStdString();
        ZMMainWindowController::dragImageGenerationQueue()->setSuspended(false);
        switch (c.expected) {
        case Case::Picture:
            EXPECT_FALSE(prepared.isNull()) << c.file.toStdString();
            EXPECT_NE(prepared, icon) << c.file.toStdString();
            EXPECT_LE(std::max(prepared.width(), prepared.height()), ZMMainWindowController::DragImageSize) << c.file.toStdString();
            if (!c.size.isEmpty()) {
                EXPECT_EQ(prepared.size(), c.size) << c.file.toStdString();
            }
            break;
        case Case::PictureOrIcon:
            EXPECT_FALSE(prepared.isNull()) << c.file.toStdString();
            EXPECT_LE(std::max(prepared.width(), prepared.height()), ZMMainWindowController::DragImageSize) << c.file.toStdString();
            break;
        case Case::Icon: EXPECT_EQ(prepared, icon) << c.file.toStdString(); break;
        case Case::Nothing: EXPECT_TRUE(prepared.isNull()) << c.file.toStdString(); break;
        }
        ZMMainWindowController::dragImageGenerationQueue()->waitUntilAllOperationsAreFinished();
    }
    // A drag (the list's, and the inspector's forced one) renders without ExifTool too.
    EXPECT_FALSE(images->imagesDragPixmap(photos).isNull());
    EXPECT_FALSE(controller->dragImageForImage(photos.at(3), true).isNull());
    EXPECT_FALSE(QFile::exists(log)) << "ExifTool was started";
}

TEST_F(ImagesListTest, ScrollingALongListKeepsTheDragImageBacklogBounded)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("small.jpg"));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(file));
    const int count = 400;
    for (int i = 0; i < count; ++i)
        photo(QStringLiteral("p%1.jpg").arg(i, 4, 10, QLatin1Char('0')), at(9, 0).addSecs(i))->setMasterPath(file);
    context()->processPendingChanges();
    images->selectTabAtIndex(ZMImagesViewController::TableTab);
    ZMImagesTableView *table = images->imagesTableView();
    table->resize(600, 300);
    OperationQueue *queue = ZMMainWindowController::dragImageGenerationQueue();
    const int bound = ZMMainWindowController::maxWaitingDragImageCount();
    ASSERT_LT(bound, count / 2);

    // Page by page to the end while nothing renders: the requests of rows scrolled away are dropped.
    queue->setSuspended(true);
    QScrollBar *bar = table->verticalScrollBar();
    int most = 0;
    int pages = 0;
    for (int value = 0;; value += bar->pageStep()) {
        bar->setValue(value);
        table->grab();
        most = std::max(most, controller->pendingDragImageCount());
        ++pages;
        if (bar->value() >= bar->maximum())
            break;
        ASSERT_LT(pages, count) << "the list does not scroll";
    }
    EXPECT_EQ(most, bound);
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->operationCount(), 0);
    EXPECT_EQ(controller->pendingDragImageCount(), 0);

    // The rows shown last are ready; the first ones were dropped unrendered (asking again queues them).
    auto *last = dynamic_cast<Image *>(list()->objectAt(count - 1));
    auto *first = dynamic_cast<Image *>(list()->objectAt(0));
    ASSERT_TRUE(last && first);
    EXPECT_FALSE(controller->_dragImageForImage(last, ZMMainWindowController::DragImageSize, false).isNull());
    // The queue waits while the new request is counted: a free worker could otherwise render it first.
    queue->setSuspended(true);
    EXPECT_TRUE(controller->_dragImageForImage(first, ZMMainWindowController::DragImageSize, false).isNull());
    EXPECT_EQ(controller->pendingDragImageCount(), 1);
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(controller->_dragImageForImage(first, ZMMainWindowController::DragImageSize, false).isNull());
}
