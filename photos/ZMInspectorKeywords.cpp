/*
 * Keeps three collections in step: the keywords found on the photos, those common to all of them,
 * and those the user touched. load fills the first two and empties the third, didAddTokens and
 * tokensDidChange add to the third, and commit compares the field's tokens with them to decide
 * what to write. commit therefore needs a preceding load of the same photos. Keywords are compared
 * exactly, case included; only the completions, which use none of this state, match more loosely.
 */
#include "photos/ZMInspectorKeywords.h"

#include "model/Image.h"
#include "model/Keyword.h"
#include "photos/ZMInspectorAutocompletionHelper.h"
#include "platform/UserDefaults.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "util/VKStringAdditions.h"

#include <QCollator>

#include <algorithm>

namespace {

// Names that differ only in case compare as equal here; the stable sort keeps them in the order
// they came in.
void sortLocalized(QStringList *list)
{
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list->begin(), list->end(), [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
}

QStringList matching(const QStringList &values, const QString &prefix)
{
    QStringList result;
    for (const QString &value : values)
        if (ZMInspectorAutocompletionHelper::beginsWithFolded(value, prefix))
            result << value;
    return result;
}

} // namespace

// With photos carrying [sea, sun] and [sun, sky], the existing list becomes sea, sun, sky and the
// common set holds only sun.
void ZMInspectorKeywords::load(const QList<Image *> &images)
{
    m_existing.clear();
    m_common.clear();
    m_modified.clear();
    QSet<QString> seen;
    // A flag marks the first photo because an empty common set cannot: if the first photo has no
    // keywords, the second must not seed the set again.
    bool first = true;
    for (Image *image : images) {
        // Shown as they are written.
        const QStringList keywords = vk_writtenTexts(image->keywordStrings(), VKTextLines::Single);
        for (const QString &keyword : keywords)
            if (!seen.contains(keyword)) {
                seen.insert(keyword);
                m_existing << keyword;
            }
        // Once no keyword is common to all, none becomes common again: no set is made.
        if (first)
            m_common = QSet<QString>(keywords.cbegin(), keywords.cend());
        else if (keywords.isEmpty())
            m_common.clear();
        else if (!m_common.isEmpty())
            m_common.intersect(QSet<QString>(keywords.cbegin(), keywords.cend()));
        first = false;
    }
}

// A newly typed keyword is not in the existing list and so is never faded.
bool ZMInspectorKeywords::isFaded(const QString &keyword) const
{
    return m_existing.contains(keyword) && !m_common.contains(keyword) && !m_modified.contains(keyword);
}

// Typing a faded keyword again marks it as touched, and commit then gives it to every photo.
void ZMInspectorKeywords::didAddTokens(const QStringList &tokens)
{
    for (const QString &token : tokens)
        m_modified.insert(token);
}

// Marks are only added here. A keyword that was removed and then put back stays touched, so commit
// counts it as added for all photos.
void ZMInspectorKeywords::tokensDidChange(const QStringList &tokens)
{
    for (const QString &keyword : std::as_const(m_existing))
        if (!tokens.contains(keyword))
            m_modified.insert(keyword);
}

QStringList ZMInspectorKeywords::updatedRecentKeywords(const QStringList &recent, const QStringList &tokens)
{
    QStringList list;
    for (const QString &keyword : recent + tokens)
        if (!keyword.isEmpty() && !list.contains(keyword))
            list << keyword;
    // The oldest entries are at the front: 19 stored keywords and 3 new ones make 22, and the
    // first two go.
    while (list.size() > MaximumRecentKeywords)
        list.removeFirst();
    return list;
}

// New keywords land beside their neighbours in the field. For photo [a, c], tokens [a, b, c] and
// added [b], the point is 1 after a, b is inserted there, and the result is [a, b, c].
QStringList ZMInspectorKeywords::mergedKeywords(const QStringList &photoKeywords, const QStringList &tokens, const QStringList &added,
                                                const QStringList &removed)
{
    QStringList list = photoKeywords;
    // If the photo lacks the first token, indexOf gives -1 and the point starts at 0, the front of
    // the list.
    qsizetype point = tokens.isEmpty() ? 0 : list.indexOf(tokens.first()) + 1;
    for (const QString &keyword : tokens) {
        // A token the photo has only moves the point, so the photo's own order is kept. One that
        // is neither on the photo nor added is skipped, which keeps a faded keyword off the photos
        // that lack it.
        const qsizetype at = list.indexOf(keyword);
        if (at >= 0) {
            point = at + 1;
        } else if (added.contains(keyword)) {
            list.insert(point, keyword);
            ++point;
        }
    }
    for (const QString &keyword : removed)
        list.removeAll(keyword);
    return list;
}

bool ZMInspectorKeywords::commit(const QStringList &tokens, const QList<Image *> &images)
{
    UserDefaults *defaults = UserDefaults::standard();
    defaults->setValue(RecentKeywordsKey, updatedRecentKeywords(defaults->value(RecentKeywordsKey).toStringList(), tokens));
    if (images.isEmpty())
        return false;
    // For a single photo the field's list is the whole truth: it carries order and deletions, so
    // no merge is needed.
    if (images.size() == 1) {
        images.first()->setKeywordStrings(tokens);
        return true;
    }
    // Touched keywords count as added even if some photos have them; the merge does not insert
    // them twice.
    QStringList added;
    for (const QString &keyword : tokens)
        if (!m_existing.contains(keyword) || m_modified.contains(keyword))
            added << keyword;
    QStringList removed;
    for (const QString &keyword : std::as_const(m_existing))
        if (!tokens.contains(keyword))
            removed << keyword;
    // With several photos, merely reordering the tokens changes neither list, so nothing is
    // written.
    if (added.isEmpty() && removed.isEmpty())
        return false;
    for (Image *image : images) {
        // Merged with the keywords as the field shows them, so that a keyword shown is the one
        // removed.
        const QStringList current = image->keywordStrings();
        const QStringList merged = mergedKeywords(vk_writtenTexts(current, VKTextLines::Single), tokens, added, removed);
        // The comparison is with the photo's raw list, so keywords whose written form differs from
        // the stored one are also rewritten.
        if (merged != current)
            image->setKeywordStrings(merged);
    }
    // The state is rebuilt from what was written, so the next commit starts from the photos'
    // keywords (a keyword added and deleted again is then among the removed ones).
    load(images);
    return true;
}

QStringList ZMInspectorKeywords::completions(const QString &substring, ManagedObjectContext *context, const QStringList &recent,
                                             const QStringList &favorites, int *selectedIndex)
{
    if (selectedIndex)
        *selectedIndex = -1;
    if (substring.isEmpty())
        return {};
    QStringList project;
    if (context) {
        Error error;
        const Predicate predicate = Predicate::format(QStringLiteral("%K BEGINSWITH[cd] %@"), {QStringLiteral("name"), substring}, &error);
        if (!error) {
            Error fetchError;
            for (ManagedObject *object : context->executeFetchRequest(FetchRequest(Keyword::entityName(), predicate), &fetchError)) {
                const QString name = object->value(QStringLiteral("name")).toString();
                if (!name.isEmpty() && !project.contains(name))
                    project << name;
            }
        }
        sortLocalized(&project);
    }
    QStringList result;
    bool made = false;
    // Recent keywords join in from three characters on, or earlier if the project has no match:
    // with "Beach" in the project, "be" leaves them out and "bea" brings them in.
    if (project.isEmpty() || substring.size() >= 3) {
        const QStringList recents = matching(recent, substring);
        if (!recents.isEmpty()) {
            result = project;
            for (const QString &keyword : recents)
                if (!result.contains(keyword))
                    result << keyword;
            sortLocalized(&result);
            made = true;
        }
    }
    if (!made)
        result = project;
    const QStringList favourites = matching(favorites, substring);
    // Inserted favourites keep their own order at the front, while one already listed stays where
    // it was sorted: favourites [Sun, Sea] and result [Sand, Sea] give [Sun, Sand, Sea].
    qsizetype position = 0;
    for (const QString &keyword : favourites) {
        if (result.contains(keyword))
            continue;
        result.insert(std::min(position, result.size()), keyword);
        ++position;
    }
    // Checked after the favourites are in, since one of them may now be the first entry.
    if (selectedIndex && !result.isEmpty() && result.first().startsWith(substring))
        *selectedIndex = 0;
    return result;
}
