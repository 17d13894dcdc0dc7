// The list table: the empty overlay, the delete keys, context-menu selection and the date-format
// hint for a refused edit.
#include "TypedDateTimeCases.h"
#include "TypedTimesAtClockChanges.h"
#include "ui/ZMTableView.h"
#include "util/VKTimeZone.h"
#include "util/ZMDateFormatter.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A pane that takes the remove action.
class RemovingPane : public QWidget
{
    Q_OBJECT
public:
    QList<QObject *> senders;
public slots:
    void remove(QObject *sender) { senders.append(sender); }
};

struct TableFixture
{
    RemovingPane pane;
    ZMTableView *table = new ZMTableView(&pane);
    QStandardItemModel model{0, 2};

    explicit TableFixture(int rows)
    {
        auto *layout = new QVBoxLayout(&pane);
        layout->addWidget(table);
        for (int row = 0; row < rows; ++row)
            model.appendRow({new QStandardItem(QStringLiteral("photo %1").arg(row)), new QStandardItem(QStringLiteral("date"))});
        table->setModel(&model);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        pane.resize(400, 300);
        pane.show();
        pane.activateWindow();
        QApplication::processEvents();
    }

    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &index : table->selectionModel()->selectedRows())
            rows.append(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    void rightClick(int row)
    {
        const QRect cell = table->visualRect(model.index(row, 0));
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), table->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(table->viewport(), &event);
    }

    // The open editor (closed ones linger until deleted).
    QLineEdit *editor() const
    {
        for (QLineEdit *edit : table->viewport()->findChildren<QLineEdit *>())
            if (edit->isVisible())
                return edit;
        return nullptr;
    }

    // Opens the editor of `cell` with the focus and its whole text selected; null when none opens.
    QLineEdit *editWhole(const QModelIndex &cell)
    {
        table->setCurrentIndex(cell);
        table->edit(cell);
        QLineEdit *open = editor();
        if (open) {
            open->setFocus();
            QTest::keyClick(open, Qt::Key_A, Qt::ControlModifier);
        }
        return open;
    }

    // Pixels of the overlay's grey inside its area.
    int overlayPixels(const QRect &area)
    {
        const QImage image = table->viewport()->grab().toImage();
        const QColor grey = QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += image.pixelColor(x, y) == grey;
        return count;
    }
};

} // namespace

TEST(ZMTableView, EmptyOverlayComesAndGoesWithTheLastRow)
{
    TableFixture f(1);
    f.table->setEmptyOverlayString(QStringLiteral("Drop photos here"));
    EXPECT_TRUE(f.table->emptyOverlayRect().isEmpty());

    f.model.removeRow(0);
    const QRect area = f.table->emptyOverlayRect();
    ASSERT_FALSE(area.isEmpty());
    EXPECT_GE(area.top(), ZMTableView::EmptyOverlayTopMargin);
    EXPECT_NEAR(area.center().x(), f.table->viewport()->width() / 2, 2); // centred
    EXPECT_GT(f.overlayPixels(area), 20);

    f.model.appendRow(new QStandardItem(QStringLiteral("again")));
    EXPECT_TRUE(f.table->emptyOverlayRect().isEmpty());
    EXPECT_EQ(f.overlayPixels(area), 0);

    // Setting the same model again keeps the table following it.
    f.table->setModel(&f.model);
    f.model.removeRow(0);
    EXPECT_FALSE(f.table->emptyOverlayRect().isEmpty());
    EXPECT_EQ(f.table->model()->rowCount(), 0);

    f.table->setEmptyOverlayString(QString());
    EXPECT_TRUE(f.table->emptyOverlayRect().isEmpty()); // no text, nothing drawn
}

TEST(ZMTableView, EmptyOverlayLongerThanTheTableIsCutAtTheEnd)
{
    TableFixture f(0);
    f.table->setEmptyOverlayString(QString(200, QLatin1Char('W')));
    const QRect area = f.table->emptyOverlayRect();
    EXPECT_LE(area.width(), f.table->viewport()->width());
    EXPECT_GE(area.left(), 0);
}

