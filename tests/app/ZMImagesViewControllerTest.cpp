// The photo list: its array controller (steady order, direction flips that keep ties), the table
// (keys, flag clicks, red names, badges), columns (menus, hiding, the kept layout), sorting from
// the menus, the grid/table tabs with their settings, and the header line, on a real project
// window.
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
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMBadgedTextFieldCell.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZoomSlider.h"
#include "util/Formatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMFormatterFactory.h"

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

QDateTime at(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute, second), Qt::UTC);
}

QStringList names(const ManagedObjectList &objects)
{
    QStringList list;
    for (ManagedObject *object : objects)
        list << object->value(QStringLiteral("name")).toString();
    return list;
}

class ImagesListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::standard()->removeObjectForKey(ZMImagesViewController::TableAutosaveName);
        open(document, controller);
        images = controller->mainViewController()->masterViewController()->imagesViewController();
        ASSERT_TRUE(images);
    }
    void TearDown() override { UserDefaults::standard()->removeObjectForKey(ZMImagesViewController::TableAutosaveName); }

    static void open(ZMDocument &doc, std::unique_ptr<ZMMainWindowController> &windowController)
    {
        Error error;
        ASSERT_TRUE(doc.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        windowController = std::make_unique<ZMMainWindowController>(&doc);
        for (ArrayController *list : {windowController->imagesArrayController(), windowController->tracksArrayController(),
                                      windowController->wayPointsArrayController()})
            if (!list->managedObjectContext())
                list->setManagedObjectContext(doc.managedObjectContext());
    }

    ManagedObjectContext *context() const { return document.managedObjectContext(); }
    ArrayController *list() const { return controller->imagesArrayController(); }

    Image *photo(const QString &name, const QDateTime &time, std::optional<std::pair<double, double>> position = {})
    {
        auto *image = context()->insert<Image>();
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
    std::unique_ptr<ZMMainWindowController> controller;
    ZMImagesViewController *images = nullptr;
};

} // namespace

TEST_F(ImagesListTest, NewContentKeepsTheOrderOfThePhotosThatStay)
{
    Image *a = photo(QStringLiteral("A"), at(9, 0));
    Image *b = photo(QStringLiteral("B"), at(9, 0));
    Image *c = photo(QStringLiteral("C"), at(9, 0));
    context()->processPendingChanges();
    list()->setSortDescriptors({{QStringLiteral("name"), false}});
    list()->setSortDescriptors({});
    ASSERT_EQ(names(list()->arrangedObjects()), (QStringList{"C", "B", "A"}));
    context()->deleteObject(c);
    Image *d = photo(QStringLiteral("D"), at(9, 0));
    context()->processPendingChanges();
    ASSERT_TRUE(list()->fetch());
    // B and A keep their order; D comes after them.
    EXPECT_EQ(list()->arrangedObjects(), (ManagedObjectList{b, a, d}));
    // An empty project empties the list.
    context()->deleteObject(a);
    context()->deleteObject(b);
    context()->deleteObject(d);
    context()->processPendingChanges();
    ASSERT_TRUE(list()->fetch());
    EXPECT_TRUE(list()->arrangedObjects().isEmpty());
}

TEST_F(ImagesListTest, FlippingTheTimeKeepsSameSecondPhotosInNameOrder)
{
    twelvePhotos();
    list()->setSortDescriptors({{QStringLiteral("timestamp"), true}, {QStringLiteral("name"), true}});
    const QStringList ascending = names(list()->arrangedObjects());
    EXPECT_EQ(ascending.mid(0, 3), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));

    list()->setSortDescriptors({{QStringLiteral("timestamp"), false}, {QStringLiteral("name"), true}});
    const QStringList descending = names(list()->arrangedObjects());
    EXPECT_EQ(descending.mid(9, 3), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(descending.first(), QStringLiteral("l.jpg"));
    // The same as sorting afresh.
    std::vector<ManagedObject *> sorted(list()->arrangedObjects().cbegin(), list()->arrangedObjects().cend());
    std::reverse(sorted.begin(), sorted.end());
    zmSortObjects(&sorted, list()->sortDescriptors());
    EXPECT_EQ(names(ManagedObjectList(sorted.cbegin(), sorted.cend())), descending);

    // Another key sorts.
    list()->setSortDescriptors({{QStringLiteral("name"), true}});
    EXPECT_EQ(names(list()->arrangedObjects()).first(), QStringLiteral("a.jpg"));
    EXPECT_EQ(names(list()->arrangedObjects()).last(), QStringLiteral("l.jpg"));
}

