#pragma once
// ZMPlacesDetailAutocompletionHelper: completion for a text field of the place editor (country,
// country code). For the typed text it offers, without duplicates and sorted by the locale's
// collation, the field's attribute values of saved places beginning with it (disabled places too,
// at most 10) and the given default values that begin with it, ignoring case and accents. The
// first completion is preselected when it begins with the typed text exactly. Right after a
// backspace no list pops up, until the next typed character.

#include <QObject>
#include <QPointer>
#include <QStringList>

class QCompleter;
class QLineEdit;
class QStringListModel;

class ZMPlacesDetailAutocompletionHelper : public QObject
{
    Q_OBJECT
public:
    ZMPlacesDetailAutocompletionHelper(QLineEdit *textField, const QString &placeAttributeName, QObject *controller,
                                       const QStringList &defaultValues);
    ~ZMPlacesDetailAutocompletionHelper() override;

    QLineEdit *textField() const { return m_textField; }
    QString placeAttributeName() const { return m_placeAttributeName; }
    QStringList defaultValues() const { return m_defaultValues; }
    QCompleter *completer() const { return m_completer; }

    // The completions for `text` (none for an empty text).
    QStringList completionsForText(const QString &text) const;
    // The row preselected for `text` in `completions`, -1 for none.
    static int preselectedIndex(const QStringList &completions, const QString &text);

    bool didPressBackspaceKey() const { return m_didPressBackspaceKey; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void textEdited(const QString &text);

    QPointer<QLineEdit> m_textField;
    QString m_placeAttributeName;
    QPointer<QObject> m_controller;
    QStringList m_defaultValues;
    QStringList m_foldedDefaults;
    QCompleter *m_completer = nullptr;
    QStringListModel *m_model = nullptr;
    bool m_isAutocompleting = false;
    bool m_didPressBackspaceKey = false;
};
