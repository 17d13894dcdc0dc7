/*
 * Lets a test write objects, drop all that is held in memory and read back what reached the disk.
 * The constructor sets the path and calls open(), which builds the coordinator, adds the store and
 * attaches a new context; save() and fetch() go through that context. reopen() uses the same path,
 * so unsaved changes are lost and objects have to be fetched again.
 */
#pragma once
// A project store in a temporary folder for the store tests: the project model, a coordinator
// that keeps the journal in DELETE mode, and a root context. reopen() closes everything and
// opens the file again, as a new run of the program would.

#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/UndoManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

struct StoreFixture
{
    // Members are destroyed in reverse order: the context goes before the coordinator it points
    // to, and the folder is removed last, once nothing uses the file.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ZMPersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    PersistentStore *store = nullptr;

    explicit StoreFixture(ManagedObjectModel *model = ZMModel::zemlografModel(), const QString &name = QStringLiteral("Project.zmproj"))
    {
        path = dir.filePath(name);
        open(model);
    }

    void open(ManagedObjectModel *model = ZMModel::zemlografModel(), const QVariantMap &options = {})
    {
        // The context holds a plain pointer to the coordinator, so it has to go before the
        // coordinator is replaced.
        context.reset();
        coordinator = std::make_unique<ZMPersistentStoreCoordinator>(model);
        Error error;
        store = coordinator->addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, options, &error);
        ASSERT_TRUE(store) << error.description().toStdString();
        context = std::make_unique<ManagedObjectContext>();
        context->setPersistentStoreCoordinator(coordinator.get());
    }

    void reopen(ManagedObjectModel *model = ZMModel::zemlografModel())
    {
        context.reset();
        coordinator.reset();
        open(model);
    }

    void save()
    {
        Error error;
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    }

    QByteArray fileBytes() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A limit of 0 returns every match, and a null `in` means the fixture's own context. A failed
    // fetch is reported but doesn't stop the test, because ASSERT can't be used in a function that
    // returns a value.
    ManagedObjectList fetch(const QString &entity, const Predicate &predicate = {}, const SortDescriptors &sort = {},
                            int limit = 0, ManagedObjectContext *in = nullptr)
    {
        Error error;
        const auto result = (in ? in : context.get())->executeFetchRequest(FetchRequest(entity, predicate, sort, limit), &error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        return result;
    }
};
