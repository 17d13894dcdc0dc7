#include "ui/ZMDurationField.h"

#include "ui/ZMDurationValidator.h"
#include "ui/ZMTypedSpinBox.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <cmath>
#include <utility>

ZMDurationField::ZMDurationField(int unitSeconds, QWidget *parent)
    : QSpinBox(parent)
    , m_reader(new ZMDurationValidator(unitSeconds, this))
{
    ZMTypedSpinBox::install(this);
}

ZMDurationValidator *ZMDurationField::reader() const
{
    // The field's range, suffix and locale as they are now.
    m_reader->setRange(minimum(), maximum());
    m_reader->setSuffix(unit());
    m_reader->setLocale(locale());
    return m_reader;
}

QString ZMDurationField::unit() const
{
    return suffix().isEmpty() ? m_unit : suffix();
}

void ZMDurationField::showTypedText()
{
    // The spin box puts its suffix after what is typed over the number, and after a text typed
    // over the whole field too ("2:13 min" became "2:13 min s").
    const QString shown = lineEdit()->text();
    if (suffix().isEmpty() || !shown.endsWith(suffix()))
        return;
    const QString typed = shown.chopped(suffix().size());
    m_unit = suffix();
    setSuffix(QString()); // writes the value's text, which the typed text replaces
    lineEdit()->setText(typed);
}

void ZMDurationField::restoreUnit()
{
    if (m_unit.isEmpty() || !suffix().isEmpty())
        return;
    setSuffix(std::exchange(m_unit, QString()));
}

QString ZMDurationField::refusalNote() const
{
    QString note;
    const QString typed = lineEdit()->text().mid(prefix().size());
    if (reader()->read(typed, &note))
        return {};
    return note.isEmpty() ? tr("“%1” can’t be read here.").arg(typed.trimmed()) : note;
}

QValidator::State ZMDurationField::validate(QString &input, int &) const
{
    // Never Invalid: a keystroke that leaves unreadable text is kept, not dropped.
    return reader()->read(input.mid(prefix().size())) ? QValidator::Acceptable : QValidator::Intermediate;
}

void ZMDurationField::fixup(QString &) const
{
    // The typed text stays as it is; it is refused with a note, not changed.
}

int ZMDurationField::valueFromText(const QString &text) const
{
    const std::optional<double> count = reader()->read(text.mid(prefix().size()));
    return count ? int(std::lround(*count)) : value();
}

QString ZMDurationField::textFromValue(int value) const
{
    // While the suffix is set aside, a value written (a step of the arrow keys) still shows it.
    const QString text = locale().toString(value).remove(locale().groupSeparator());
    return suffix().isEmpty() ? text + m_unit : text;
}

void ZMDurationField::keyPressEvent(QKeyEvent *event)
{
    if (ZMTypedSpinBox::keyPress(this, event, refusalNote())) {
        showTypedText();
        return;
    }
    QSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        restoreUnit();
}

void ZMDurationField::focusOutEvent(QFocusEvent *event)
{
    if (ZMTypedSpinBox::focusOut(this, lineEdit(), event, refusalNote())) {
        showTypedText();
        return;
    }
    QSpinBox::focusOutEvent(event);
    restoreUnit();
}

bool ZMDurationField::focusNextPrevChild(bool next)
{
    // Tab takes the value while this field still has the focus: the fields that follow it (the
    // camera's clock) are updated as for a value typed and confirmed, not as for their own edit.
    if (refusalNote().isEmpty()) {
        interpretText();
        restoreUnit();
    }
    return QSpinBox::focusNextPrevChild(next);
}
