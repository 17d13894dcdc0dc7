// The photo and track-log lists size their columns to what they show. Before, the columns were
// fitted once, when the first rows appeared: an import adds the rows before it reads their dates
// and positions, so "Date & Time" and the degrees-minutes-seconds columns of the photo list were
// cut off ("16 Jan 2023 18:0…"), the time-zone badge covered the end of the date, and in the
// track-log list Name, Begin and End were cut off while Duration took the width.
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMImagesViewController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/model/ModelFixture.h"
#include "tracks/ZMTracksViewController.h"
#include "ui/ZMBadgedTextFieldCell.h"
#include "ui/ZMTableView.h"

#include "TestSupport.h"

#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

struct Project
{
    Project()
    {
        Error error;
        EXPECT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<ZMMainWindowController>(&document);
        for (ArrayController *list : {controller->imagesArrayController(), controller->tracksArrayController(),
                                      controller->wayPointsArrayController()})
            if (!list->managedObjectContext())
                list->setManagedObjectContext(document.managedObjectContext());
        master = controller->mainViewController()->masterViewController();
    }
    ManagedObjectContext *context() const { return document.managedObjectContext(); }
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    ZMMasterViewController *master = nullptr;
};

// Whether every shown column of `pane` is as wide as its widest cell (and, where a cell has a
// badge, its text and the badge); the first column cut off, else an empty text.
QString firstCutOffColumn(ZMMasterViewContentController *pane)
{
    ZMTableView *table = pane->tableView();
    QHeaderView *header = table->horizontalHeader();
    const QAbstractItemModel *model = table->model();
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        const int width = header->sectionSize(column);
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, column);
            const QString text = index.data().toString();
            int needed = table->fontMetrics().horizontalAdvance(text);
            if (!index.data(ZMBadgedTextFieldCell::BadgeImageRole).value<QPixmap>().isNull())
                needed += ZMBadgedTextFieldCell::BadgeRoom;
            if (!text.isEmpty() && width < needed)
                return QStringLiteral("%1 (\"%2\": %3 < %4)").arg(model->headerData(column, Qt::Horizontal).toString(), text).arg(width).arg(needed);
        }
    }
    return {};
}

} // namespace

TEST(ListColumnsTest, ColumnsWidenForValuesReadAfterTheRowsAppeared)
{
    DefaultsScope scope{{{ZMImagesViewController::TableAutosaveName, QVariant()},
                         {ZMTracksViewController::TableAutosaveName, QVariant()},
                         {"coordinateUnit", 2}, // degrees, minutes and seconds
                         {"imagesViewMode", 1}}};
    Project project;
    const struct
    {
        const char *name;
        ZMMasterViewContentController *pane;
        std::function<ManagedObject *(int)> add;  // a row as an import adds it
        std::function<void(ManagedObject *)> read; // what the import reads into it later
    } cases[] = {
        {"photos", project.master->imagesViewController(),
         [&](int i) {
             auto *image = project.context()->insert<Image>();
             image->setValue(QStringLiteral("name"), QStringLiteral("P%1.jpg").arg(i));
             return image;
         },
         [](ManagedObject *object) {
             auto *image = static_cast<Image *>(object);
             image->setDateTimeString(QStringLiteral("2023:01:16 18:04:05"));
             image->setValue(QStringLiteral("timestamp"), QDateTime(QDate(2023, 1, 16), QTime(18, 4, 5), Qt::UTC));
             image->setValue(QStringLiteral("latitude"), -33.856784);
             image->setValue(QStringLiteral("longitude"), 151.215297);
         }},
        {"track logs", project.master->tracksViewController(),
         [&](int i) {
             auto *log = project.context()->insert<TrackLog>();
             log->setValue(QStringLiteral("name"), QStringLiteral("T%1").arg(i));
             return log;
         },
         [](ManagedObject *object) {
             auto *log = static_cast<TrackLog *>(object);
             log->setValue(QStringLiteral("name"), QStringLiteral("Grindelwald to Kleine Scheidegg, morning"));
             log->setBeginDate(QDateTime(QDate(2023, 1, 16), QTime(8, 4, 5), Qt::UTC));
             log->setEndDate(QDateTime(QDate(2023, 1, 16), QTime(18, 4, 5), Qt::UTC));
         }},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(c.pane) << c.name;
        QList<ManagedObject *> rows;
        for (int i = 0; i < 3; ++i)
            rows << c.add(i);
        project.context()->processPendingChanges();
        ASSERT_TRUE(zmtest::waitFor([&] { return c.pane->tableView()->model()->rowCount() == 3; })) << c.name;
        for (ManagedObject *row : rows)
            c.read(row);
        project.context()->processPendingChanges();
        EXPECT_TRUE(zmtest::waitFor([&] { return firstCutOffColumn(c.pane).isEmpty(); }, 2000))
            << c.name << ": " << qPrintable(firstCutOffColumn(c.pane));
    }
}

