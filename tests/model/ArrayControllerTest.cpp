// The array controller over a real project store: content follows the context, the order follows
// the sort descriptors (also incrementally), the selection keeps to listed objects, and the table
// model sorts, edits (one undo step) and keeps a view's selection in step.

#include "model/WayPoint.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tests/model/ModelFixture.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const QString kEntity = QStringLiteral("WayPoint");
const QString kName = QStringLiteral("name");
const QString kTimestamp = QStringLiteral("timestamp");

struct ArrayControllerTest : ::testing::Test
{
    ModelFixture store;
    ManagedObjectContext *context() { return store.context.get(); }

    ManagedObject *insert(const QString &name, int minute = 0)
    {
        ManagedObject *o = context()->insertNewObject(kEntity);
        o->setValue(kName, name);
        o->setValue(kTimestamp, QDateTime(QDate(2024, 5, 1), QTime(12, minute), Qt::UTC));
        return o;
    }

    // Lets the context report its changes and the controller apply value changes.
    void settle()
    {
        context()->processPendingChanges();
        QCoreApplication::processEvents();
        context()->processPendingChanges();
        QCoreApplication::processEvents();
    }

    static QStringList names(const ManagedObjectList &objects)
    {
        QStringList list;
        for (ManagedObject *o : objects)
            list << o->value(kName).toString();
        return list;
    }
};

TEST_F(ArrayControllerTest, FetchesSortedAndFollowsInsertsDeletesAndUndo)
{
    insert(QStringLiteral("c"));
    insert(QStringLiteral("a"));
    ManagedObject *b = insert(QStringLiteral("b"));
    store.save();

    ArrayController controller(kEntity);
    controller.setSortDescriptors({{kName, true}});
    controller.setManagedObjectContext(context());
    EXPECT_EQ(names(controller.arrangedObjects()), QStringList({"a", "b", "c"}));
    EXPECT_EQ(controller.content().size(), 3);

    // Inserted objects join at their sorted places once the context reports them.
    QSignalSpy arranged(&controller, &ArrayController::arrangedObjectsChanged);
    insert(QStringLiteral("bb"));
    insert(QStringLiteral("0"));
    settle();
    EXPECT_EQ(names(controller.arrangedObjects()), QStringList({"0", "a", "b", "bb", "c"}));
    EXPECT_GE(arranged.count(), 1);

    // A deleted object leaves the list and the selection; the rest of the selection stays.
    ManagedObject *c = controller.objectAt(4);
    controller.setSelectedObjects({b, c});
    QSignalSpy selection(&controller, &ArrayController::selectionChanged);
    context()->deleteObject(b);
    settle();
    EXPECT_EQ(names(controller.arrangedObjects()), QStringList({"0", "a", "bb", "c"}));
    EXPECT_EQ(controller.selectedObjects(), ManagedObjectList({c}));
    EXPECT_EQ(controller.selectionIndexes(), QList<qsizetype>({3}));
    EXPECT_GE(selection.count(), 1);
    EXPECT_EQ(controller.indexOf(b), -1);

    // Undoing the deletion brings the object back in its place.
    context()->undoManager()->closeEventGroup();
    context()->undoManager()->undo();
    settle();
    EXPECT_EQ(names(controller.arrangedObjects()), QStringList({"0", "a", "b", "bb", "c"}));
    EXPECT_EQ(controller.indexOf(b), 2);
}

TEST_F(ArrayControllerTest, UndoneInsertionLeavesTheList)
{
    ArrayController controller(kEntity);
    controller.setSortDescriptors({{kName, true}});
    controller.setManagedObjectContext(context());
    insert(QStringLiteral("x"));
    settle();
    ASSERT_EQ(controller.count(), 1);
    context()->undoManager()->closeEventGroup();
    context()->undoManager()->undo();
    settle();
    EXPECT_EQ(controller.count(), 0);
    EXPECT_TRUE(controller.content().isEmpty());
}

