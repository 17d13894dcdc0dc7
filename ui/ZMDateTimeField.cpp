#include "ui/ZMDateTimeField.h"

#include "ui/ZMFieldNote.h"
#include "util/ZMTypedDateTime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

#include <utility>

namespace {

// A key that types a character (with Shift at most).
bool typesText(const QKeyEvent *event)
{
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint()
           && !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
}

} // namespace

ZMDateTimeField::ZMDateTimeField(QWidget *parent) : QDateTimeEdit(parent)
{
    // A new value (typed, stepped or set by the sheet) replaces the one refused.
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] { m_refusedOnLeaving = false; });
}

QDateTime ZMDateTimeField::dateTimeFromTypedText(const QString &text, bool *ambiguous, QString *refusal) const
{
    QDateTime value = dateTime();
    const QDateTime shown(value.date(), value.time());
    const ZMTypedDateTime::Reading reading =
        ZMTypedDateTime::readTyped(text, ZMTypedDateTime::typedPatterns(displayFormat(), locale()), locale(), shown);
    if (ambiguous)
        *ambiguous = reading.ambiguous;
    if (!reading.isValid())
        return {};
    const QDateTime wall = m_timeAloneNearestShown && reading.timeAlone
                               ? ZMTypedDateTime::nearestToShown(reading.wall, shown)
                               : reading.wall;
    if (displayedSections() & DateSections_Mask)
        value.setDate(wall.date());
    if (displayedSections() & TimeSections_Mask)
        value.setTime(wall.time());
    if (!value.isValid()) {
        // A reading the field's zone skips: said so, rather than that the text does not read.
        if (refusal && (value.timeSpec() == Qt::LocalTime || value.timeSpec() == Qt::TimeZone))
            *refusal = ZMTypedDateTime::placeWallClock(QDateTime(value.date(), value.time()),
                                                       value.timeSpec() == Qt::LocalTime ? QTimeZone::systemTimeZone()
                                                                                         : value.timeZone(),
                                                       QDateTime())
                           .refusal;
        return {};
    }
    if (value < minimumDateTime() || value > maximumDateTime())
        return {};
    return value;
}

bool ZMDateTimeField::commitTypedText()
{
    if (std::exchange(m_refusedOnLeaving, false)) {
        // Refused as the focus went to the button now pressed: that button stops here.
        ZMFieldNote::showNote(this, m_refusal);
        return false;
    }
    if (!m_typing)
        return true;
    const QDateTime value = endTyping(lineEdit()->text());
    // A refused text gives way to the value it would have replaced.
    setDateTime(value.isValid() ? value : dateTime());
    return value.isValid();
}

void ZMDateTimeField::beginTyping()
{
    m_typing = true;
    // While a value is typed whole the text is the user's: the date edit's own handling of each
    // change (reading the text section by section, moving the cursor between sections, putting
    // the last value back when a text does not read yet) waits until the typing ends.
    lineEdit()->blockSignals(true);
}

QDateTime ZMDateTimeField::endTyping(const QString &text)
{
    m_typing = false;
    lineEdit()->blockSignals(false);
    return checkedTypedValue(text);
}

QDateTime ZMDateTimeField::checkedTypedValue(const QString &text)
{
    bool ambiguous = false;
    QString skipped;
    const QDateTime value = dateTimeFromTypedText(text, &ambiguous, &skipped);
    if (!skipped.isEmpty()) {
        showRefusal(skipped);
        return {};
    }
    if (!value.isValid()) {
        refuse(text, ambiguous);
        return {};
    }
    if (m_typedValueCheck)
        if (const QString refusal = m_typedValueCheck(value); !refusal.isEmpty()) {
            showRefusal(refusal);
            return {};
        }
    return value;
}

void ZMDateTimeField::cancelTyping()
{
    m_typing = false;
    lineEdit()->blockSignals(false);
    setDateTime(dateTime());
    selectAll();
}

void ZMDateTimeField::refuse(const QString &text, bool ambiguous)
{
    const QString example = textFromDateTime(dateTime());
    const QString typed = text.simplified();
    const QString message = typed.isEmpty() ? tr("Type a date and time like %1.").arg(example)
                            : ambiguous
                                ? tr("“%1” can’t be read as one date and time: it reads more than one way. Type it like %2.").arg(typed, example)
                                : tr("“%1” can’t be read as a date and time. Type it like %2.").arg(typed, example);
    showRefusal(message);
}

void ZMDateTimeField::showRefusal(const QString &message)
{
    m_refusal = message;
    ZMFieldNote::showNote(this, message);
    emit typedTextRefused(message);
}

bool ZMDateTimeField::pasteWholeValue()
{
    if (m_typing)
        return false; // pasted into the text being typed
    const QString pasted = QGuiApplication::clipboard()->text();
    // One number (or AM/PM) goes into the section the cursor is in, as the date edit pastes it;
    // any other text is read as a whole value, or refused with a note (a word was dropped).
    const QString word = pasted.trimmed();
    if (word.isEmpty())
        return false;
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    const bool oneSection = number.match(word).hasMatch() || word.compare(locale().amText(), Qt::CaseInsensitive) == 0
                            || word.compare(locale().pmText(), Qt::CaseInsensitive) == 0;
    if (oneSection) {
        if (!lineEdit()->hasSelectedText())
            setSelectedSection(currentSection());
        return false;
    }
    const QDateTime value = checkedTypedValue(pasted);
    if (!value.isValid())
        return true;
    setDateTime(value);
    selectAll();
    m_wholeValuePasted = true;
    return true;
}

