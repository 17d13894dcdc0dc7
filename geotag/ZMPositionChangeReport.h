#pragma once
// What matching photos again after their times changed did to their positions, told to the user
// in the sheet's error list: a photo whose position was taken away (its new time matched
// nothing), and a photo whose position moved, with the distance. A photo whose place names (city,
// state, country) were set while it stood at its old position is named as such: they no longer
// describe where it is now.
//
// Taken before and after each photo's step, so what is told is what the step did, whichever rule
// decided it. A photo that had no position, or kept it exactly, is not told about. Main thread.

#include "ui/ZMSheetError.h"

#include <QList>
#include <QString>
#include <QVariant>

class Image;

class ZMPositionChangeReport
{
public:
    // A photo's position and place names before its step.
    struct Before
    {
        QVariant latitude;
        QVariant longitude;
        // The place names it had, in the order city, state, country (empty ones left out).
        QStringList placeNames;
    };
    static Before before(const Image *photo);

    // Notes what became of `photo`'s position since `before`.
    void record(const Before &before, const Image *photo);

    bool isEmpty() const { return m_entries.isEmpty(); }

    // The error list's entries, one per photo told about: positions taken away first, then moved
    // photos with place names, then the other moved photos, each group in the order recorded.
    // Distances are in the display unit `distanceUnit` ("distanceUnit": 0 metres and kilometres,
    // 1 feet and miles).
    QList<ZMSheetError> errors(qint64 distanceUnit) const;

    // A ground distance (metres, >= 0) for a message: "850 m", "26.3 km"; "2,790 ft", "16.4 mi".
    static QString distanceText(double meters, qint64 distanceUnit);

private:
    enum class Change { TakenAway, Moved };
    struct Entry
    {
        Change change;
        QString name;
        double meters = 0;
        QStringList placeNames;
    };
    QList<Entry> m_entries;
};
