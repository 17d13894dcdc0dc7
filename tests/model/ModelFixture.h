#pragma once
// A project store in a temporary folder for the model tests: the project model, the program's
// store coordinator and a root context; reopen() closes everything and opens the file again, as a
// new run of the program would. Also a scope that sets user defaults for one test and puts the
// previous values back.

#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/UndoManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

struct ModelFixture
{
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ZMPersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;

    explicit ModelFixture(ManagedObjectModel *model = ZMModel::zemlografModel()) : m_model(model)
    {
        path = dir.filePath(QStringLiteral("Project.zmproj"));
        open();
    }

    void open()
    {
        context.reset();
        coordinator = std::make_unique<ZMPersistentStoreCoordinator>(m_model);
        Error error;
        PersistentStore *store = coordinator->addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, {}, &error);
        ASSERT_TRUE(store) << error.description().toStdString();
        context = std::make_unique<ManagedObjectContext>();
        context->setPersistentStoreCoordinator(coordinator.get());
    }

    void reopen()
    {
        context.reset();
        coordinator.reset();
        open();
    }

    void save()
    {
        Error error;
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    }

    template <class T> QList<T *> all(ManagedObjectContext *in = nullptr)
    {
        Error error;
        const QList<T *> list = (in ? in : context.get())->template fetch<T>(FetchRequest(T::entityName()), &error);
        EXPECT_FALSE(error) << error.description().toStdString();
        return list;
    }

private:
    ManagedObjectModel *m_model;
};

// Sets user defaults of the standard domain for the life of the scope.
class DefaultsScope
{
public:
    DefaultsScope(const QVariantMap &values)
    {
        UserDefaults *d = UserDefaults::standard();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            m_previous.insert(it.key(), d->contains(it.key()) ? d->value(it.key()) : QVariant());
            d->setValue(it.key(), it.value());
        }
    }
    ~DefaultsScope()
    {
        UserDefaults *d = UserDefaults::standard();
        for (auto it = m_previous.cbegin(); it != m_previous.cend(); ++it)
            d->setValue(it.key(), it.value());
    }

private:
    QVariantMap m_previous;
};

// The defaults of `keys` removed, for a DefaultsScope.
inline QVariantMap clearedDefaults(const QStringList &keys)
{
    QVariantMap values;
    for (const QString &key : keys)
        values.insert(key, QVariant());
    return values;
}
