#pragma once
// The state of one gap-filling run: the reference photos R (every photo of the project with a
// position and a time, in time order), the position k in R, the chain anchor (the last photo
// filled from R[k]) and the photos waiting for the next reference. Photos come in time order;
// each either takes values from a reference now, waits for the reference after it, or stays as
// it is. Gaps are measured along a chain (reference, nearest filled photo, next photo, ...),
// strictly less than the maximum gap; the values always come from the reference itself.
//
// Main thread only (it reads and changes project photos).

#include <QDateTime>
#include <QList>
#include <QStringList>

class Image;

class ZMGapFillRun
{
public:
    // Which reference a photo takes.
    enum MatchReference : unsigned { Before = 0, After = 1, Nearer = 2 };

    // `references` must be sorted by time and all have a time; `maximumGapSeconds` > 0 to fill
    // anything; `keys` are the value keys copied.
    ZMGapFillRun(QList<Image *> references, unsigned matchReference, double maximumGapSeconds, QStringList keys);

    // One photo (with a time), in time order.
    void step(Image *photo);
    // After the last photo: the waiting photos take the reference after them, when there is one.
    void finish();

    // The keys copied: "latitude", "longitude", then those of "altitude", "heading" and "speed"
    // that `valueKeys` contains (all three when `valueKeys` is empty).
    static QStringList copiedKeys(const QStringList &valueKeys);
    // For each key the target's value becomes the source's (no value included); nothing without
    // a source or target.
    static void copyValueKeys(const QStringList &keys, Image *source, Image *target);

private:
    void fill(Image *photo);
    void resolveWaiting(Image *reference);
    bool withinGap(const QDateTime &a, const QDateTime &b) const;

    QList<Image *> m_references;
    unsigned m_matchReference;
    double m_maximumGapSeconds;
    QStringList m_keys;
    qsizetype m_k = 0;
    Image *m_anchor = nullptr;
    QList<Image *> m_waiting;
    // The waiting photos lie before the first reference: it is the one after them.
    bool m_waitingBeforeFirst = false;
};