// An object inserted and deleted again before the context announced the insertion is never
// announced at all; fetched in between, it stayed in the list for good (and its row showed a
// deleted object).
TEST_F(ArrayControllerTest, InsertionTakenBackBeforeItWasAnnouncedLeavesTheList)
{
    insert(QStringLiteral("kept"));
    ManagedObject *gone = insert(QStringLiteral("gone"));
    ArrayController controller(kEntity);
    controller.setManagedObjectContext(context());
    ASSERT_EQ(controller.count(), 2);
    context()->deleteObject(gone);
    settle();
    EXPECT_EQ(names(controller.arrangedObjects()), QStringList({"kept"}));
}

TEST_F(ArrayControllerTest, ManyInsertsAtOnceAreSortedIn)
{
    ArrayController controller(kEntity);
    controller.setSortDescriptors({{kTimestamp, false}, {kName, true}});
    controller.setManagedObjectContext(context());
    // More than the incremental path takes: the list is sorted as a whole.
    for (int i = 0; i < 200; ++i)
        insert(QStringLiteral("p%1").arg(i % 7), i % 60);
    settle();
    ASSERT_EQ(controller.count(), 200);
    const ManagedObjectList list = controller.arrangedObjects();
    for (qsizetype i = 1; i < list.size(); ++i) {
        const QDateTime t0 = list[i - 1]->value(kTimestamp).toDateTime(), t1 = list[i]->value(kTimestamp).toDateTime();
        ASSERT_GE(t0, t1) << i;
        if (t0 == t1) {
            ASSERT_LE(list[i - 1]->value(kName).toString(), list[i]->value(kName).toString()) << i;
        }
    }
}

// Many objects inserted at once into a list that holds many already are merged in, not sorted
// with the whole list again: the list comes out sorted, and of objects that sort equal those
// that were there come first, as a stable sort of the whole list (old objects first) places them.
TEST_F(ArrayControllerTest, ManyInsertsIntoALongListAreMergedInPlace)
{
    ArrayController controller(kEntity);
    controller.setSortDescriptors({{kTimestamp, true}});
    controller.setManagedObjectContext(context());
    for (int i = 0; i < 300; ++i)
        insert(QStringLiteral("old"), (i * 7) % 50);
    settle();
    for (int i = 0; i < 200; ++i)
        insert(QStringLiteral("new"), (i * 3) % 60);
    settle();
    ASSERT_EQ(controller.count(), 500);
    const ManagedObjectList list = controller.arrangedObjects();
    for (qsizetype i = 1; i < list.size(); ++i) {
        const QDateTime t0 = list[i - 1]->value(kTimestamp).toDateTime(), t1 = list[i]->value(kTimestamp).toDateTime();
        ASSERT_LE(t0, t1) << i;
        if (t0 == t1)
            ASSERT_FALSE(list[i - 1]->value(kName) == QStringLiteral("new") && list[i]->value(kName) == QStringLiteral("old")) << i;
    }
}

TEST_F(ArrayControllerTest, SortKeyChangeResortsOnlyWhileRearrangingIsOn)
{
    ManagedObject *a = insert(QStringLiteral("a"));
    insert(QStringLiteral("b"));
    ManagedObject *c = insert(QStringLiteral("c"));
    ArrayController controller(kEntity);
    controller.setSortDescriptors({{kName, true}});
    controller.setManagedObjectContext(context());
    settle();

    QSignalSpy values(&controller, &ArrayController::arrangedObjectValueChanged);
    a->setValue(kName, QStringLiteral("d"));
    ASSERT_GE(values.count(), 1); // the key, then the keys that depend on it
    EXPECT_EQ(values.first().at(1).toString(), kName);
    settle();
    EXPECT_EQ(names(controller.arrangedObjects()), QStringList({"b", "c", "d"}));

    // Paused: the order stays through edits; one rearrangement sorts everything.
    controller.setAutomaticallyRearrangesObjects(false);
    c->setValue(kName, QStringLiteral("0"));
    insert(QStringLiteral("a"));
    settle();
    EXPECT_EQ(names(controller.arrangedObjects()), QStringList({"b", "0", "d", "a"}));
    controller.setAutomaticallyRearrangesObjects(true);
    controller.rearrangeObjects();
    EXPECT_EQ(names(controller.arrangedObjects()), QStringList({"0", "a", "b", "d"}));

    // Changes of keys that are not sort keys don't move anything.
    QSignalSpy arranged(&controller, &ArrayController::arrangedObjectsChanged);
    c->setValue(QStringLiteral("desc"), QStringLiteral("note"));
    settle();
    EXPECT_EQ(arranged.count(), 0);
}

