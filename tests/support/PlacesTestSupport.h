#pragma once
// Helpers of the places tests: a places store in a folder of its own, places made in one line,
// errors the store presents and warnings it logs, recorded.

#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "places/ZMPlacesManager.h"
#include "platform/Error.h"
#include "platform/store/ManagedObjectContext.h"
#include "util/VKTemporary.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace placestest {

// Records what the store presents (instead of the log) while alive.
struct PresentedErrors
{
    QList<Error> errors;
    PresentedErrors()
    {
        setZemlografErrorPresenter([this](const Error &error, QObject *) { errors << error; });
    }
    ~PresentedErrors() { setZemlografErrorPresenter({}); }
    bool contains(const QString &domain, qint64 code) const
    {
        for (const Error &e : errors)
            if (e.is(domain, code))
                return true;
        return false;
    }
};

// Records warnings logged while alive.
struct LoggedWarnings
{
    static inline QStringList *lines = nullptr;
    QStringList captured;
    QtMessageHandler previous;
    LoggedWarnings()
    {
        lines = &captured;
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            if (lines)
                lines->append(message);
        });
    }
    ~LoggedWarnings()
    {
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
    bool containsStart(const QString &start) const
    {
        for (const QString &line : captured)
            if (line.startsWith(start))
                return true;
        return false;
    }
};

inline Place *addPlace(ManagedObjectContext *context, const QString &name, qint64 sortIndex, PlaceGroup *group = nullptr)
{
    auto *place = Place::insertInManagedObjectContext(context);
    place->setPlaceName(name);
    place->setPlaceSortIndexValue(sortIndex);
    if (group)
        place->setParent(group);
    return place;
}

inline PlaceGroup *addGroup(ManagedObjectContext *context, const QString &name, qint64 sortIndex, PlaceGroup *group = nullptr)
{
    auto *g = PlaceGroup::insertInManagedObjectContext(context);
    g->setPlaceName(name);
    g->setPlaceSortIndexValue(sortIndex);
    if (group)
        g->setParent(group);
    return g;
}

inline QStringList names(const QList<Place *> &places)
{
    QStringList list;
    for (const Place *p : places)
        list << p->placeName();
    return list;
}

inline QStringList names(const QList<PlaceItem *> &items)
{
    QStringList list;
    for (const PlaceItem *p : items)
        list << p->placeName();
    return list;
}

// Lets queued work (idle notifications, pending changes) run.
inline void spin(int times = 3)
{
    for (int i = 0; i < times; ++i)
        QCoreApplication::processEvents();
}

} // namespace placestest
