/*
 * Edits a row of tokens followed by one run of typed text. Keys and input methods add to the text
 * through insertText, which refreshes the completion list; endToken turns the text into objects,
 * through the delegate when there is one, and tokensChanged marks the value as edited.
 * commitIfChanged emits the signal once for a batch of changes, so endToken has to run before it
 * for pending text to be included. Painting, hit testing and the completion popup take their
 * positions from tokenRects.
 */
#include "ui/ZMTokenField.h"

#include "ui/ZMCompletionList.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QStringListModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int Margin = 3;
constexpr int Spacing = 4;
constexpr int Padding = 7;
} // namespace

ZMTokenField::ZMTokenField(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The delegate is kept as a plain pointer and not deleted here, so it must outlive the field's use
// of it or be reset to null.
void ZMTokenField::setDelegate(ZMTokenFieldDelegate *delegate)
{
    m_delegate = delegate;
    update();
}

// Replacing the value drops pending text and clears the changed mark without calling the delegate,
// so a value set from code is not reported back as an edit.
void ZMTokenField::setObjectValue(const QVariantList &objects)
{
    m_objects = objects;
    m_text.clear();
    m_changed = false;
    m_selectionStart = int(objects.size());
    m_selectionLength = 0;
    updateGeometry();
    update();
}

// Nothing is cached: the delegate is asked about colour and fading for each token at each paint,
// so its answers should be quick.
ZMTokenFieldAttachmentCell ZMTokenField::attachmentCellForRepresentedObject(const QVariant &object)
{
    ZMTokenFieldAttachmentCell cell(object.toString(), object);
    std::optional<QColor> color = m_delegate ? m_delegate->tokenColor(this, object) : std::nullopt;
    cell.setTokenColor(color ? *color : ZMTokenFieldAttachmentCell::defaultTokenColor());
    if (m_delegate)
        cell.setFaded(m_delegate->drawFadedToken(this, object));
    return cell;
}

void ZMTokenField::setSelection(int start, int length)
{
    const int count = int(m_objects.size());
    // Start is clamped first because the room left for the length depends on it: with 5 tokens,
    // start 3 and length 4 become 3 and 2.
    start = std::clamp(start, 0, count);
    length = std::clamp(length, 0, count - start);
    if (!m_editable && length != 0)
        length = 1; // at most one token in a field that cannot be edited
    m_selectionStart = start;
    m_selectionLength = length;
    update();
}

// Lays the tokens out on a single line without wrapping, one rectangle per object at the same
// index. A text 30 pixels wide at x 3 gets 30 + 14 = 44, so the next token starts at 3 + 44 + 4 =
// 51.
QList<QRect> ZMTokenField::tokenRects() const
{
    QList<QRect> rects;
    const QFontMetrics metrics = fontMetrics();
    int x = Margin;
    const int height = metrics.height() + 4;
    for (const QVariant &object : m_objects) {
        const int width = metrics.horizontalAdvance(object.toString()) + 2 * Padding;
        rects.append(QRect(x, (this->height() - height) / 2, width, height));
        x += width + Spacing;
    }
    return rects;
}

// A point in the gap between two tokens, or beyond the last one, gives -1.
int ZMTokenField::tokenAt(const QPoint &point) const
{
    const QList<QRect> rects = tokenRects();
    for (int i = 0; i < rects.size(); ++i)
        if (rects.at(i).contains(point))
            return i;
    return -1;
}

QSize ZMTokenField::sizeHint() const
{
    // Repeats the width formula of tokenRects, so the two have to change together.
    int width = Margin;
    for (const QVariant &object : m_objects)
        width += fontMetrics().horizontalAdvance(object.toString()) + 2 * Padding + Spacing;
    width += fontMetrics().horizontalAdvance(m_text) + Margin;
    return QSize(std::max(width, 120), fontMetrics().height() + 12);
}

void ZMTokenField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QList<QRect> rects = tokenRects();
    for (int i = 0; i < rects.size(); ++i) {
        const bool selected = i >= m_selectionStart && i < m_selectionStart + m_selectionLength;
        const ZMTokenFieldAttachmentCell cell = const_cast<ZMTokenField *>(this)->attachmentCellForRepresentedObject(m_objects.at(i));
        QPainterPath path;
        path.addRoundedRect(rects.at(i), rects.at(i).height() / 2.0, rects.at(i).height() / 2.0);
        painter.fillPath(path, cell.tokenForegroundColor(selected));
        painter.setPen(cell.labelColor(selected));
        painter.drawText(rects.at(i), Qt::AlignCenter, cell.text());
    }
    // The typed text and the caret after the last token.
    const int x = rects.isEmpty() ? Margin : rects.last().right() + Spacing;
    painter.setPen(palette().color(QPalette::Text));
    const QRect textRect(x, 0, width() - x, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, m_text);
    if (hasFocus() && m_editable && m_selectionLength == 0) {
        const int caret = x + fontMetrics().horizontalAdvance(m_text);
        painter.drawLine(caret, height() / 2 - fontMetrics().height() / 2, caret, height() / 2 + fontMetrics().height() / 2);
    }
}