TEST_F(ImagesListTest, TimeOrdersGiveTheSameListAsTheGeneralSort)
{
    twelvePhotos();
    // Two photos without a time: they come before all others.
    for (const QString &name : {QStringLiteral("x.jpg"), QStringLiteral("m.jpg")})
        photo(name, at(9, 0))->setValue(QStringLiteral("timestamp"), QVariant());
    context()->processPendingChanges();
    const SortDescriptor timeUp{QStringLiteral("timestamp"), true};
    const SortDescriptor timeDown{QStringLiteral("timestamp"), false};
    const QList<SortDescriptors> orders{{timeUp}, {timeDown}, {timeDown, timeUp}, {timeUp, {QStringLiteral("name"), false}}};
    for (const SortDescriptors &order : orders) {
        list()->setSortDescriptors({});
        const ManagedObjectList before = list()->arrangedObjects();
        list()->setSortDescriptors(order);
        std::vector<ManagedObject *> expected(before.cbegin(), before.cend());
        zmSortObjects(&expected, order);
        EXPECT_EQ(names(list()->arrangedObjects()), names(ManagedObjectList(expected.cbegin(), expected.cend())))
            << order.size() << " keys, first ascending " << order.first().ascending;
    }
    list()->setSortDescriptors({timeUp});
    EXPECT_EQ(names(list()->arrangedObjects()).mid(0, 2), (QStringList{"x.jpg", "m.jpg"}));
}

// ---- Table -------------------------------------------------------------------------------------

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

TEST_F(ImagesListTest, AClickOnTheFlagTogglesItAsOneUndoStep)
{
    const QList<Image *> photos = twelvePhotos();
    controller->window()->resize(900, 500);
    controller->showWindow();
    settle();
    context()->undoManager()->removeAllActions();
    ZMImagesTableView *table = images->imagesTableView();
    Image *first = static_cast<Image *>(list()->objectAt(0));
    const bool flagged = first->coordinatesNeedExportValue();
    const QRect cellRect = table->visualRect(images->tableModel()->index(0, 0));
    const QRect button = ZMImagesTableViewNameTextFieldCell::buttonRectForBounds(cellRect);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    EXPECT_EQ(first->coordinatesNeedExportValue(), !flagged);
    EXPECT_FALSE(list()->selectedObjects().contains(first));
    context()->undoManager()->undo();
    EXPECT_EQ(first->coordinatesNeedExportValue(), flagged);

    // A click on the name selects the row and leaves the flag.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cellRect.right() - 5, cellRect.center().y()));
    EXPECT_EQ(first->coordinatesNeedExportValue(), flagged);
    EXPECT_EQ(list()->selectedObjects(), ManagedObjectList{first});
}

// ---- Columns ------------------------------------------------------------------------------------