void ZMDateTimeField::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly()) {
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    const bool afterAdvance = std::exchange(m_advanced, false);
    const bool inSection = std::exchange(m_inSection, false);
    if (event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab)
        m_wholeValuePasted = false;
    m_refusedOnLeaving = false;
    if (event->matches(QKeySequence::Paste) && pasteWholeValue()) {
        event->accept();
        return;
    }
    if (m_typing) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!commitTypedText()) {
                event->accept();
                return;
            }
            QDateTimeEdit::keyPressEvent(event);
            return;
        case Qt::Key_Escape:
            cancelTyping();
            event->accept();
            return;
        default:
            // Plain text editing; the arrows that step take the typed value first (stepBy).
            QAbstractSpinBox::keyPressEvent(event);
            return;
        }
    }

    QLineEdit *edit = lineEdit();
    const bool typed = typesText(event);
    const bool sectionKey = typed && event->text().at(0).isLetterOrNumber();
    const bool acrossSections = edit->hasSelectedText() && ZMTypedDateTime::sectionCount(edit->selectedText()) > 1;
    const bool erasesAcross = acrossSections && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete);
    if ((sectionKey && (acrossSections || currentSectionIndex() == 0 || edit->text().isEmpty())) || erasesAcross) {
        // Typed over several sections or from the first one: a whole value, read as it ends.
        if (!acrossSections)
            edit->selectAll();
        beginTyping();
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }
    if (typed && !sectionKey && afterAdvance) {
        // The separator after a section that was full and moved on by itself ends that section;
        // it must not skip the next one.
        event->accept();
        return;
    }
    // The first digit typed with the cursor in a section (no selection) replaces that section.
    if (sectionKey && !edit->hasSelectedText() && !inSection)
        setSelectedSection(currentSection());
    const int section = currentSectionIndex();
    QDateTimeEdit::keyPressEvent(event);
    m_advanced = sectionKey && currentSectionIndex() > section;
    m_inSection = sectionKey && currentSectionIndex() == section;
}

void ZMDateTimeField::mousePressEvent(QMouseEvent *event)
{
    m_wholeValuePasted = false; // a click picks a section to work in
    QDateTimeEdit::mousePressEvent(event);
}

void ZMDateTimeField::focusOutEvent(QFocusEvent *event)
{
    // A text refused as the focus goes to a button (OK clicked while the text was typed) stops
    // that button's action too, as Return stops at the note.
    if (!commitTypedText() && qobject_cast<QAbstractButton *>(QApplication::focusWidget()))
        m_refusedOnLeaving = true;
    m_advanced = false;
    m_inSection = false;
    m_wholeValuePasted = false;
    QDateTimeEdit::focusOutEvent(event);
}

bool ZMDateTimeField::focusNextPrevChild(bool next)
{
    // Tab walks the sections of a value shown; a value typed or pasted whole is read and Tab leaves.
    if (!m_typing && !m_wholeValuePasted)
        return QDateTimeEdit::focusNextPrevChild(next);
    m_wholeValuePasted = false;
    commitTypedText();
    return QAbstractSpinBox::focusNextPrevChild(next);
}

void ZMDateTimeField::stepBy(int steps)
{
    commitTypedText();
    QDateTimeEdit::stepBy(steps);
}

QValidator::State ZMDateTimeField::validate(QString &input, int &pos) const
{
    // A value typed whole: whatever the user types stays, acceptable once it reads.
    if (m_typing)
        return dateTimeFromTypedText(input).isValid() ? QValidator::Acceptable : QValidator::Intermediate;
    QString checked = input;
    int checkedPos = pos;
    const QValidator::State state = QDateTimeEdit::validate(checked, checkedPos);
    if (state != QValidator::Invalid) {
        input = checked;
        pos = checkedPos;
        return state;
    }
    // A whole value pasted over the text or over one section (the context menu's Paste) replaces
    // the value.
    const int sections = ZMTypedDateTime::sectionCount(textFromDateTime(dateTime()));
    QDateTime value;
    if (ZMTypedDateTime::sectionCount(input) == sections)
        value = dateTimeFromTypedText(input);
    if (!value.isValid()) {
        const QString pasted = QGuiApplication::clipboard()->text();
        if (!pasted.isEmpty() && input.contains(pasted) && ZMTypedDateTime::sectionCount(pasted) >= 2)
            value = dateTimeFromTypedText(pasted);
    }
    if (!value.isValid())
        return QValidator::Invalid;
    input = textFromDateTime(value);
    pos = int(input.size());
    return QValidator::Acceptable;
}

QDateTime ZMDateTimeField::dateTimeFromText(const QString &text) const
{
    // interpretText() while a value is typed whole (a sheet's OK, say) takes the typed value.
    return m_typing ? dateTimeFromTypedText(text) : QDateTimeEdit::dateTimeFromText(text);
}
