#pragma once
// PendingValue: the value of a large binary attribute that is still being made on a thread of its
// own (the compressed copy of an imported file), set in its place so that the one who sets it need
// not wait for it.
//
// - As far as the object goes it is the value: undo and redo put back the same pending value.
// - Reading the attribute and saving the object wait until it is made; the object then holds what
//   was made, as though that had been set (no change, no undo step, no notification). What comes
//   out null is absent, as a null QByteArray set in its place would be.
// - When the last copy goes before the value is made (the object was never saved and its context
//   went), the work is asked to stop and waited for.
// - Work started in the background may go slowly (at a low priority) while nobody waits for it: it
//   is told when someone first does, and should hurry from then on.

#include <QMetaType>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

class PendingValue
{
public:
    // Makes the value; `stop` turns true once nobody can read it any more.
    using Work = std::function<QVariant(const std::atomic<bool> &stop)>;

    PendingValue() = default;
    // Starts `work` on a thread of its own (on the calling thread when no thread can be made).
    static PendingValue start(Work work);
    // Work that may go slowly until `awaited` turns true: once someone waits for the value
    // (reading it, or saving its object).
    using BackgroundWork = std::function<QVariant(const std::atomic<bool> &stop, const std::atomic<bool> &awaited)>;
    // Starts `work` as start() does.
    static PendingValue startInBackground(BackgroundWork work);

    // The value made, waiting for it; invalid for a pending value never started.
    QVariant value() const;

    // Whether `v` holds a pending value.
    static bool holds(const QVariant &v);

    bool operator==(const PendingValue &other) const { return d == other.d; }

private:
    struct Result;
    struct Owner;
    std::shared_ptr<Owner> d;
};

Q_DECLARE_METATYPE(PendingValue)

inline bool PendingValue::holds(const QVariant &v) { return v.userType() == qMetaTypeId<PendingValue>(); }
