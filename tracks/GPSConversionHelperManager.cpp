#include "tracks/GPSConversionHelperManager.h"

#include "tracks/GPSQstarzHelper.h"

#include <QHash>
#include <QMutex>

namespace {

struct Table {
    QMutex mutex;
    QHash<QString, GPSConversionHelperFactory> factories;
};

Table &table()
{
    static Table t;
    return t;
}

void insert(GPSConversionHelperFactory factory, const QString &inputFormat)
{
    Table &t = table();
    QMutexLocker lock(&t.mutex);
    t.factories.insert(inputFormat, factory);
}

// The converters that come with the program, registered before anything else is. (Done here rather
// than from static initialisers in their own files, which a static library would drop.)
void registerBuiltInHelpers()
{
    static const bool done = [] {
        insert(&GPSQstarzHelper::create, GPSQstarzHelper::inputFormat);
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

void GPSConversionHelperManager::registerHelperClass(GPSConversionHelperFactory factory, const QString &inputFormat)
{
    registerBuiltInHelpers();
    if (!factory || inputFormat.isEmpty())
        return;
    insert(factory, inputFormat);
}

GPSConversionHelperFactory GPSConversionHelperManager::helperClassWithInputFormat(const QString &inputFormat)
{
    registerBuiltInHelpers();
    if (inputFormat.isEmpty())
        return nullptr;
    Table &t = table();
    QMutexLocker lock(&t.mutex);
    return t.factories.value(inputFormat, nullptr);
}