QCompleter *ZMTokenField::completer()
{
    if (!m_completer) {
        m_completionModel = new QStringListModel(this);
        m_completer = new QCompleter(m_completionModel, this);
        // The delegate has already picked the entries for the typed text, so the completer must
        // not filter them again.
        m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
        m_completer->setWidget(this);
        ZMCompletionList::showNamesWhole(m_completer);
        connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &chosen) {
            // The chosen entry replaces the typed fragment whole and then takes the same path as
            // typed text, so the delegate can still change it.
            m_text = chosen;
            endToken();
        });
    }
    return m_completer;
}

void ZMTokenField::insertText(const QString &text)
{
    if (m_selectionLength > 0) {
        // Typing replaces the selected tokens.
        m_objects.erase(m_objects.begin() + m_selectionStart, m_objects.begin() + m_selectionStart + m_selectionLength);
        // Cleared before tokensChanged, so that a delegate reading the selection does not see a
        // range over tokens already erased.
        m_selectionLength = 0;
        tokensChanged();
    }
    m_text += text;
    updateGeometry();
    update();
    showCompletions();
}

bool ZMTokenField::endToken()
{
    const QString text = m_text.trimmed();
    // Taken and cleared before anything else runs, so a nested call, for instance from a focus
    // change, finds no text and adds no second token.
    m_text.clear();
    // The member is tested instead of calling completer(), which would create the list just to
    // hide it.
    if (m_completer && m_completer->popup())
        m_completer->popup()->hide();
    if (text.isEmpty()) {
        update();
        return false;
    }
    // New tokens go to the end whatever is selected, so the index given to the delegate is the
    // current count.
    const int index = int(m_objects.size());
    QVariantList added{text};
    // The delegate may return more objects, fewer or none; even with none the field counts as
    // changed and the result is true.
    if (m_delegate)
        added = m_delegate->shouldAddObjects(this, added, index);
    for (const QVariant &object : std::as_const(added))
        m_objects.append(object);
    m_selectionStart = int(m_objects.size());
    m_selectionLength = 0;
    tokensChanged();
    updateGeometry();
    update();
    return true;
}

void ZMTokenField::deleteBackward()
{
    if (!m_text.isEmpty()) {
        m_text.chop(1);
        if (m_completer && m_completer->popup())
            m_completer->popup()->hide();
        update();
        return;
    }
    if (m_selectionLength > 0) {
        m_objects.erase(m_objects.begin() + m_selectionStart, m_objects.begin() + m_selectionStart + m_selectionLength);
    } else if (m_selectionStart > 0) {
        // Removes the token left of the caret: with the caret at 3, index 2 goes and the caret
        // moves to 2.
        m_objects.removeAt(m_selectionStart - 1);
        --m_selectionStart;
    } else {
        // Nothing lies left of the caret, so the value must not be marked as changed.
        return;
    }
    m_selectionLength = 0;
    m_selectionStart = std::min(m_selectionStart, int(m_objects.size()));
    tokensChanged();
    updateGeometry();
    update();
}

void ZMTokenField::tokensChanged()
{
    // Marked before the delegate is told, so a delegate that responds with setObjectValue leaves
    // no commit pending.
    m_changed = true;
    if (m_delegate)
        m_delegate->tokenFieldTextDidChange(this);
}

