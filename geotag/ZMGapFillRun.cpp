/*
 * Fills photos from reference photos in one pass over time. step moves m_k past each reference no
 * later than the photo, then fills the photo at once or parks it in m_waiting. Reaching the next
 * reference settles the parked photos, and finish settles those left at the end. Photos are held
 * as plain pointers between calls, so they must stay alive until finish.
 */
#include "geotag/ZMGapFillRun.h"

#include "model/Image.h"

#include <cmath>

ZMGapFillRun::ZMGapFillRun(QList<Image *> references, unsigned matchReference, double maximumGapSeconds,
                           QStringList keys)
    : m_references(std::move(references)), m_matchReference(matchReference), m_maximumGapSeconds(maximumGapSeconds),
      m_keys(std::move(keys))
{
}

QStringList ZMGapFillRun::copiedKeys(const QStringList &valueKeys)
{
    QStringList keys{QStringLiteral("latitude"), QStringLiteral("longitude")};
    for (const char *key : {"altitude", "heading", "speed"})
        if (valueKeys.isEmpty() || valueKeys.contains(QLatin1String(key)))
            keys.append(QLatin1String(key));
    return keys;
}

void ZMGapFillRun::copyValueKeys(const QStringList &keys, Image *source, Image *target)
{
    if (!source || !target)
        return;
    for (const QString &key : keys)
        target->setValue(key, source->value(key));
}

bool ZMGapFillRun::withinGap(const QDateTime &a, const QDateTime &b) const
{
    // Before and Nearer also measure photos earlier than the first reference, so the sign is
    // dropped: -30 s counts as 30.
    return std::fabs(double(a.msecsTo(b)) / 1000.0) < m_maximumGapSeconds;
}

void ZMGapFillRun::step(Image *photo)
{
    const QDateTime t = photo ? photo->timestamp() : QDateTime();
    if (m_references.isEmpty() || !t.isValid())
        return;
    const QDateTime first = m_references.first()->timestamp();
    if (m_matchReference == After && t < first) {
        // Before the first reference, the reference after the photo is the first one.
        m_waiting.append(photo);
        m_waitingBeforeFirst = true;
        return;
    }
    // Must precede the move of m_k: these photos belong to reference 0, but the block below would
    // give them reference 1.
    if (m_waitingBeforeFirst) {
        resolveWaiting(m_references.first());
        m_waitingBeforeFirst = false;
    }

    const qsizetype count = m_references.size();
    if (m_k + 1 < count && !(m_references.at(m_k + 1)->timestamp() > t)) {
        const qsizetype j = m_k + 1;
        do {
            m_anchor = nullptr;
            ++m_k;
        } while (m_k + 1 < count && !(m_references.at(m_k + 1)->timestamp() > t));
        // A photo that moves m_k from 0 to 3 still leaves the waiting ones to reference 1, the
        // first after them.
        resolveWaiting(m_references.at(j));
    }

    Image *prev = m_references.at(m_k);
    Image *next = m_k + 1 < count ? m_references.at(m_k + 1) : nullptr;
    switch (m_matchReference) {
    case Before:
        fill(photo);
        break;
    case After:
        m_waiting.append(photo);
        break;
    // With references at 0 and 100 s, a photo at 51 s waits for the later one; a tie at 50 s takes
    // the earlier.
    case Nearer: {
        const QDateTime prevTime = prev->timestamp();
        const QDateTime nextTime = next ? next->timestamp() : QDateTime();
        if (!prevTime.isValid())
            m_waiting.append(photo);
        else if (!nextTime.isValid())
            fill(photo);
        else if (prevTime.msecsTo(t) > t.msecsTo(nextTime))
            m_waiting.append(photo);
        else
            fill(photo);
        break;
    }
    default:
        break;
    }
}

void ZMGapFillRun::fill(Image *photo)
{
    Image *prev = m_references.at(m_k);
    Image *anchor = m_anchor ? m_anchor : prev;
    // With a 60 s maximum and a reference at 0, photos at 50 and 100 s are filled; one at 170 s is
    // 70 s from the anchor and is not.
    if (!withinGap(photo->timestamp(), anchor->timestamp()))
        return;
    copyValueKeys(m_keys, prev, photo);
    m_anchor = photo;
}

void ZMGapFillRun::resolveWaiting(Image *reference)
{
    // Runs backwards so the chain grows away from the reference: with a 60 s maximum and a
    // reference at 100 s, 50 s is filled first, which brings 10 s into reach.
    QDateTime chain = reference->timestamp();
    for (auto it = m_waiting.crbegin(); it != m_waiting.crend(); ++it) {
        Image *photo = *it;
        const QDateTime t = photo->timestamp();
        if (double(t.msecsTo(chain)) / 1000.0 < m_maximumGapSeconds) {
            copyValueKeys(m_keys, reference, photo);
            chain = t;
        }
    }
    m_waiting.clear();
}

void ZMGapFillRun::finish()
{
    if (m_references.isEmpty())
        return;
    if (m_waitingBeforeFirst) {
        resolveWaiting(m_references.first());
        m_waitingBeforeFirst = false;
        return;
    }
    if (m_k + 1 < m_references.size())
        resolveWaiting(m_references.at(m_k + 1));
}
