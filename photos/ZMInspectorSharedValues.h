#pragma once
// The values that the inspector's photos share, for several keys at once, gathered in one walk
// over the photos that can be taken in steps: a selection of every photo of a large project is
// summed up over a few turns of the event loop, not in one. A key leaves the walk at the first
// photo whose value differs from the first photo's ("Multiple Values"). The photos are read as
// they are when compared: a change to them after a step is not seen by the earlier steps.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class Image;

class ZMInspectorSharedValues
{
public:
    ZMInspectorSharedValues() = default;
    // Starts the walk over `images` (compared with the first) for each of `keys`.
    ZMInspectorSharedValues(const QList<Image *> &images, const QStringList &keys);

    // Compares further photos until about `comparisons` values were compared (at least one photo)
    // or every photo was; returns whether every key is now known.
    bool advance(qsizetype comparisons);
    // Compares every photo left.
    void finish();
    bool isComplete() const { return m_open == 0; }
    const QList<Image *> &images() const { return m_images; }
    bool hasKey(const QString &key) const;

    // The value every photo has for `key` (invalid: none, or `*multiple` set when they differ).
    // Meant for a complete walk.
    QVariant value(const QString &key, bool *multiple = nullptr) const;

private:
    struct Key
    {
        QString key;
        int stored = -1;       // the stored attribute it reads as a function of, or -1
        QVariant first;        // the first photo's value
        QVariant storedFirst;  // the first photo's stored value (stored >= 0)
        bool multiple = false;
        bool done = false;
    };

    QList<Image *> m_images;
    QList<Key> m_keys;
    qsizetype m_next = 1; // the next photo to compare
    qsizetype m_open = 0; // keys still walking
};