void ZMTokenField::showCompletions()
{
    if (!m_delegate || m_text.isEmpty())
        return;
    int selected = -1;
    const QStringList list = m_delegate->completionsForSubstring(this, m_text, int(m_objects.size()), &selected);
    // This call has to come before the model is used, since it creates the model along with the
    // completer.
    QCompleter *c = completer();
    m_completionModel->setStringList(list);
    if (list.isEmpty()) {
        c->popup()->hide();
        return;
    }
    const QList<QRect> rects = tokenRects();
    const int x = rects.isEmpty() ? Margin : rects.last().right() + Spacing;
    c->complete(QRect(x, 0, std::max(120, width() - x), height()));
    if (selected >= 0)
        c->popup()->setCurrentIndex(m_completionModel->index(selected));
}

void ZMTokenField::commitIfChanged()
{
    if (!m_changed)
        return;
    // Cleared before the signal, so a slot that moves the focus away does not cause a second one
    // for the same edit.
    m_changed = false;
    emit committed();
}

void ZMTokenField::keyPressEvent(QKeyEvent *event)
{
    if (!m_editable || !isEnabled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Pending text becomes a token first; with no text, Return still commits earlier changes.
        endToken();
        commitIfChanged();
        event->accept();
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        deleteBackward();
        event->accept();
        return;
    case Qt::Key_Escape:
        if (m_completer && m_completer->popup())
            m_completer->popup()->hide();
        // Accepted even with no list open, so Escape does not travel on to a parent such as a
        // dialog; the typed text stays.
        event->accept();
        return;
    case Qt::Key_Left:
        if (m_text.isEmpty()) {
            // From a caret at 3, Shift+Left gives start 2 with length 1, then start 1 with length
            // 2.
            setSelection(std::max(0, m_selectionStart - 1), event->modifiers() & Qt::ShiftModifier ? m_selectionLength + 1 : 0);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Right:
        if (m_text.isEmpty()) {
            // The caret jumps past the whole selection: start 1 with length 2 gives 3.
            setSelection(std::min(int(m_objects.size()), m_selectionStart + std::max(1, m_selectionLength)), 0);
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    const QString text = event->text();
    if (text == QLatin1String(",")) {
        endToken();
        event->accept();
        return;
    }
    // Control and Meta combinations are left to the base class, so shortcuts do not end up as
    // text.
    if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        insertText(text);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ZMTokenField::inputMethodEvent(QInputMethodEvent *event)
{
    // Only committed text is taken; text still being composed is ignored.
    if (m_editable && !event->commitString().isEmpty())
        insertText(event->commitString());
    event->accept();
}

void ZMTokenField::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // The completion list takes the focus for a moment: that is not the end of the edit.
    if (m_completer && m_completer->popup() && m_completer->popup()->isVisible())
        return;
    if (m_editable) {
        endToken();
        commitIfChanged();
    }
    update();
}

void ZMTokenField::mousePressEvent(QMouseEvent *event)
{
    m_mousePressed = true;
    m_pressToken = tokenAt(event->position().toPoint());
    // The pressed token is also the anchor for a drag.
    if (m_pressToken >= 0)
        setSelection(m_pressToken, 1);
    else
        setSelection(int(m_objects.size()), 0);
    QWidget::mousePressEvent(event);
}

void ZMTokenField::mouseMoveEvent(QMouseEvent *event)
{
    if (m_mousePressed && m_pressToken >= 0) {
        const int now = tokenAt(event->position().toPoint());
        // Dragging from token 4 to token 2 gives start 2 and length 3, whichever way the mouse
        // went. In a field that cannot be edited, setSelection cuts this to the leftmost token.
        if (now >= 0)
            setSelection(std::min(now, m_pressToken), std::abs(now - m_pressToken) + 1);
    }
    QWidget::mouseMoveEvent(event);
}

void ZMTokenField::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The caret goes after the last token instead of selecting all of them.
    if (event->reason() != Qt::MouseFocusReason || m_pressToken < 0)
        setSelection(int(m_objects.size()), 0);
}

void ZMTokenField::contextMenuEvent(QContextMenuEvent *event)
{
    // May live on the stack because exec blocks until the menu closes. The delegate can fill it,
    // return another menu, which is not deleted here, or return null to show none.
    QMenu proposed(this);
    QMenu *menu = m_delegate ? m_delegate->menu(this, &proposed, tokenAt(event->pos())) : &proposed;
    if (menu && !menu->isEmpty())
        menu->exec(event->globalPos());
}