// An object inserted while another one's sort key had changed but not been moved yet was placed
// by a binary search over a list that was not sorted, and stayed out of order.
TEST_F(ArrayControllerTest, InsertionWhileAMoveIsPendingLandsInOrder)
{
    for (const char *name : {"a", "b", "c", "d", "e"})
        insert(QString::fromLatin1(name));
    ArrayController controller(kEntity);
    controller.setSortDescriptors({{kName, true}});
    controller.setManagedObjectContext(context());
    settle();
    controller.objectAt(2)->setValue(kName, QStringLiteral("z"));
    insert(QStringLiteral("y"));
    settle();
    EXPECT_EQ(names(controller.arrangedObjects()), QStringList({"a", "b", "d", "e", "y", "z"}));
}

TEST_F(ArrayControllerTest, FetchPredicateDecidesMembershipAsValuesChange)
{
    ManagedObject *a = insert(QStringLiteral("keep a"));
    ManagedObject *b = insert(QStringLiteral("drop b"));
    ArrayController controller(kEntity);
    controller.setSortDescriptors({{kName, true}});
    controller.setFetchPredicate(Predicate::format(QStringLiteral("%K BEGINSWITH %@"), {kName, QStringLiteral("keep")}));
    controller.setManagedObjectContext(context());
    EXPECT_EQ(controller.arrangedObjects(), ManagedObjectList({a}));

    b->setValue(kName, QStringLiteral("keep b"));
    a->setValue(kName, QStringLiteral("gone a"));
    settle();
    EXPECT_EQ(controller.arrangedObjects(), ManagedObjectList({b}));
    insert(QStringLiteral("not listed"));
    settle();
    EXPECT_EQ(controller.count(), 1);
}

TEST_F(ArrayControllerTest, SelectionKeepsToListedObjectsInArrangedOrder)
{
    ManagedObject *b = insert(QStringLiteral("b"));
    ManagedObject *a = insert(QStringLiteral("a"));
    ArrayController other(QStringLiteral("Image"));
    other.setManagedObjectContext(context());
    ManagedObject *photo = context()->insertNewObject(QStringLiteral("Image"));

    ArrayController controller(kEntity);
    controller.setSortDescriptors({{kName, true}});
    controller.setManagedObjectContext(context());
    controller.setSelectedObjects({b, photo, a});
    EXPECT_EQ(controller.selectedObjects(), ManagedObjectList({a, b}));
    controller.setSelectionIndexes({1, 7, -1});
    EXPECT_EQ(controller.selectedObjects(), ManagedObjectList({b}));
    controller.selectAll();
    EXPECT_EQ(controller.selectionIndexes(), QList<qsizetype>({0, 1}));
    // A new order keeps the selected objects.
    controller.setSelectionIndexes({0});
    controller.setSortDescriptors({{kName, false}});
    EXPECT_EQ(controller.selectedObjects(), ManagedObjectList({a}));
    EXPECT_EQ(controller.selectionIndexes(), QList<qsizetype>({1}));
    controller.clearSelection();
    EXPECT_TRUE(controller.selectedObjects().isEmpty());
}

