#pragma once
// A spin box of a decimal number that reads the typed text whole with the locale's number reader
// (NumberFormatter): "0,5" in English or "0.5" in German is refused with a note, never cut to 0 or
// read as 5. No keystroke is dropped: text that does not read stays as typed and is refused as
// the field is left or Return is pressed (ZMTypedSpinBox).

#include <QDoubleSpinBox>

#include <optional>

class ZMNumberField : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit ZMNumberField(QWidget *parent = nullptr);

    // Why the text shown does not read, with a form that does; empty while it reads.
    Q_INVOKABLE QString refusalNote() const;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    double valueFromText(const QString &text) const override;
    QString textFromValue(double value) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    std::optional<double> read(const QString &text, QString *note) const;
};
