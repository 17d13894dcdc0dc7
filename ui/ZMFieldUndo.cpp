#include "ui/ZMFieldUndo.h"

#include "ui/ZMFieldInput.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTextEdit>

namespace {

// The dynamic property that marks a window whose fields follow the rule.
constexpr char kAppliesTo[] = "zmFieldUndo";
// Set on a field whose own undo took it back to its committed text: the typing it undid may be
// redone. Cleared as soon as the field holds typing again.
constexpr char kRedoesTyping[] = "zmFieldRedoesTyping";

// The text a field edits, whichever of its widgets an event goes to: a line edit, the line edit
// of an editable pop-up (the pop-up takes its keys), a text view or its viewport (which takes
// the mouse). A spin box's line edit is none: the spin box writes its text back as it reads it.
class FieldText
{
public:
    explicit FieldText(QObject *object)
    {
        if (!object || !object->isWidgetType())
            return;
        auto *widget = static_cast<QWidget *>(object);
        QWidget *parent = widget->parentWidget();
        if (auto *line = qobject_cast<QLineEdit *>(widget)) {
            if (qobject_cast<QAbstractSpinBox *>(parent))
                return;
            auto *combo = qobject_cast<QComboBox *>(parent);
            m_widget = combo && combo->lineEdit() == line ? static_cast<QWidget *>(combo) : line;
            m_line = line;
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            if (combo->isEditable() && combo->lineEdit()) {
                m_widget = combo;
                m_line = combo->lineEdit();
            }
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
            m_widget = plain;
            m_plain = plain;
        } else if (auto *text = qobject_cast<QTextEdit *>(widget)) {
            m_widget = text;
            m_text = text;
        } else if (auto *plainView = qobject_cast<QPlainTextEdit *>(parent); plainView && plainView->viewport() == widget) {
            m_widget = plainView;
            m_plain = plainView;
        } else if (auto *textView = qobject_cast<QTextEdit *>(parent); textView && textView->viewport() == widget) {
            m_widget = textView;
            m_text = textView;
        }
    }

    explicit operator bool() const { return m_widget != nullptr; }
    QWidget *widget() const { return m_widget; }

    // Whether the field holds text typed since its text was last committed or shown: it is
    // modified, or its owner refused what it holds.
    bool holdsTyping() const
    {
        if (zm_fieldRefusesInput(m_widget) || (m_line && zm_fieldRefusesInput(m_line)))
            return true;
        if (m_line)
            return m_line->isModified();
        const QTextDocument *document = this->document();
        return document && document->isModified();
    }

    // Whether the field's own history has a step to undo (`undo`) or to redo.
    bool canStep(bool undo) const
    {
        if (m_line)
            return !m_line->isReadOnly() && (undo ? m_line->isUndoAvailable() : m_line->isRedoAvailable());
        const QTextDocument *document = this->document();
        return document && !isReadOnlyView() && (undo ? document->isUndoAvailable() : document->isRedoAvailable());
    }

    // Undoes (`undo`) or redoes a step of the field's own history.
    void step(bool undo)
    {
        if (m_line)
            undo ? m_line->undo() : m_line->redo();
        else if (m_plain)
            undo ? m_plain->undo() : m_plain->redo();
        else if (m_text)
            undo ? m_text->undo() : m_text->redo();
    }

    // Forgets the field's text history; the text, the caret and the selection stay.
    void forgetHistory()
    {
        if (!canStep(true) && !canStep(false))
            return;
        if (m_line) {
            // QLineEdit has no other way to forget its history than to take its text anew, which
            // moves the caret to the end: put back where the user left it. Nothing changed, so
            // nothing is told.
            const int cursor = m_line->cursorPosition();
            const int start = m_line->selectionStart();
            const int length = m_line->selectionLength();
            const bool modified = m_line->isModified();
            const QSignalBlocker blocker(m_line);
            m_line->setText(m_line->text());
            m_line->setModified(modified);
            if (start >= 0 && length > 0)
                m_line->setSelection(cursor == start ? start + length : start, cursor == start ? -length : length);
            else
                m_line->setCursorPosition(cursor);
        } else if (QTextDocument *document = this->document()) {
            const bool modified = document->isModified();
            document->clearUndoRedoStacks();
            document->setModified(modified);
        }
    }

private:
    QTextDocument *document() const
    {
        return m_plain ? m_plain->document() : m_text ? m_text->document() : nullptr;
    }
    bool isReadOnlyView() const
    {
        if (m_plain)
            return m_plain->isReadOnly() || !m_plain->isUndoRedoEnabled();
        return !m_text || m_text->isReadOnly() || !m_text->isUndoRedoEnabled();
    }

    QWidget *m_widget = nullptr; // the field as its owner knows it
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_plain = nullptr;
    QTextEdit *m_text = nullptr;
};

bool isRedoKey(const QKeyEvent *key)
{
    // The Edit menu's Redo is Ctrl+Shift+Z whatever the platform's own Redo key is.
    return key->matches(QKeySequence::Redo) || key->keyCombination() == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
}

} // namespace

ZMFieldUndo::ZMFieldUndo(QObject *parent) : QObject(parent) {}

void ZMFieldUndo::applyTo(QWidget *window)
{
    if (window)
        window->setProperty(kAppliesTo, true);
}

bool ZMFieldUndo::appliesTo(const QWidget *widget)
{
    const QWidget *window = widget ? widget->window() : nullptr;
    return window && window->property(kAppliesTo).toBool();
}

ZMFieldUndo *ZMFieldUndo::install(QCoreApplication *app)
{
    if (!app)
        return nullptr;
    if (auto *installed = app->findChild<ZMFieldUndo *>(QString(), Qt::FindDirectChildrenOnly))
        return installed;
    auto *filter = new ZMFieldUndo(app);
    app->installEventFilter(filter);
    return filter;
}

bool ZMFieldUndo::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    switch (type) {
    // The events before which a field may start to edit its text or offer its own undo.
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::ContextMenu:
    case QEvent::Drop:
        break;
    default:
        return false;
    }
    if (!watched->isWidgetType() || !appliesTo(static_cast<QWidget *>(watched)))
        return false;
    FieldText field(watched);
    if (!field)
        return false;

    // The field's own history starts at the text last committed or shown, so that its undo never
    // reaches an earlier one (QLineEdit would take typing after a Return into the same undo step
    // as the typing before it). Only a field its own undo brought back to that text keeps the
    // history, for the typing it undid may be redone.
    QWidget *widget = field.widget();
    if (field.holdsTyping())
        widget->setProperty(kRedoesTyping, QVariant());
    else if (!widget->property(kRedoesTyping).toBool())
        field.forgetHistory();

    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool undo = key->matches(QKeySequence::Undo);
    if (!undo && !isRedoKey(key))
        return false;
    const bool own = field.canStep(undo);
    if (type == QEvent::ShortcutOverride) {
        // Accepted, the key goes to the field; ignored, to the window's Undo or Redo command.
        event->setAccepted(own);
        return true;
    }
    // The key reaches the field itself when the field takes it, or when no command of the window
    // did (nothing to undo): then it does nothing.
    if (own) {
        field.step(undo);
        widget->setProperty(kRedoesTyping, undo && !field.holdsTyping() ? QVariant(true) : QVariant());
    }
    event->accept();
    return true;
}

namespace {

// Every program that links the kit gets the filter as its application object is made.
void installFieldUndo()
{
    ZMFieldUndo::install(QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installFieldUndo)