TEST_F(ArrayControllerTest, InsertAndRemoveThroughTheController)
{
    ArrayController controller(kEntity);
    controller.setManagedObjectContext(context());
    ManagedObject *o = controller.insertNewObject();
    ASSERT_TRUE(o);
    EXPECT_EQ(controller.selectedObjects(), ManagedObjectList({o}));
    settle();
    EXPECT_EQ(controller.count(), 1);
    controller.removeObjects({o});
    EXPECT_EQ(controller.count(), 0);
    EXPECT_TRUE(controller.selectedObjects().isEmpty());
    settle();
    EXPECT_EQ(controller.count(), 0);
    // Sorting the emptied list again, as a save does: before, the old empty list (which keeps its
    // storage) and the new one (which has none) were compared by handing memcmp a null pointer.
    controller.rearrangeObjects();
    EXPECT_EQ(controller.count(), 0);
}

TEST_F(ArrayControllerTest, UnbindingOrLosingTheContextEmptiesTheList)
{
    insert(QStringLiteral("a"));
    ArrayController controller(kEntity);
    controller.setManagedObjectContext(context());
    ASSERT_EQ(controller.count(), 1);
    controller.setManagedObjectContext(nullptr);
    EXPECT_EQ(controller.count(), 0);

    controller.setManagedObjectContext(context());
    ASSERT_EQ(controller.count(), 1);
    // The objects die with their context: the controller must not keep them.
    store.context.reset();
    EXPECT_EQ(controller.count(), 0);
    EXPECT_TRUE(controller.selectedObjects().isEmpty());
}

// Fetching on demand: nothing before the first fetch (changes don't trickle in either), and a
// failing fetch keeps what is listed.
TEST_F(ArrayControllerTest, FetchOnDemandAndFetchErrors)
{
    insert(QStringLiteral("a"));
    ArrayController controller(kEntity);
    controller.setAutomaticallyPreparesContent(false);
    controller.setManagedObjectContext(context());
    insert(QStringLiteral("b"));
    settle();
    EXPECT_EQ(controller.count(), 0);
    EXPECT_TRUE(controller.fetch());
    EXPECT_EQ(controller.count(), 2);

    controller.setFetchPredicate(Predicate::equal(QStringLiteral("noSuchKey"), 1));
    Error error;
    EXPECT_FALSE(controller.fetch(&error));
    EXPECT_TRUE(error);
    EXPECT_EQ(controller.count(), 2);
}

// ---- The table model ----

struct ArrayControllerModelTest : ArrayControllerTest
{
    ArrayController controller{kEntity};
    std::unique_ptr<ArrayControllerModel> model;

    void SetUp() override
    {
        insert(QStringLiteral("b"), 1);
        insert(QStringLiteral("a"), 3);
        insert(QStringLiteral("c"), 2);
        store.save();
        controller.setSortDescriptors({{kTimestamp, true}});
        controller.setManagedObjectContext(context());
        ArrayControllerModel::Column name{QStringLiteral("Name"), kName, {}, true, {}, {}};
        // Refuses empty names, writes the others upper-cased.
        name.parse = [](ManagedObject *, const QVariant &edited, QVariant *value) {
            if (edited.toString().isEmpty())
                return false;
            *value = edited.toString().toUpper();
            return true;
        };
        ArrayControllerModel::Column time{QStringLiteral("Time"), kTimestamp, {}, false, {}, {}};
        ArrayControllerModel::Column fixed{QStringLiteral("Fixed"), {}, [](ManagedObject *, int role) {
            return role == Qt::DisplayRole ? QVariant(QStringLiteral("-")) : QVariant();
        }, false, {}, {}};
        model = std::make_unique<ArrayControllerModel>(&controller, QList<ArrayControllerModel::Column>{name, time, fixed});
    }
};

TEST_F(ArrayControllerModelTest, ShowsTheArrangedObjects)
{
    ASSERT_EQ(model->rowCount(), 3);
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "b");
    EXPECT_EQ(model->data(model->index(1, 0)).toString(), "c");
    EXPECT_EQ(model->data(model->index(2, 2)).toString(), "-");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Time");
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->data(model->index(5, 0)).isValid());
}

