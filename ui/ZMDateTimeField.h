#pragma once
// A date and time field that takes a value typed the way people type it.
//
// Typed whole (the whole text selected, or typing from the first section), the field is a plain
// text field until the user leaves it or presses Return: then the text is read in the display
// format with or without leading zeros, four digits for a two-digit year, or in the other forms
// people type (yyyy-MM-dd HH:mm:ss, the camera form yyyy:MM:dd HH:mm:ss, the locale's short date
// and time, a time alone on the date shown; see ZMTypedDateTime, the one reader every date field
// uses). Typed only as far as a first few sections ("2024",
// "2024-06-01", "2024-06-01 14:05"), a date part left out stays as it was and a time part left
// out after a typed one is zero. Typed into a later section, the sections fill one by one as in
// any date field, and the separator typed after a section that filled and moved on by itself is
// taken as its end instead of skipping the next section. A whole value pasted over any part of
// the text replaces the value, and Tab then leaves as after a value typed whole. Text that does
// not read is refused with a note under the field, which keeps its value; refused as a click on
// OK takes the focus, it stops that OK as Return does. Leaving a field that was only clicked into
// changes nothing.

#include <QDateTimeEdit>

#include <functional>

class ZMDateTimeField : public QDateTimeEdit
{
    Q_OBJECT
public:
    explicit ZMDateTimeField(QWidget *parent = nullptr);

    // Takes the value being typed whole, if any. False when its text was refused (the field shows
    // its value again and says why), or was refused just before as a click on a button took the
    // focus (that button's OK stops at the note too); true otherwise. While the typed text does not read,
    // hasAcceptableInput() is false; interpretText() takes a typed value that reads but drops one
    // that does not without a word, so a sheet's OK calls this first.
    bool commitTypedText();
    // A value is being typed whole (not yet read).
    bool isTypingWhole() const { return m_typing; }

    // A time typed alone takes the day that puts it nearest the value shown (within 12 hours;
    // ZMTypedDateTime::nearestToShown) instead of the day shown: for a field where the user types
    // a clock they read, across midnight from the one the field shows. Off by default.
    void setTimeAloneNearestShown(bool nearest) { m_timeAloneNearestShown = nearest; }
    bool timeAloneNearestShown() const { return m_timeAloneNearestShown; }

    // The value `text` gives as typed from the start of the field (see above): the field's value
    // with the date and time sections the display format shows replaced; invalid when the text
    // does not read or the value is out of the field's range (`ambiguous`: two forms read it
    // differently), or when the field keeps its values in a zone (local time, a time zone) and the
    // reading lies in the hour that zone skips as its clocks go forward (`refusal`: the note
    // saying so).
    QDateTime dateTimeFromTypedText(const QString &text, bool *ambiguous = nullptr, QString *refusal = nullptr) const;

    // Looks at a value read from typed or pasted text before the field takes it: a non-empty
    // answer refuses the text with that note (a sheet that reads the field's wall clock in a zone
    // refuses one that zone cannot tell apart). None by default.
    using TypedValueCheck = std::function<QString(const QDateTime &value)>;
    void setTypedValueCheck(TypedValueCheck check) { m_typedValueCheck = std::move(check); }

signals:
    // Typed or pasted text was refused; `message` is the note shown.
    void typedTextRefused(const QString &message);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void stepBy(int steps) override;
    QValidator::State validate(QString &input, int &pos) const override;
    QDateTime dateTimeFromText(const QString &text) const override;

private:
    void beginTyping();
    // Ends typing a whole value and reads `text`: its value, or invalid (refused with a note).
    QDateTime endTyping(const QString &text);
    void cancelTyping();
    void refuse(const QString &text, bool ambiguous = false);
    void showRefusal(const QString &message);
    // The value typed as `text`, or invalid and refused.
    QDateTime checkedTypedValue(const QString &text);
    bool pasteWholeValue();

    bool m_typing = false;
    // The last key filled its section, which moved on by itself.
    bool m_advanced = false;
    // The last key went into the section the cursor is in, which it did not fill.
    bool m_inSection = false;
    // A whole value was pasted and nothing done since: Tab leaves, as after a value typed whole.
    bool m_wholeValuePasted = false;
    // The typed text was refused as the focus went to a button; the next commitTypedText()
    // (that button's OK) stops at it once. `m_refusal` is the note shown.
    bool m_refusedOnLeaving = false;
    QString m_refusal;
    bool m_timeAloneNearestShown = false;
    TypedValueCheck m_typedValueCheck;
};