TEST(ListColumnsTest, ColumnsFitTheirCellsAtFirstShowAndAfterAUnitChange)
{
    // Before, a project whose photos carry their own time zone opened with "Date & Time" cut off
    // by the badge (the widths were fitted before the badge's cell was in place), and switching
    // to degrees, minutes and seconds left the coordinate columns cut off.
    DefaultsScope scope{{{ZMImagesViewController::TableAutosaveName, QVariant()}, {"coordinateUnit", 0}, {"imagesViewMode", 1}}};
    ZMDocument document;
    Error error;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    for (int i = 0; i < 3; ++i) {
        auto *image = document.managedObjectContext()->insert<Image>();
        image->setValue(QStringLiteral("name"), QStringLiteral("P%1.jpg").arg(i));
        image->setDateTimeString(QStringLiteral("2023:01:16 18:04:05"));
        image->setValue(QStringLiteral("timestamp"), QDateTime(QDate(2023, 1, 16), QTime(18, 4, 5), Qt::UTC));
        image->setValue(QStringLiteral("latitude"), -33.856784);
        image->setValue(QStringLiteral("longitude"), 151.215297);
    }
    document.managedObjectContext()->processPendingChanges();
    ZMMainWindowController controller(&document);
    if (!controller.imagesArrayController()->managedObjectContext())
        controller.imagesArrayController()->setManagedObjectContext(document.managedObjectContext());
    ZMImagesViewController *pane = controller.mainViewController()->masterViewController()->imagesViewController();
    controller.showWindow();
    ASSERT_TRUE(zmtest::waitFor([&] { return pane->tableView()->model()->rowCount() == 3; }));
    zmtest::settle();
    EXPECT_TRUE(firstCutOffColumn(pane).isEmpty()) << qPrintable(firstCutOffColumn(pane));

    UserDefaults::standard()->setValue(QStringLiteral("coordinateUnit"), 2);
    zmtest::settle();
    EXPECT_TRUE(firstCutOffColumn(pane).isEmpty()) << qPrintable(firstCutOffColumn(pane));
}

TEST(ListColumnsTest, TheRenameFieldHidesTheNameItReplaces)
{
    // Before, the rename field was see-through: the old name showed through the new one.
    DefaultsScope scope{{{ZMImagesViewController::TableAutosaveName, QVariant()}, {"imagesViewMode", 1}}};
    Project project;
    ZMImagesViewController *images = project.master->imagesViewController();
    auto *image = project.context()->insert<Image>();
    image->setValue(QStringLiteral("name"), QStringLiteral("WWWWWWWWWWWWWWWW.jpg"));
    project.context()->processPendingChanges();
    ZMTableView *table = images->tableView();
    ASSERT_TRUE(zmtest::waitFor([&] { return table->model()->rowCount() == 1; }));
    QWidget *window = table->window();
    window->resize(1200, 700);
    window->show();
    ASSERT_TRUE(zmtest::waitFor([&] { return table->isVisible(); }));
    const QModelIndex index = table->model()->index(0, images->columnForIdentifier(QStringLiteral("name")));
    table->edit(index);
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    editor->clear();
    // The field covers the name from where it is drawn (right of the flag).
    const QRect title = ZMImagesTableViewNameTextFieldCell::titleRectForBounds(table->visualRect(index));
    EXPECT_LE(editor->geometry().left(), title.left() + 1);
    EXPECT_GE(editor->geometry().right(), title.right() - 1);
    const QImage picture = table->viewport()->grab().toImage();
    const QRect area = title.adjusted(10, 3, -4, -3); // past the text cursor
    const QColor base = editor->palette().color(QPalette::Base);
    int textPixels = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (std::abs(pixel.lightness() - base.lightness()) > 60)
                ++textPixels;
        }
    EXPECT_LT(textPixels, 5) << "the old name shows through the empty rename field";
    window->hide();
}
