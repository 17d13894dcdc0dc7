#pragma once
// The keyword editing of the inspector: the keywords of the selected photos as one list of tokens
// (the union, in order of first appearance), those not every photo carries drawn faded, and an
// edit merged back into each photo's own list: added keywords go to every photo, removed ones
// leave every photo, faded ones the user left alone stay only where they were. Completions come
// from the project's keywords, the recent keywords ("recentKeywords", the last 20 committed) and
// the favourites ("favoriteKeywords", listed first).

#include <QList>
#include <QSet>
#include <QStringList>

class Image;
class ManagedObjectContext;

class ZMInspectorKeywords
{
public:
    static inline const QString RecentKeywordsKey = QStringLiteral("recentKeywords");
    static inline const QString FavoriteKeywordsKey = QStringLiteral("favoriteKeywords");
    static constexpr int MaximumRecentKeywords = 20;

    // Rebuilds the state from the photos (in selection order); forgets the user's changes.
    void load(const QList<Image *> &images);
    // The field's tokens after a load.
    QStringList keywordStrings() const { return m_existing; }
    QStringList existingKeywordStrings() const { return m_existing; }
    QSet<QString> commonKeywordStrings() const { return m_common; }
    QSet<QString> modifiedKeywordStrings() const { return m_modified; }

    // Whether a token is drawn faded: on some of the photos only, and not touched by the user.
    bool isFaded(const QString &keyword) const;
    // The user typed these tokens.
    void didAddTokens(const QStringList &tokens);
    // The field's tokens now: keywords the user removed count as touched.
    void tokensDidChange(const QStringList &tokens);

    // Commits the field's list: the recent list first, then the photos (one: its list becomes
    // `tokens`; several: the merge). Returns whether photos were written.
    bool commit(const QStringList &tokens, const QList<Image *> &images);
    // The recent list after committing `tokens` to `recent` (a keyword already present keeps
    // its place; the oldest go beyond 20).
    static QStringList updatedRecentKeywords(const QStringList &recent, const QStringList &tokens);
    // One photo's list after the merge of `tokens` with the added and removed keywords.
    static QStringList mergedKeywords(const QStringList &photoKeywords, const QStringList &tokens, const QStringList &added,
                                      const QStringList &removed);

    // Completions for a typed substring, and the entry to pre-select.
    static QStringList completions(const QString &substring, ManagedObjectContext *context, const QStringList &recent,
                                   const QStringList &favorites, int *selectedIndex = nullptr);

private:
    QStringList m_existing;
    QSet<QString> m_common;
    QSet<QString> m_modified;
};
