/*
 * Runs the completion popup of one line edit and decides itself when the popup opens. Each edit by
 * the user reaches textEdited, which gathers the matching values of saved places and the matching
 * defaults, puts them into the completer's model, and opens or hides the popup. The event filter
 * sees a key press before the field handles it, so a backspace is already marked when the edit it
 * causes arrives. Choosing an entry fills the field and reports the editing as finished.
 */
#include "places/ZMPlacesDetailAutocompletionHelper.h"

#include "model/Place.h"
#include "places/ZMPlacesManager.h"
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

QString fold(const QString &text) { return zmFoldString(text, Predicate::CaseInsensitive | Predicate::DiacriticInsensitive); }

} // namespace

ZMPlacesDetailAutocompletionHelper::ZMPlacesDetailAutocompletionHelper(QLineEdit *textField, const QString &placeAttributeName,
                                                                       QObject *controller, const QStringList &defaultValues)
    : QObject(textField)
    , m_textField(textField)
    , m_placeAttributeName(placeAttributeName)
    , m_controller(controller)
    , m_defaultValues(defaultValues)
{
    // Kept index by index beside m_defaultValues, so the defaults are folded once and not at every
    // keystroke; the two lists must change together.
    for (const QString &value : defaultValues)
        m_foldedDefaults << fold(value);
    m_model = new QStringListModel(this);
    m_completer = new QCompleter(m_model, this);
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setMaxVisibleItems(12);
    // Driven from here, not by the field, so that the rules above decide when the list shows.
    m_completer->setWidget(textField);
    ZMCompletionList::showNamesWhole(m_completer);
    // setText() does not emit textEdited, so a choice does not open the list again.
    // editingFinished is emitted by hand so that the field's owner takes the value as if the user
    // had left the field.
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), textField, [textField](const QString &value) {
        textField->setText(value);
        emit textField->editingFinished();
    });
    textField->installEventFilter(this);
    // While the list is open the keys go to the list, which hands them to the field past the
    // field's filters: Backspace is seen there.
    m_completer->popup()->installEventFilter(this);
    connect(textField, &QLineEdit::textEdited, this, &ZMPlacesDetailAutocompletionHelper::textEdited);
}

ZMPlacesDetailAutocompletionHelper::~ZMPlacesDetailAutocompletionHelper() = default;

bool ZMPlacesDetailAutocompletionHelper::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: the field's own destructor sends it events, and comparing with the guarded
    // pointer casts to a line edit that by then is only a widget.
    if (event->type() == QEvent::KeyPress && (watched == m_textField || watched == m_completer->popup())) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Backspace)
            m_didPressBackspaceKey = true;
    }
    return QObject::eventFilter(watched, event);
}

QStringList ZMPlacesDetailAutocompletionHelper::completionsForText(const QString &text) const
{
    if (text.isEmpty())
        return {};
    QStringList completions;
    QSet<QString> seen;
    if (const auto places = ZMPlacesManager::sharedPlacesManager()->placesWithPrefix(text, m_placeAttributeName, true, 10)) {
        for (const Place *place : *places) {
            const QString value = place->value(m_placeAttributeName).toString();
            // Duplicates are compared exactly: "germany" from a place and the default "Germany"
            // both stay in the list.
            if (!value.isEmpty() && !seen.contains(value)) {
                seen.insert(value);
                completions << value;
            }
        }
    }
    const QString folded = fold(text);
    for (qsizetype i = 0; i < m_defaultValues.size(); ++i) {
        if (m_foldedDefaults[i].startsWith(folded) && !seen.contains(m_defaultValues[i])) {
            seen.insert(m_defaultValues[i]);
            completions << m_defaultValues[i];
        }
    }
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(completions.begin(), completions.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return completions;
}

int ZMPlacesDetailAutocompletionHelper::preselectedIndex(const QStringList &completions, const QString &text)
{
    // Only the first row is looked at, and case counts: with "Germany" first, "Ger" gives 0 but
    // "ger" gives -1, although both find it.
    return !completions.isEmpty() && completions.first().startsWith(text, Qt::CaseSensitive) ? 0 : -1;
}

void ZMPlacesDetailAutocompletionHelper::textEdited(const QString &text)
{
    if (!m_isAutocompleting && !m_didPressBackspaceKey) {
        m_isAutocompleting = true;
        const QStringList completions = completionsForText(text);
        m_model->setStringList(completions);
        if (completions.isEmpty()) {
            m_completer->popup()->hide();
        } else {
            // The prefix stays empty because the model already holds just the matches, found with
            // accents folded.
            m_completer->setCompletionPrefix(QString());
            m_completer->complete();
            const int row = preselectedIndex(completions, text);
            if (row >= 0)
                m_completer->popup()->setCurrentIndex(m_model->index(row));
        }
        m_isAutocompleting = false;
    }
    // The mark lasts for one edit: it is cleared here, after the test above has used it, so the
    // next typed character completes again.
    if (m_didPressBackspaceKey) {
        m_didPressBackspaceKey = false;
        m_completer->popup()->hide();
    }
}