TEST_F(ArrayControllerModelTest, HeaderSortPutsTheColumnKeyFirstOnce)
{
    controller.setSortDescriptors({{kTimestamp, true}, {kName, true}});
    model->sort(0, Qt::DescendingOrder);
    EXPECT_EQ(controller.sortDescriptors(), SortDescriptors({{kName, false}, {kTimestamp, true}}));
    EXPECT_EQ(model->sortColumn(), 0);
    EXPECT_EQ(model->sortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "c");
    // A column without a key does not sort.
    model->sort(2, Qt::AscendingOrder);
    EXPECT_EQ(controller.sortDescriptors().first().key, kName);
}

TEST_F(ArrayControllerModelTest, EditIsOneUndoStepAndRefusalsWriteNothing)
{
    UndoManager *undo = context()->undoManager();
    undo->removeAllActions();
    ManagedObject *first = controller.objectAt(0);
    EXPECT_FALSE(model->setData(model->index(0, 0), QString()));
    EXPECT_FALSE(model->setData(model->index(0, 1), QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(undo->canUndo());

    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(model->setData(model->index(0, 0), QStringLiteral("zed")));
    EXPECT_EQ(first->value(kName).toString(), "ZED");
    EXPECT_GE(changed.count(), 1);
    undo->closeEventGroup();
    EXPECT_EQ(undo->undoCount(), 1);
    undo->undo();
    EXPECT_EQ(first->value(kName).toString(), "b");
}

TEST_F(ArrayControllerModelTest, SelectionFollowsBothWays)
{
    QItemSelectionModel selection(model.get());
    model->bindSelectionModel(&selection);
    selection.select(QItemSelection(model->index(1, 0), model->index(2, 2)), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(controller.selectionIndexes(), QList<qsizetype>({1, 2}));

    controller.setSelectionIndexes({0});
    EXPECT_EQ(selection.selectedRows().size(), 1);
    EXPECT_EQ(selection.selectedRows().value(0).row(), 0);

    // A new order (model reset) keeps the controller's selection and shows it again.
    ManagedObject *selected = controller.objectAt(0);
    controller.setSortDescriptors({{kName, true}});
    EXPECT_EQ(controller.selectedObjects(), ManagedObjectList({selected}));
    ASSERT_EQ(selection.selectedRows().size(), 1);
    EXPECT_EQ(selection.selectedRows().value(0).row(), int(controller.indexOf(selected)));
}

// The rows a view selects reach the controller whatever shape the selection has: whole rows in
// one range or several (overlapping ones too), or cells.
TEST_F(ArrayControllerModelTest, EveryShapeOfViewSelectionGivesItsRows)
{
    using Cells = QList<std::pair<QModelIndex, QModelIndex>>;
    const auto m = model.get();
    const struct
    {
        const char *what;
        Cells ranges;
        QList<qsizetype> rows;
    } cases[] = {
        {"every row", {{m->index(0, 0), m->index(2, 2)}}, {0, 1, 2}},
        {"two runs of rows", {{m->index(0, 0), m->index(0, 2)}, {m->index(2, 0), m->index(2, 2)}}, {0, 2}},
        {"overlapping runs", {{m->index(0, 0), m->index(1, 2)}, {m->index(1, 0), m->index(2, 2)}}, {0, 1, 2}},
        {"cells of one row", {{m->index(1, 0), m->index(1, 0)}}, {1}},
        {"cells of two rows", {{m->index(2, 1), m->index(2, 1)}, {m->index(0, 0), m->index(0, 1)}}, {2, 0}},
        {"nothing", {}, {}},
    };
    QItemSelectionModel selection(model.get());
    model->bindSelectionModel(&selection);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QItemSelection picked;
        for (const auto &[from, to] : c.ranges)
            picked.append(QItemSelectionRange(from, to));
        selection.select(picked, QItemSelectionModel::ClearAndSelect);
        QList<qsizetype> rows = controller.selectionIndexes();
        QList<qsizetype> expected = c.rows;
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows, expected);
    }
}

} // namespace
