#pragma once
// OnDemandValue: the value of a large binary attribute that is made from what its maker holds
// each time it is needed, instead of being held (a long track's points in their stored form,
// made from the decoded points the segment holds anyway).
//
// - As far as the object goes it is the value: undo and redo put back the same value, and it
//   stays in the object after a save.
// - Reading the attribute (attributeValueAt(), the generated accessors) gives the bytes made
//   then; the object keeps the value, not the bytes. Nothing is made while nothing reads it.
// - Saving writes it in pieces (its size known first), so that it is never held whole.
// - Made null, it is absent, as a null QByteArray set in its place would be.

#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMetaType>
#include <QVariant>

#include <functional>
#include <memory>

class OnDemandValue
{
public:
    // Gives a piece of the value and its offset in it (bytes); false stops the writing.
    using Piece = std::function<bool(quint64 offset, QByteArrayView bytes)>;

    // The value being written in pieces: its size known before any piece is made.
    class Writing
    {
    public:
        virtual ~Writing() = default;
        // The value's size (bytes).
        virtual quint64 size() const = 0;
        // Makes the value and gives every byte of it once, in pieces. False when it can't be
        // made (`error` set) or `piece` answered false (the error is then its to tell).
        virtual bool write(const Piece &piece, Error *error) = 0;
    };

    // What makes the value; the same bytes every time. Any thread.
    class Maker
    {
    public:
        virtual ~Maker() = default;
        // The whole value; null, with `error` set, when it can't be made.
        virtual QByteArray bytes(Error *error) const = 0;
        // The value to be written in pieces; nullptr, with `error` set, when it can't be made.
        virtual std::unique_ptr<Writing> startWriting(Error *error) const = 0;
        // About how many bytes the value takes, known without making it (for choices such as
        // the pages of a new file).
        virtual quint64 sizeHint() const = 0;
    };

    OnDemandValue() = default;
    explicit OnDemandValue(std::shared_ptr<const Maker> maker) : m_maker(std::move(maker)) {}
    // A value that could not be made (its bytes refused by their writer): reading it gives null
    // and says why on the console; a save that would write it fails with `why`.
    static OnDemandValue failed(const Error &why);

    QByteArray bytes(Error *error = nullptr) const;
    // How many values have been made whole (bytes()) in this process so far, on any thread: a
    // whole value can take as much memory as the rest of a project, so tests and benchmarks
    // check that a path makes none.
    static quint64 madeWholeCount();
    std::unique_ptr<Writing> startWriting(Error *error = nullptr) const;
    // The maker's estimate of the value's size; 0 without a maker.
    quint64 sizeHint() const { return m_maker ? m_maker->sizeHint() : 0; }
    // The maker (for its owner, who may know more about it).
    const Maker *maker() const { return m_maker.get(); }

    // Whether `v` holds an on-demand value.
    static bool holds(const QVariant &v);

    bool operator==(const OnDemandValue &other) const { return m_maker == other.m_maker; }

private:
    std::shared_ptr<const Maker> m_maker;
};

Q_DECLARE_METATYPE(OnDemandValue)

inline bool OnDemandValue::holds(const QVariant &v) { return v.userType() == qMetaTypeId<OnDemandValue>(); }
