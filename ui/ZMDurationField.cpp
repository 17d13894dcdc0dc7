#include "ui/ZMDurationField.h"

#include "ui/ZMDurationValidator.h"
#include "ui/ZMTypedSpinBox.h"

#include <QLineEdit>

#include <cmath>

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
    m_reader->setSuffix(suffix());
    m_reader->setLocale(locale());
    return m_reader;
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
    return locale().toString(value).remove(locale().groupSeparator());
}

void ZMDurationField::keyPressEvent(QKeyEvent *event)
{
    if (!ZMTypedSpinBox::keyPress(this, event, refusalNote()))
        QSpinBox::keyPressEvent(event);
}

void ZMDurationField::focusOutEvent(QFocusEvent *event)
{
    if (!ZMTypedSpinBox::focusOut(this, lineEdit(), event, refusalNote()))
        QSpinBox::focusOutEvent(event);
}

bool ZMDurationField::focusNextPrevChild(bool next)
{
    // Tab takes the value while this field still has the focus: the fields that follow it (the
    // camera's clock) are updated as for a value typed and confirmed, not as for their own edit.
    if (refusalNote().isEmpty())
        interpretText();
    return QSpinBox::focusNextPrevChild(next);
}
