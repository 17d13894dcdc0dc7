#pragma once
// AttributeValues: the attribute values of one object, by attribute index (0..63). Only values
// that are present take room: a bit per attribute says which are, and the values sit in index
// order in one array (a photo has some forty attributes and seldom more than a dozen values, and
// a project holds tens of thousands of photos). An absent value reads as an invalid QVariant.
// Copies share the values until one of them changes (a save takes the values of thousands of
// objects at once, and their writing may read them on another thread).

#include <QList>
#include <QVariant>

#include <bit>

class AttributeValues
{
public:
    // The value of attribute `index` (an invalid QVariant when absent); valid until the next change.
    const QVariant &at(int index) const
    {
        if (!(m_present & bit(index)))
            return absent();
        return m_values.at(qsizetype(position(index)));
    }
    bool contains(int index) const { return m_present & bit(index); }

    // Sets the value of attribute `index`; an invalid value removes it.
    void set(int index, QVariant value)
    {
        const size_t at = position(index);
        if (m_present & bit(index)) {
            if (value.isValid()) {
                m_values[qsizetype(at)] = std::move(value);
            } else {
                m_values.remove(qsizetype(at));
                m_present &= ~bit(index);
            }
        } else if (value.isValid()) {
            m_values.insert(qsizetype(at), std::move(value));
            m_present |= bit(index);
        }
    }

    // Asks the processor to bring the values into its cache ahead of their reading.
    void prefetch() const
    {
        const char *from = reinterpret_cast<const char *>(m_values.data());
        const char *end = from + m_values.size() * sizeof(QVariant);
        for (const char *line = from; line < end; line += 64)
            __builtin_prefetch(line);
    }

    // Room for `count` values, so that filling the object takes one allocation.
    void reserve(size_t count) { m_values.reserve(qsizetype(count)); }
    void clear()
    {
        m_values.clear();
        m_present = 0;
    }

private:
    static quint64 bit(int index) { return quint64(1) << index; }
    // Where the value of `index` is or would go: the number of present values before it.
    size_t position(int index) const { return size_t(std::popcount(m_present & (bit(index) - 1))); }
    static const QVariant &absent()
    {
        static const QVariant none;
        return none;
    }

    quint64 m_present = 0;
    QList<QVariant> m_values;
};