TEST_F(ImagesListTest, ColumnMenusAndHiddenColumnsSurviveANewWindow)
{
    twelvePhotos();
    QMenu *menu = images->columnsMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Reset Columns"));
    QAction *nameItem = nullptr;
    QAction *headingItem = nullptr;
    for (QAction *item : menu->actions()) {
        if (item->data().toString() == QLatin1String("name"))
            nameItem = item;
        if (item->data().toString() == QLatin1String("heading"))
            headingItem = item;
    }
    ASSERT_TRUE(nameItem && headingItem);
    EXPECT_FALSE(images->validateMenuItem(nameItem));
    EXPECT_TRUE(nameItem->isChecked());
    EXPECT_TRUE(images->validateMenuItem(headingItem));
    EXPECT_FALSE(headingItem->isChecked());
    EXPECT_EQ(images->tableHeaderColumnsMenu()->actions().size(), menu->actions().size());

    headingItem->trigger();
    EXPECT_FALSE(images->isColumnHidden(QStringLiteral("heading")));
    images->setColumnHidden(QStringLiteral("altitude"), true);
    images->setColumnHidden(QStringLiteral("name"), true); // refused
    EXPECT_FALSE(images->isColumnHidden(QStringLiteral("name")));
    settle();

    ZMDocument second;
    std::unique_ptr<ZMMainWindowController> secondController;
    open(second, secondController);
    ZMImagesViewController *other = secondController->mainViewController()->masterViewController()->imagesViewController();
    EXPECT_FALSE(other->isColumnHidden(QStringLiteral("heading")));
    EXPECT_TRUE(other->isColumnHidden(QStringLiteral("altitude")));
    EXPECT_TRUE(other->isColumnHidden(QStringLiteral("-values")));

    // Reset Columns brings back the factory layout.
    other->resetImagesColumns(nullptr);
    EXPECT_TRUE(other->isColumnHidden(QStringLiteral("heading")));
    EXPECT_FALSE(other->isColumnHidden(QStringLiteral("altitude")));
}

TEST_F(ImagesListTest, AStoredLayoutThatDoesNotFitGivesTheFactoryLayout)
{
    for (const QVariant &stored : {QVariant(QByteArray("garbage")), QVariant(QStringLiteral("text")), QVariant(qint64(3))}) {
        UserDefaults::standard()->setValue(ZMImagesViewController::TableAutosaveName, stored);
        ZMDocument doc;
        std::unique_ptr<ZMMainWindowController> windowController;
        open(doc, windowController);
        ZMImagesViewController *pane = windowController->mainViewController()->masterViewController()->imagesViewController();
        EXPECT_FALSE(pane->isColumnHidden(QStringLiteral("altitude")));
        EXPECT_TRUE(pane->isColumnHidden(QStringLiteral("heading")));
    }
}

TEST_F(ImagesListTest, UnitChangesReformatAtOnce)
{
    const QList<Image *> photos = twelvePhotos();
    photos.at(0)->setValue(QStringLiteral("altitude"), 1000.0);
    photos.at(0)->setValue(QStringLiteral("waterDepth"), 10.0);
    const int row = int(list()->indexOf(photos.at(0)));
    const QString metres = cell(row, QStringLiteral("altitude"));
    const QString depth = cell(row, QStringLiteral("waterDepth"));
    {
        DefaultsScope feet{{{"distanceUnit", 1}}};
        EXPECT_NE(cell(row, QStringLiteral("altitude")), metres);
        EXPECT_NE(cell(row, QStringLiteral("waterDepth")), depth);
    }
    EXPECT_EQ(cell(row, QStringLiteral("altitude")), metres);
}

TEST_F(ImagesListTest, EditingACellWritesThroughTheFormatter)
{
    const QList<Image *> photos = twelvePhotos();
    const int row = int(list()->indexOf(photos.at(0)));
    QAbstractItemModel *model = images->tableModel();
    EXPECT_TRUE(model->setData(model->index(row, images->columnForIdentifier("altitude")), QStringLiteral("12 m")));
    EXPECT_DOUBLE_EQ(photos.at(0)->value(QStringLiteral("altitude")).toDouble(), 12.0);
    EXPECT_FALSE(model->setData(model->index(row, images->columnForIdentifier("latitude")), QStringLiteral("north")));
    EXPECT_TRUE(model->setData(model->index(row, images->columnForIdentifier("city")), QStringLiteral("Bern")));
    EXPECT_EQ(photos.at(0)->city(), QStringLiteral("Bern"));
}

// ---- Sorting -----------------------------------------------------------------------------------

