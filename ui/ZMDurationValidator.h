#pragma once
// Reads and writes the text of a duration field: a count in the field's unit (seconds or minutes),
// through the one duration reader (ZMSecondsFormatter). A number alone is a count of the field's
// unit ("15" in a minutes field is 15 minutes, in a seconds field 15 seconds); every other form of
// a duration ("2:13", "2 min 13 s", "1 h") is converted. The empty text is 0.
//
// Where minutes are counted, clock text of two parts reads two ways ("2:00" is 2 hours or 2
// minutes): every field of minutes refuses it, with a note that shows both forms that read
// ("120" or "2 h", "2"). Clock text with seconds ("1:30:00") is read.
//
// As a validator it never refuses a keystroke: text that does not read (yet) is Intermediate, so
// the field keeps what was typed, and whoever reads it on leaving refuses it with note().

#include <QValidator>

class QLineEdit;
class ZMSecondsFormatter;

#include <optional>

class ZMDurationValidator : public QValidator
{
    Q_OBJECT
public:
    // unitSeconds: 1 for a seconds field, 60 for a minutes field.
    explicit ZMDurationValidator(double unitSeconds, QObject *parent = nullptr);

    void setRange(double minimum, double maximum);
    // Whether a count with a fraction is taken (a field of whole seconds or minutes refuses one).
    void setAllowsFraction(bool allows) { m_allowsFraction = allows; }
    // A suffix the field writes after the count (" s"), taken off before reading.
    void setSuffix(const QString &suffix) { m_suffix = suffix; }

    // The count in the field's unit; none with a note that shows a form that reads.
    std::optional<double> read(const QString &text, QString *note = nullptr) const;
    // The field's text of a count (the locale's decimal separator, no grouping, with the suffix).
    QString text(double count) const;

    State validate(QString &input, int &pos) const override;

    // Makes this the validator of `field`, which then refuses text that does not read with a
    // note as it is left or Return is pressed, keeping the text.
    void attach(QLineEdit *field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool countsMinutes() const { return m_unitSeconds >= 60; }
    std::optional<double> readCleaned(const QString &text, QString *note) const;
    // Why the field does not take `count` read from `text`; empty when it does.
    QString countNote(double count, const QString &text) const;
    bool inRange(double count) const { return count >= m_minimum && count <= m_maximum; }
    QString rangeNote(const QString &text) const;
    // A count as the field writes it, without the suffix.
    QString countText(double count) const;
    // A duration written with units, "1 h 30 min".
    QString unitText(double hours, double minutes, double seconds) const;
    // The note for "first:second" in a field of minutes.
    QString twoWaysNote(const QString &text, double first, double second) const;
    QString unreadableMinutesNote(const QString &text, const ZMSecondsFormatter &durations) const;

    double m_unitSeconds;
    double m_minimum = 0;
    double m_maximum = 1e9;
    bool m_allowsFraction = false;
    QString m_suffix;
};
