/*
 * Each edit the user makes in the field reaches textEdited, which computes the list, loads it into
 * the string model and opens or hides the completer's popup. The event filter sees a key press
 * before the field does, so the Backspace flag is already set when the resulting edit arrives;
 * textEdited clears it at its end. The static completions overload gathers and sorts the values
 * without touching any widget, and the member overload feeds it this helper's key, context and
 * default values. The source of saved places is one function shared by all helpers.
 */
#include "photos/ZMInspectorAutocompletionHelper.h"

#include "model/Image.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "ui/ZMCompletionList.h"

#include <QAbstractItemView>
#include <QCollator>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSet>
#include <QStringListModel>

#include <algorithm>

namespace {

// The provider is built on first use, so it can be installed at any point of start-up. Until then
// it is empty, which is why callers test it before calling.
ZMInspectorAutocompletionHelper::PlaceValuesProvider &placeValuesProvider()
{
    static ZMInspectorAutocompletionHelper::PlaceValuesProvider provider;
    return provider;
}

// Decomposition splits an accented letter into its base letter and combining marks, the loop drops
// the marks, and case folding comes last: "É" becomes "e".
QString folded(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing && c.category() != QChar::Mark_SpacingCombining)
            result.append(c);
    return result.toCaseFolded();
}

constexpr int kMaxPlaces = 10;

} // namespace

ZMInspectorAutocompletionHelper::ZMInspectorAutocompletionHelper(QLineEdit *field, const QString &key, const QString &placeAttributeName,
                                                                 ContextProvider context, QObject *parent)
    : QObject(parent), m_field(field), m_key(key), m_placeAttributeName(placeAttributeName), m_context(std::move(context))
{
    // Without a field the completer and model stay null; textEdited tests the completer for this
    // reason.
    if (!field)
        return;
    m_model = new QStringListModel(this);
    m_completer = new QCompleter(m_model, this);
    // The list is ours, already filtered and ordered: the completer shows it as it is.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setWidget(field);
    ZMCompletionList::showNamesWhole(m_completer);
    // setText emits textChanged but not textEdited, so a choice does not open the list again. It
    // also clears the modified flag, so setModified has to come after it.
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), field, [field](const QString &chosen) {
        field->setText(chosen);
        field->setModified(true);
    });
    connect(field, &QLineEdit::textEdited, this, &ZMInspectorAutocompletionHelper::textEdited);
    field->installEventFilter(this);
}

ZMInspectorAutocompletionHelper::~ZMInspectorAutocompletionHelper()
{
    if (m_field)
        m_field->removeEventFilter(this);
}

void ZMInspectorAutocompletionHelper::setPlaceValuesProvider(PlaceValuesProvider provider)
{
    placeValuesProvider() = std::move(provider);
}

bool ZMInspectorAutocompletionHelper::beginsWithFolded(const QString &text, const QString &prefix)
{
    return folded(text).startsWith(folded(prefix));
}

bool ZMInspectorAutocompletionHelper::eventFilter(QObject *watched, QEvent *event)
{
    // The key is only noted here, not consumed: the base class result lets it go on to the field.
    if (event->type() == QEvent::KeyPress && watched == m_field.data()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Backspace)
            m_didPressBackspaceKey = true;
    }
    return QObject::eventFilter(watched, event);
}

void ZMInspectorAutocompletionHelper::textEdited(const QString &text)
{
    // The m_isAutocompleting flag keeps an edit signalled while the list is being shown from
    // starting a second round inside the first.
    if (!m_isAutocompleting && !m_didPressBackspaceKey && m_completer) {
        m_isAutocompleting = true;
        int selected = -1;
        const QStringList list = completions(text, &selected);
        m_model->setStringList(list);
        // An empty result must close the popup left open by the previous character.
        if (list.isEmpty()) {
            m_completer->popup()->hide();
        } else {
            m_completer->setCompletionPrefix(QString());
            m_completer->complete();
            if (selected >= 0)
                m_completer->popup()->setCurrentIndex(m_model->index(selected));
        }
        m_isAutocompleting = false;
    } else if (m_didPressBackspaceKey && m_completer) {
        m_completer->popup()->hide();
    }
    m_didPressBackspaceKey = false;
}

QStringList ZMInspectorAutocompletionHelper::completions(const QString &text, int *selectedIndex) const
{
    // The context is asked for anew on every call, so a change of context takes effect with the
    // next edit.
    return completions(text, m_key, m_placeAttributeName, m_context ? m_context() : nullptr, m_defaultValues, selectedIndex);
}

QStringList ZMInspectorAutocompletionHelper::completions(const QString &text, const QString &key, const QString &placeAttributeName,
                                                         ManagedObjectContext *context, const QStringList &defaultValues, int *selectedIndex)
{
    if (selectedIndex)
        *selectedIndex = -1;
    // This return comes before all sources: without a context, saved places and default values are
    // not offered either.
    if (text.isEmpty() || !context)
        return {};
    // Duplicates are dropped by exact comparison, so "Paris" and "paris" both stay in the list.
    QSet<QString> values;
    Error error;
    const Predicate predicate = Predicate::format(QStringLiteral("%K BEGINSWITH[cd] %@"), {key, text}, &error);
    if (!error) {
        Error fetchError;
        // A failed fetch offers no photo values; the other sources still count.
        for (ManagedObject *object : context->executeFetchRequest(FetchRequest(Image::entityName(), predicate), &fetchError)) {
            const QVariant value = object->value(key);
            if (value.isValid() && !value.toString().isEmpty())
                values.insert(value.toString());
        }
    }
    // The provider's values are taken as matching the prefix already; only empty ones are dropped.
    if (!placeAttributeName.isEmpty())
        if (const PlaceValuesProvider &provider = placeValuesProvider())
            for (const QString &value : provider(text, placeAttributeName, kMaxPlaces))
                if (!value.isEmpty())
                    values.insert(value);
    // The default values arrive unfiltered, so the prefix test is made here.
    for (const QString &value : defaultValues)
        if (beginsWithFolded(value, text))
            values.insert(value);

    QStringList list(values.cbegin(), values.cend());
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode puts "Zone 2" before "Zone 10". The collator ignores case and finds "Paris" and
    // "paris" equal; the plain comparison then decides, so the set's arbitrary order never shows
    // in the result.
    std::sort(list.begin(), list.end(), [&collator](const QString &a, const QString &b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    // This test respects case, unlike the matching above: with "Paris" first, "Par" gives 0 and
    // "par" leaves -1.
    if (selectedIndex && !list.isEmpty() && list.first().startsWith(text))
        *selectedIndex = 0;
    return list;
}