TEST_F(ImagesListTest, SortMenuItems)
{
    twelvePhotos();
    list()->setSortDescriptors({{QStringLiteral("timestamp"), true}});
    QMenu *menu = images->sortByMenu();
    QStringList titles;
    for (QAction *item : menu->actions())
        if (!item->isSeparator())
            titles << item->text();
    ASSERT_GE(titles.size(), 4);
    EXPECT_EQ(titles.mid(0, 4), (QStringList{"Flagged", "Name", "Date & Time", "Time Zone"}));
    EXPECT_EQ(images->sortControl()->menu(), images->sortControlMenu());

    QAction *nameItem = menu->actions().at(1);
    nameItem->trigger();
    EXPECT_EQ(list()->sortDescriptors().first(), (SortDescriptor{QStringLiteral("name"), true}));
    images->validateMenuItem(nameItem);
    EXPECT_TRUE(nameItem->isChecked());
    nameItem->trigger();
    EXPECT_EQ(list()->sortDescriptors().first(), (SortDescriptor{QStringLiteral("name"), false}));
    EXPECT_EQ(names(list()->arrangedObjects()).first(), QStringLiteral("l.jpg"));
    images->validateMenuItem(nameItem);
    EXPECT_TRUE(nameItem->isChecked());
    menu->actions().at(0)->trigger();
    EXPECT_EQ(list()->sortDescriptors().first().key, QStringLiteral("coordinatesNeedExport"));
    EXPECT_EQ(names(list()->arrangedObjects()).last(), QStringLiteral("g.jpg"));
}

// ---- Tabs --------------------------------------------------------------------------------------

TEST_F(ImagesListTest, TabsFollowTheDefaultAndTheProject)
{
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::TableTab));
    EXPECT_TRUE(images->gridZoomSlider()->isHidden());
    images->viewSegment(0)->click();
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::GridTab));
    EXPECT_FALSE(images->gridZoomSlider()->isHidden());
    EXPECT_EQ(UserDefaults::standard()->integerForKey(QStringLiteral("imagesViewMode")), 0);
    EXPECT_EQ(MetaAttribute::attributeDataForKey(QStringLiteral("imagesViewMode"), context()),
              ZMImagesViewController::projectSettingForTabIndex(0));

    // The project's setting wins over the user default when the pane is shown again.
    UserDefaults::standard()->setValue(QStringLiteral("imagesViewMode"), qint64(7));
    images->viewWillAppear();
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::GridTab));
    // A setting of 3 bytes is ignored.
    MetaAttribute::setAttributeData(QByteArray(3, '\1'), QStringLiteral("imagesViewMode"), context());
    images->selectTabAtIndex(1);
    MetaAttribute::setAttributeData(QByteArray(3, '\1'), QStringLiteral("imagesViewMode"), context());
    images->viewWillAppear();
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::TableTab));
    images->selectTabAtIndex(5);
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::TableTab));
}

// ---- Lift and stamp -------------------------------------------------------------------------------

