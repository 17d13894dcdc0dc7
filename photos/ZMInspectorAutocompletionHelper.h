#pragma once
// Completion of a place-name field (location, city, province, country, country code) while the
// user types: a list drops down at once with the values of the same Image attribute that the
// project's photos carry, the values of the matching attribute among at most 10 saved places, and
// for the country fields the country names or alpha-2 codes that begin with the text; distinct,
// sorted in the localized standard order. The list comes back after every typed character, never
// after Backspace; choosing an entry only puts its text into the field.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class ManagedObjectContext;
class QCompleter;
#include <QLineEdit>
class QStringListModel;

class ZMInspectorAutocompletionHelper : public QObject
{
    Q_OBJECT
public:
    // The project's context (nullptr: nothing to offer from photos).
    using ContextProvider = std::function<ManagedObjectContext *()>;

    ZMInspectorAutocompletionHelper(QLineEdit *field, const QString &key, const QString &placeAttributeName,
                                    ContextProvider context, QObject *parent = nullptr);
    ~ZMInspectorAutocompletionHelper() override;

    QLineEdit *textField() const { return qobject_cast<QLineEdit *>(m_field.data()); }
    QString key() const { return m_key; }
    QString placeAttributeName() const { return m_placeAttributeName; }
    QStringList defaultValues() const { return m_defaultValues; }
    void setDefaultValues(const QStringList &values) { m_defaultValues = values; }
    QCompleter *completer() const { return m_completer; }

    // The list for `text` and the entry to pre-select (0 when the first entry begins with the
    // text exactly, else -1).
    QStringList completions(const QString &text, int *selectedIndex = nullptr) const;
    static QStringList completions(const QString &text, const QString &key, const QString &placeAttributeName,
                                   ManagedObjectContext *context, const QStringList &defaultValues, int *selectedIndex = nullptr);

    // The saved places' values of an attribute that begin with a prefix (case and diacritics
    // ignored, disabled places left out), at most `maxCount`: installed by the places feature.
    using PlaceValuesProvider = std::function<QStringList(const QString &prefix, const QString &attribute, int maxCount)>;
    static void setPlaceValuesProvider(PlaceValuesProvider provider);

    // Whether `text` begins with `prefix`, case and diacritics ignored.
    static bool beginsWithFolded(const QString &text, const QString &prefix);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void textEdited(const QString &text);

    // The field, watched as an object: this helper is often the field's child, destroyed by
    // ~QWidget when the field is no line edit any more.
    QPointer<QObject> m_field;
    QString m_key;
    QString m_placeAttributeName;
    ContextProvider m_context;
    QStringList m_defaultValues;
    QCompleter *m_completer = nullptr;
    QStringListModel *m_model = nullptr;
    bool m_isAutocompleting = false;
    bool m_didPressBackspaceKey = false;
};
