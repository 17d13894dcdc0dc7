#pragma once
// ZMPinAnnotation: every marker of the map provider and of the camera sheet's map (a photo, a
// waypoint, a place, a track point, the geocoding target): the object it stands for, its colours
// and flags. Plain stored properties; the pin view (ZMPinAnnotationView) and the provider read
// them. Main thread only.
//
// The object is held weakly: `reference()` answers nullptr once the object is gone. A store
// object lives as long as its context, so the pin follows the context: tens of thousands of
// photo pins share that one guard instead of giving each photo a QObject to watch. A track-point pin holds
// its date instead (`referenceValue()`).

#include "map/MapAnnotation.h"

#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QVariant>

class ManagedObject;
class ManagedObjectContext;

class ZMPinAnnotation : public MapAnnotation
{
public:
    using MapAnnotation::MapAnnotation;

    // Direction the photo was taken in (degrees clockwise from north); invalid when none.
    QVariant viewingDirection() const { return m_viewingDirection; }
    void setViewingDirection(const QVariant &direction) { m_viewingDirection = direction; }

    // The store object the pin stands for; nullptr when none or when it is gone.
    ManagedObject *reference() const;
    void setReference(ManagedObject *object);
    template<class T>
    T *referenceAs() const
    {
        return dynamic_cast<T *>(reference());
    }
    // A plain value standing for what the pin marks (a track point's date); invalid when none.
    QVariant referenceValue() const { return m_referenceValue; }
    void setReferenceValue(const QVariant &value) { m_referenceValue = value; }
    bool hasReference() const { return reference() || m_referenceValue.isValid(); }

    QDateTime timestamp() const { return m_timestamp; }
    void setTimestamp(const QDateTime &timestamp) { m_timestamp = timestamp; }

    QColor selectedPinTintColor() const { return m_selectedPinTintColor; }
    void setSelectedPinTintColor(const QColor &color) { m_selectedPinTintColor = color; }
    QColor defaultPinTintColor() const { return m_defaultPinTintColor; }
    void setDefaultPinTintColor(const QColor &color) { m_defaultPinTintColor = color; }

    float displayPriority() const { return m_displayPriority; }
    void setDisplayPriority(float priority) { m_displayPriority = priority; }
    bool isDraggable() const { return m_draggable; }
    void setDraggable(bool draggable) { m_draggable = draggable; }
    // The marker stays at the map's centre: moved there after map moves, centred after a drag.
    bool draggingTracksView() const { return m_draggingTracksView; }
    void setDraggingTracksView(bool tracks) { m_draggingTracksView = tracks; }
    bool canShowCallout() const { return m_canShowCallout; }
    void setCanShowCallout(bool canShow) { m_canShowCallout = canShow; }

private:
    QVariant m_viewingDirection;
    ManagedObject *m_object = nullptr;
    QPointer<ManagedObjectContext> m_objectGuard;
    QVariant m_referenceValue;
    QDateTime m_timestamp;
    QColor m_selectedPinTintColor;
    QColor m_defaultPinTintColor;
    float m_displayPriority = 0;
    bool m_draggable = false;
    bool m_draggingTracksView = false;
    bool m_canShowCallout = false;
};

using ZMPinAnnotationPtr = std::shared_ptr<ZMPinAnnotation>;

// Blank pins for a build of tens of thousands of markers, made in blocks of a few hundred: that
// many small allocations cost far more than their size on a heap that opening a project has just
// left fragmented, and first touching that much fresh memory costs more than filling the pins in.
// `prepare` has a worker thread make the blocks for a number of pins known before the build (the
// project's photos while its window comes up); `make` takes them as they are ready, and makes a
// block itself when none is, never waiting for the worker. Each pin shares the ownership of its
// block (an aliasing shared_ptr); a block goes with its last pin, whichever thread made it.
class ZMPinAnnotationStock
{
public:
    ZMPinAnnotationStock();
    ~ZMPinAnnotationStock();
    ZMPinAnnotationStock(const ZMPinAnnotationStock &) = delete;
    ZMPinAnnotationStock &operator=(const ZMPinAnnotationStock &) = delete;

    // Starts making blocks for `count` pins on a worker (none when a worker is already at it,
    // or for fewer than a few blocks' worth).
    void prepare(qsizetype count);
    // A blank pin, default-constructed.
    ZMPinAnnotationPtr make();
    // The build is over: the worker stops and the blocks not taken are let go.
    void finish();
    // Pins taken from blocks the worker made (for tests).
    qsizetype preparedPinsTaken() const { return m_preparedTaken; }

    static constexpr qsizetype kBlockSize = 256;

private:
    struct Prepared;
    std::shared_ptr<Prepared> m_prepared;
    std::shared_ptr<ZMPinAnnotation[]> m_block;
    qsizetype m_used = 0;
    bool m_blockPrepared = false;
    qsizetype m_preparedTaken = 0;
};