TEST(ZMTableView, DeleteKeysSendTheRemoveAction)
{
    TableFixture f(3);
    f.table->setFocus();
    f.table->setRemoveAction("remove");
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace})
        QTest::keyClick(f.table, key);
    EXPECT_EQ(f.pane.senders, (QList<QObject *>{f.table, f.table}));

    // Without a remove action the keys take the table's usual way, and other keys never send.
    f.table->setRemoveAction({});
    QTest::keyClick(f.table, Qt::Key_Delete);
    f.table->setRemoveAction("remove");
    QTest::keyClick(f.table, Qt::Key_Down);
    EXPECT_EQ(f.pane.senders.size(), 2);
}

TEST(ZMTableView, RightClickSelectsAnUnselectedRowAlone)
{
    TableFixture f(4);
    f.table->selectRow(0);
    f.table->selectionModel()->select(f.model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(f.selectedRows(), (QList<int>{0, 1}));

    f.rightClick(1); // part of the selection: kept
    EXPECT_EQ(f.selectedRows(), (QList<int>{0, 1}));

    f.rightClick(3); // not selected: replaces the selection
    EXPECT_EQ(f.selectedRows(), (QList<int>{3}));

    // Below the last row the selection stays.
    const QPoint belowPoint(5, f.table->viewport()->height() - 2);
    QContextMenuEvent below(QContextMenuEvent::Mouse, belowPoint, f.table->viewport()->mapToGlobal(belowPoint));
    QApplication::sendEvent(f.table->viewport(), &below);
    EXPECT_EQ(f.selectedRows(), (QList<int>{3}));
}

TEST(ZMTableView, RefusedDateShowsTheRequiredFormatAndKeepsTheValue)
{
    TableFixture f(2);
    ZMDateFormatter formatter;
    f.table->setColumnDateFormatter(1, [&formatter] { return &formatter; });
    QSignalSpy presented(f.table, &ZMTableView::errorPresented);

    const QModelIndex cell = f.model.index(0, 1);
    f.table->setCurrentIndex(cell);
    f.table->edit(cell);
    auto *editor = f.editor();
    ASSERT_TRUE(editor);
    editor->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(f.table->editedColumn(), 1);

    const QString before = formatter.stringFromDate(QDateTime::currentDateTimeUtc());
    editor->setText(QStringLiteral("not a date"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits on the next pass
    const QString after = formatter.stringFromDate(QDateTime::currentDateTimeUtc());

    ASSERT_EQ(presented.size(), 1);
    const Error error = presented.at(0).at(0).value<Error>();
    EXPECT_TRUE(error.is(ZMTableView::FormattingErrorDomain, ZMTableView::FormattingErrorCode));
    EXPECT_TRUE(error.message() == QStringLiteral("Required format: ") + before
                || error.message() == QStringLiteral("Required format: ") + after)
        << error.message().toStdString();
    EXPECT_EQ(f.model.data(cell).toString(), QStringLiteral("date")); // nothing written
    EXPECT_EQ(f.table->editedColumn(), 1); // still editing
    EXPECT_TRUE(editor->isVisible());

    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(f.table->editedColumn(), -1);
    EXPECT_EQ(f.model.data(cell).toString(), QStringLiteral("date"));
}

TEST(ZMTableView, ADateCellReadsEveryFormPeopleTypeOrPasteAsMeantOrRefusesIt)
{
    // The photo table's date cells read what is typed through the panes' formatter (lenient, in
    // the display zone, as the table shows them) over the date the cell shows. Before, four-digit
    // years in the short forms ("01.06.2024 14:05"), 29 February 2000 with a two-digit year and a
    // time without its minutes were refused; and (see the table) a time alone named no day, a date
    // alone was midnight, "12:30" without AM/PM was 00:30, hour 24 the next day's midnight and
    // "IST" in London India's.
    const QTimeZone london("Europe/London");
    const QDateTime shown(QDate(2010, 3, 7), QTime(9, 8, 7), Qt::UTC);
    for (const zmtest::TypedDateTime &c : zmtest::kTypedDateTimes) {
        for (const bool paste : {false, true}) {
            SCOPED_TRACE(std::string(c.locale) + " " + c.typed + (paste ? " pasted" : " typed"));
            TableFixture f(1);
            ZMDateFormatter formatter;
            formatter.setLocale(c.qlocale());
            formatter.setTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/London")));
            formatter.setDateStyle(ZMDateFormatterStyle::Short);
            formatter.setTimeStyle(ZMDateFormatterStyle::Medium);
            formatter.setLenient(true);
            f.table->setColumnDateFormatter(1, [&formatter] { return &formatter; });
            const QModelIndex cell = f.model.index(0, 1);
            f.model.setData(cell, formatter.stringFromDate(shown));
            QSignalSpy presented(f.table, &ZMTableView::errorPresented);
            QLineEdit *editor = f.editWhole(cell);
            ASSERT_TRUE(editor);
            if (paste) {
                QGuiApplication::clipboard()->setText(c.text());
                QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
            } else {
                QTest::keyClicks(editor, c.text());
            }
            QTest::keyClick(editor, Qt::Key_Return);
            QApplication::processEvents(); // the delegate commits on the next pass
            if (c.refused()) {
                EXPECT_EQ(presented.size(), 1);
                EXPECT_EQ(f.model.data(cell).toString(), formatter.stringFromDate(shown)); // nothing written
                QTest::keyClick(editor, Qt::Key_Escape);
                QApplication::processEvents();
                continue;
            }
            EXPECT_EQ(presented.size(), 0);
            EXPECT_EQ(formatter.dateFromString(f.model.data(cell).toString()), c.meantInstant(shown, london));
        }
    }
}

// The table of times typed where the clocks change (tests/support), typed into a date cell that
// shows the time with its zone (the long time style), so the pass of a repeated hour it shows is
// known: the cell takes the instant meant, or keeps its value and says why. Before, a time the
// display zone skips was written two hours off, and a refusal for the clocks' change said only
// "Required format", though the text was in it.
TEST(ZMTableView, ADateCellTypedWhereTheClocksChangeTakesTheTimeMeantOrSaysWhyNot)
{
    for (const zmtest::TypedAtClockChange &c : zmtest::kTypedAtClockChanges) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.zone + " " + c.typed);
        TableFixture f(1);
        ZMDateFormatter formatter;
        formatter.setLocale(c.qlocale());
        formatter.setTimeZone(vk_timeZoneWithName(c.zoneName()));
        formatter.setDateStyle(ZMDateFormatterStyle::Medium);
        formatter.setTimeStyle(ZMDateFormatterStyle::Long);
        formatter.setLenient(true);
        f.table->setColumnDateFormatter(1, [&formatter] { return &formatter; });
        const QModelIndex cell = f.model.index(0, 1);
        f.model.setData(cell, formatter.stringFromDate(c.shown));
        ASSERT_EQ(formatter.dateFromString(f.model.data(cell).toString()), c.shown);
        QSignalSpy presented(f.table, &ZMTableView::errorPresented);
        QLineEdit *editor = f.editWhole(cell);
        ASSERT_TRUE(editor);
        QTest::keyClicks(editor, c.text());
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents(); // the delegate commits on the next pass
        EXPECT_EQ(formatter.dateFromString(f.model.data(cell).toString()), c.refused() ? c.shown : c.meant);
        ASSERT_EQ(presented.size(), c.refused() ? 1 : 0);
        if (c.refused()) {
            const QString said = presented.first().first().value<Error>().message();
            // A text that reads but names no instant says why; one that does not read, the format.
            if (!c.zoned)
                EXPECT_TRUE(said.contains(QString::fromLatin1(c.note))) << said.toStdString();
            else
                EXPECT_TRUE(said.startsWith(QStringLiteral("Required format: "))) << said.toStdString();
            QTest::keyClick(editor, Qt::Key_Escape);
            QApplication::processEvents();
        }
    }
}

// A date cell takes a zone typed after the time and refuses a last word that names none: the
// zone was dropped, and any word after the time let the value through.
TEST(ZMTableView, ADateCellTakesATypedZoneAndRefusesAWordThatNamesNone)
{
    TableFixture f(1);
    ZMDateFormatter formatter;
    formatter.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    formatter.setTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/Berlin")));
    formatter.setLenient(true);
    f.table->setColumnDateFormatter(1, [&formatter] { return &formatter; });
    QSignalSpy presented(f.table, &ZMTableView::errorPresented);
    const QDate day(2024, 6, 1);
    const struct
    {
        const char *typed;
        QDateTime taken; // invalid: refused
    } cases[] = {
        {"Jun 1, 2024 12:00:00 PM UTC", QDateTime(day, QTime(12, 0), Qt::UTC)},
        {"Jun 1, 2024 2:05:09 PM UTC+02:00", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {"6/1/24 2:05 PM -0500", QDateTime(day, QTime(19, 5), Qt::UTC)},
        {"Jun 1, 2024 2:05:09 PM Europe/London", QDateTime(day, QTime(13, 5, 9), Qt::UTC)},
        {"Jun 1, 2024 2:05:09 PM Mars", QDateTime()},
        {"Jun 1, 2024 2:05:09 PM UTC+25:00", QDateTime()},
    };
    const QModelIndex cell = f.model.index(0, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        f.model.setData(cell, QStringLiteral("date"));
        presented.clear();
        f.table->setCurrentIndex(cell);
        f.table->edit(cell);
        QLineEdit *editor = f.editor();
        ASSERT_TRUE(editor);
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QString::fromLatin1(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents(); // the delegate commits on the next pass
        EXPECT_EQ(presented.size(), c.taken.isValid() ? 0 : 1);
        // The cell holds the instant read, as the column shows it (it held the text typed, which
        // for a time or a date alone names another value once read without the one shown).
        if (c.taken.isValid())
            EXPECT_EQ(f.model.data(cell).toString(), formatter.stringFromDate(c.taken));
        else
            EXPECT_EQ(f.model.data(cell).toString(), QStringLiteral("date"));
        if (QLineEdit *open = f.editor())
            QTest::keyClick(open, Qt::Key_Escape);
        QApplication::processEvents();
    }
}

TEST(ZMTableView, ErrorsOutsideDateColumnsAreUnchanged)
{
    TableFixture f(1);
    ZMDateFormatter formatter;
    f.table->setColumnDateFormatter(1, [&formatter] { return &formatter; });
    const Error formatting(ZMTableView::FormattingErrorDomain, ZMTableView::FormattingErrorCode, QStringLiteral("bad"));
    EXPECT_EQ(f.table->willPresentError(formatting).message(), QStringLiteral("bad")); // nothing edited

    // Editing the name column: no formatter, plain text is written as typed.
    const QModelIndex name = f.model.index(0, 0);
    f.table->setCurrentIndex(name);
    f.table->edit(name);
    auto *editor = f.editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(f.table->willPresentError(formatting).message(), QStringLiteral("bad"));
    editor->setFocus();
    editor->setText(QStringLiteral("renamed"));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits on the next pass
    EXPECT_EQ(f.model.data(name).toString(), QStringLiteral("renamed"));

    // Another error of a date column keeps its text.
    const QModelIndex date = f.model.index(0, 1);
    f.table->setCurrentIndex(date);
    f.table->edit(date);
    const Error other(QStringLiteral("Zemlograf"), 101, QStringLiteral("disk"));
    EXPECT_EQ(f.table->willPresentError(other).message(), QStringLiteral("disk"));
    if (auto *dateEditor = f.editor())
        QTest::keyClick(dateEditor, Qt::Key_Escape);
    QApplication::processEvents();
}

namespace {

// Counts the drags that got as far as asking the model for their data.
class DragCountingModel : public QStandardItemModel
{
public:
    using QStandardItemModel::QStandardItemModel;
    mutable int mimeDataRequests = 0;
    QMimeData *mimeData(const QModelIndexList &) const override
    {
        ++mimeDataRequests;
        return nullptr; // no data: no drag runs
    }
};

class DragTable : public ZMTableView
{
public:
    using ZMTableView::startDrag;
};

} // namespace

TEST(ZMTableView, OwnerDecidesWhetherRowsMayBeDragged)
{
    DragTable table;
    DragCountingModel model(3, 1);
    table.setModel(&model);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.selectRow(2);
    EXPECT_TRUE(table.canDragRows({2}, QPoint(1, 1))); // no handler: the table allows it

    QList<int> askedRows;
    table.setCanDragRowsHandler([&](const QList<int> &rows, const QPoint &) {
        askedRows = rows;
        return false;
    });
    table.startDrag(Qt::CopyAction);
    EXPECT_EQ(askedRows, QList<int>{2});
    EXPECT_EQ(model.mimeDataRequests, 0); // refused before any data was made

    table.setCanDragRowsHandler([](const QList<int> &, const QPoint &) { return true; });
    table.startDrag(Qt::CopyAction);
    EXPECT_EQ(model.mimeDataRequests, 1);
}

#include "ZMTableViewTest.moc"
