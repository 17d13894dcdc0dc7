#pragma once
// A spin box of a duration in whole seconds or minutes that reads what people type for one:
// "2:13", "00:02:13", "2 min 13 s", "2m13s", "2 minutes", "−90", or a number alone in the field's
// unit (see ZMDurationValidator). No keystroke is dropped: text that does not read stays as typed,
// without the field's suffix after it, and is refused with a note as the field is left or Return
// is pressed (ZMTypedSpinBox). An emptied field is 0.

#include <QSpinBox>

class ZMDurationValidator;

class ZMDurationField : public QSpinBox
{
    Q_OBJECT
public:
    // unitSeconds: 1 for seconds, 60 for minutes.
    explicit ZMDurationField(int unitSeconds = 1, QWidget *parent = nullptr);

    // Why the text shown does not read, with a form that does; empty while it reads.
    Q_INVOKABLE QString refusalNote() const;
    // Shows a refused text exactly as typed: without the suffix the spin box keeps after the
    // number ("12a", not "12a s"), which is set aside until a value is taken again.
    Q_INVOKABLE void showTypedText();

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    int valueFromText(const QString &text) const override;
    QString textFromValue(int value) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    ZMDurationValidator *reader() const;
    // The suffix set aside by showTypedText(), or the spin box's own.
    QString unit() const;
    void restoreUnit();

    ZMDurationValidator *m_reader;
    QString m_unit; // the suffix, set aside while a refused text is shown
};