TEST(ZMLiftAndStampWindowControllerTest, ListsReadAsTheirElementsJoined)
{
    // Coordinates: latitude and longitude each in the coordinate unit; keywords as they stand.
    const qint64 unit = UserDefaults::standard()->integerForKey(QStringLiteral("coordinateUnit"));
    const QString coordinates = zm_latitudeFormatter(unit)->stringForObjectValue(46.5) + QStringLiteral(", ")
                                + zm_longitudeFormatter(unit)->stringForObjectValue(-8.25);
    struct Case
    {
        const char *attribute;
        QVariant value;
        QString shown;
    };
    const Case cases[] = {
        {"coordinates", QVariantList{46.5, -8.25}, coordinates},
        {"coordinates", QVariantList{46.5}, QString()},
        {"keywordStrings", QStringList{QStringLiteral("Alps"), QStringLiteral("Lake")}, QStringLiteral("Alps, Lake")},
        {"keywordStrings", QStringList{QStringLiteral("Alps")}, QStringLiteral("Alps")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMLiftAndStampWindowController::displayValue(QString::fromLatin1(c.attribute), c.value), c.shown)
            << c.attribute << " " << c.value.toStringList().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ImagesListTest, LiftAndStamp)
{
    ZMLiftAndStampWindowController *lift = ZMLiftAndStampWindowController::sharedLiftAndStampWindowController();
    lift->reset();
    const QList<Image *> photos = twelvePhotos();
    Image *source = photos.at(3);
    source->setValue(QStringLiteral("label"), QStringLiteral("Harbour"));
    source->setValue(QStringLiteral("altitude"), 0.0);
    source->setValue(QStringLiteral("city"), QString());
    source->setKeywordStrings({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    lift->liftMetadataFromImage(source);

    // First lift of the run: title and keywords listed but not ticked; altitude 0 lifted; the
    // empty city not listed.
    QHash<QString, ZMLiftAndStampWindowController::Record> records;
    for (const auto &record : lift->metadataRecords())
        records.insert(record.attribute, record);
    struct Case
    {
        const char *attribute;
        bool listed, active;
    };
    for (const Case &c : {Case{"coordinates", true, true}, Case{"altitude", true, true}, Case{"label", true, false},
                          Case{"keywordStrings", true, false}, Case{"city", false, false}}) {
        EXPECT_EQ(records.contains(c.attribute), c.listed) << c.attribute;
        EXPECT_EQ(records.value(c.attribute).active, c.active) << c.attribute;
    }
    EXPECT_EQ(records.value("keywordStrings").displayValue, QStringLiteral("a, b, c"));
    EXPECT_TRUE(lift->canStampMetadata());
    ASSERT_TRUE(lift->listView());
    EXPECT_EQ(lift->listView()->count(), lift->metadataRecords().size());
    saveScreenshot(lift->window(), QStringLiteral("lift-and-stamp-panel"));

    // Keywords ticked replace; a new position drops the waypoint link and flags the photo.
    lift->setRecordActive(QStringLiteral("keywordStrings"), true);
    Image *target = photos.at(4);
    auto *wayPoint = context()->insert<WayPoint>();
    wayPoint->setValue(QStringLiteral("name"), QStringLiteral("WP"));
    wayPoint->setValue(QStringLiteral("latitude"), 10.0);
    wayPoint->setValue(QStringLiteral("longitude"), 10.0);
    target->setWayPoint(wayPoint);
    target->setCoordinatesNeedExportValue(false);
    target->setKeywordStrings({QStringLiteral("x")});
    lift->stampMetadataOnImages({target});
    EXPECT_EQ(target->keywordStrings(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(target->coordinates(), source->coordinates());
    EXPECT_EQ(target->wayPoint(), nullptr);
    EXPECT_TRUE(target->coordinatesNeedExportValue());
    EXPECT_DOUBLE_EQ(target->value(QStringLiteral("altitude")).toDouble(), 0.0);

    // A photo without a position: no coordinates record, the choice kept for the next lift.
    lift->setRecordActive(QStringLiteral("coordinates"), false);
    lift->liftMetadataFromImage(photos.at(2));
    EXPECT_FALSE(lift->activeAttributeKeys().contains(QStringLiteral("coordinates")));
    lift->liftMetadataFromImage(source);
    for (const auto &record : lift->metadataRecords()) {
        if (record.attribute == QLatin1String("coordinates")) {
            EXPECT_FALSE(record.active);
        }
    }

    // Into another project.
    ZMDocument second;
    std::unique_ptr<ZMMainWindowController> secondController;
    open(second, secondController);
    auto *other = second.managedObjectContext()->insert<Image>();
    lift->stampMetadataOnImages({other});
    EXPECT_EQ(other->keywordStrings(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(other->label(), QString());

    // Nothing ticked: nothing to stamp.
    for (const auto &record : lift->metadataRecords())
        lift->setRecordActive(record.attribute, false);
    EXPECT_FALSE(lift->canStampMetadata());
    lift->reset();
}

// ---- Commands ------------------------------------------------------------------------------------------

TEST_F(ImagesListTest, FlagCommandsAndTheirTitles)
{
    const QList<Image *> photos = twelvePhotos();
    Image *flagged = photos.at(6);
    list()->setSelectedObjects({flagged, photos.at(0)});
    QAction toggle;
    toggle.setProperty("action", QByteArrayLiteral("toggleImageFlags"));
    EXPECT_TRUE(images->validateUserInterfaceItem(&toggle));
    const bool firstFlagged = static_cast<Image *>(list()->selectedObjects().first())->coordinatesNeedExportValue();
    EXPECT_EQ(toggle.text(), firstFlagged ? QStringLiteral("Clear Flags") : QStringLiteral("Flag Photos"));
    context()->undoManager()->removeAllActions();
    images->toggleImageFlags(&toggle);
    EXPECT_EQ(flagged->coordinatesNeedExportValue(), !firstFlagged);
    EXPECT_EQ(photos.at(0)->coordinatesNeedExportValue(), !firstFlagged);
    context()->undoManager()->undo();
    EXPECT_TRUE(flagged->coordinatesNeedExportValue());

    EXPECT_EQ(ZMImagesViewController::toggleFlagsTitle(1, false), QStringLiteral("Flag Photo"));
    EXPECT_EQ(ZMImagesViewController::toggleFlagsTitle(1, true), QStringLiteral("Clear Flag"));

    // Find nearby needs one photo with a position.
    QAction nearby;
    nearby.setProperty("action", QByteArrayLiteral("findNearbyCDFinderAction"));
    list()->setSelectedObjects({photos.at(2)});
    EXPECT_FALSE(images->validateUserInterfaceItem(&nearby));
    list()->setSelectedObjects({photos.at(0)});
    EXPECT_TRUE(images->validateUserInterfaceItem(&nearby));
    QList<QUrl> opened;
    ZMImagesViewController::setSchemeHandlerLookup([](const QString &) { return QStringLiteral("neofinder.desktop"); });
    ZMImagesViewController::setUrlOpener([&](const QUrl &url) { opened << url; return true; });
    images->findNearbyCDFinderAction(&nearby);
    ZMImagesViewController::setSchemeHandlerLookup(nullptr);
    ZMImagesViewController::setUrlOpener(nullptr);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), QStringLiteral("cdfinder"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^cdfinder://find/gps/&lat=47(\\.0*)?&long=8(\\.0*)?&distance=100$"))
                    .match(opened.first().toString())
                    .hasMatch())
        << opened.first().toString().toStdString();

    // Without their features the time-zone commands are off; the delete key removes at once.
    QAction ignore;
    ignore.setProperty("action", QByteArrayLiteral("ignoreTimezoneAction"));
    EXPECT_FALSE(images->validateUserInterfaceItem(&ignore));
    images->imagesTableView()->setFocus();
    QTest::keyClick(images->imagesTableView(), Qt::Key_Delete);
    context()->processPendingChanges();
    EXPECT_EQ(list()->count(), 11);
}

// ---- Drops ----------------------------------------------------------------------------------------------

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

TEST_F(ImagesListTest, DraggedPhotosCarryTheirIDsAndAPile)
{
    const QList<Image *> photos = twelvePhotos();
    list()->setSelectedObjects({photos.at(0), photos.at(1), photos.at(2)});
    const QList<Image *> selected = images->selectedImages();
    std::unique_ptr<QMimeData> data(images->dragMimeData(selected));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(Image::PasteboardType));
    EXPECT_EQ(zm_readObjectIDs(data.get(), Image::PasteboardType, context()).size(), 3);
    const QPixmap pile = images->dragPixmap(selected);
    EXPECT_FALSE(pile.isNull());
    EXPECT_GT(pile.width(), images->dragPixmap({selected.first()}).width());
    EXPECT_TRUE(images->imagesTableView()->draggedImages().isEmpty());
    EXPECT_EQ(images->dragMimeData({}), nullptr);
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

