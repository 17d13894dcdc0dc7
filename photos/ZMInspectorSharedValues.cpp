/*
 * Finds out which keys have one value across a group of photos, in slices so that a caller can
 * spread the work. The constructor reads the first photo's values, and advance compares further
 * photos with them until it returns true; finish runs it to the end. Until then value returns the
 * first photo's value for a key with no difference found yet, so that answer is provisional.
 */
#include "photos/ZMInspectorSharedValues.h"

#include "model/Image.h"
#include "platform/store/EntityDescription.h"

#include <algorithm>
#include <limits>

ZMInspectorSharedValues::ZMInspectorSharedValues(const QList<Image *> &images, const QStringList &keys) : m_images(images)
{
    if (images.isEmpty())
        return;
    // A stored attribute that the photo does not work out itself reads as a function of its
    // stored value: photos whose stored values are equal show equal values, and only the others
    // need their value read.
    static const QStringList derived = Image::derivedKeys();
    const Image *first = images.first();
    m_keys.reserve(keys.size());
    for (const QString &key : keys) {
        Key entry;
        entry.key = key;
        entry.first = first->value(key);
        // An index of -1 rules out the stored-value shortcut, and advance then compares the values
        // as read.
        entry.stored = derived.contains(key) ? -1 : first->entity()->attributeIndex(key);
        if (entry.stored >= 0)
            entry.storedFirst = first->storedAttributeValueAt(entry.stored);
        entry.done = images.size() == 1;
        m_keys.append(entry);
    }
    m_open = images.size() == 1 ? 0 : m_keys.size();
}

// The budget is checked only after a whole photo: with 5 keys open and a budget of 12, it stops
// after three photos and 15 comparisons.
bool ZMInspectorSharedValues::advance(qsizetype comparisons)
{
    const Image *first = m_images.isEmpty() ? nullptr : m_images.first();
    qsizetype spent = 0;
    while (m_open > 0 && m_next < m_images.size()) {
        const Image *image = m_images.at(m_next++);
        // Attribute indexes come from the first photo's entity, so they are used only on photos of
        // that same entity.
        const bool sameEntity = image->entity() == first->entity();
        for (Key &entry : m_keys) {
            if (entry.done)
                continue;
            ++spent;
            if (sameEntity && entry.stored >= 0 && image->storedAttributeValueAt(entry.stored) == entry.storedFirst)
                continue;
            // Differing stored values do not settle it, since they may still read the same; the
            // value read decides.
            if (image->value(entry.key) != entry.first) {
                entry.multiple = true;
                entry.done = true;
                --m_open;
            }
        }
        if (spent >= comparisons)
            break;
    }
    // Keys still open after the last photo are shared by all, so they close without the multiple
    // mark.
    if (m_next >= m_images.size()) {
        for (Key &entry : m_keys)
            entry.done = true;
        m_open = 0;
    }
    return isComplete();
}

void ZMInspectorSharedValues::finish()
{
    while (!advance(std::numeric_limits<qsizetype>::max())) {
    }
}

bool ZMInspectorSharedValues::hasKey(const QString &key) const
{
    return std::any_of(m_keys.cbegin(), m_keys.cend(), [&](const Key &entry) { return entry.key == key; });
}

// An unknown key also gives an invalid value with multiple false; hasKey tells the two cases
// apart.
QVariant ZMInspectorSharedValues::value(const QString &key, bool *multiple) const
{
    if (multiple)
        *multiple = false;
    for (const Key &entry : m_keys) {
        if (entry.key != key)
            continue;
        if (entry.multiple) {
            if (multiple)
                *multiple = true;
            return {};
        }
        return entry.first;
    }
    return {};
}
