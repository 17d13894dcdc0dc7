/*
 * Keeps an image button at the right edge of a text editor and sets the right text margin so that
 * the text ends where the button begins. The button is created when first needed and placed again
 * when the image or size changes or the editor is shown. The text present when the focus arrives
 * is saved, and a click on the button restores it, announces that the edit is abandoned and then
 * sends the action.
 */
#include "ui/ZMEditorActionTextView.h"

#include "ui/ZMEditorActionTextFieldCell.h"
#include "ui/ZMImageOnlyButton.h"

#include <QFocusEvent>

#include <cmath>

ZMEditorActionTextView::ZMEditorActionTextView(QWidget *parent) : ZMAutoCompletingTextFieldEditor(parent) {}

void ZMEditorActionTextView::setEditorButtonImage(const QPixmap &image)
{
    m_editorButtonImage = image;
    placeButton();
}

void ZMEditorActionTextView::setEditorButtonToolTip(const QString &toolTip)
{
    m_editorButtonToolTip = toolTip;
    if (m_button)
        m_button->setToolTip(toolTip);
}

// The image shrinks to fit but never grows. In bounds of 100 by 20, a 16 by 16 image keeps its
// size at x 84, y 1; a 32 by 32 one is scaled by 0.625 to 20 by 20 at x 80, y 0.
QRectF ZMEditorActionTextView::editorButtonRectForBounds(const QSizeF &bounds, const QSizeF &imageSize)
{
    if (imageSize.isEmpty())
        return {};
    const qreal W = bounds.width();
    const qreal H = bounds.height();
    const qreal w = imageSize.width();
    const qreal h = imageSize.height();
    qreal scale = 1;
    if (W > 0 && (w > W || h > H))
        scale = std::min(W / w, H / h);
    const qreal d = (H - h * scale) / 2;
    return QRectF(W - w * scale, std::max(std::min(d, 1.0), std::floor(d) - 1), std::round(w * scale), std::round(h * scale));
}

ZMImageOnlyButton *ZMEditorActionTextView::button(bool create)
{
    if (!m_button && create) {
        auto *b = new ZMImageOnlyButton(this);
        b->setToolTip(m_editorButtonToolTip);
        connect(b, &QToolButton::clicked, this, &ZMEditorActionTextView::filedEditorButtonAction);
        m_button = b;
    }
    return m_button;
}

void ZMEditorActionTextView::placeButton()
{
    if (m_editorButtonImage.isNull()) {
        if (m_button)
            m_button->hide();
        setTextMargins(0, 0, 0, 0);
        return;
    }
    // Uses the image's logical size, so a 32 pixel image with a pixel ratio of 2 takes 16 units.
    const QRect frame = editorButtonRectForBounds(size(), m_editorButtonImage.deviceIndependentSize()).toRect();
    button(true)->place(m_editorButtonImage, frame);
    setTextMargins(0, 0, qMax(0, width() - frame.x()), 0);
}

void ZMEditorActionTextView::filedEditorButtonAction()
{
    // Button and action are taken before the signal, since its handler closes the editor and the
    // action is sent after that.
    QObject *sender = m_button;
    const ZMTargetAction action = m_editorButton;
    // The typed text is thrown away before the action runs (a field never edited keeps its text).
    if (m_textAtBeginEditing)
        setText(*m_textAtBeginEditing);
    emit editingAbandoned();
    action.send(this, sender);
}

void ZMEditorActionTextView::showEvent(QShowEvent *event)
{
    ZMAutoCompletingTextFieldEditor::showEvent(event);
    ZMImageOnlyButton *b = button(true);
    // Asked at each showing; without a cell the button is enabled.
    b->setEnabled(!m_cell || m_cell->shouldEnableButton());
    placeButton();
}

void ZMEditorActionTextView::hideEvent(QHideEvent *event)
{
    if (m_button)
        m_button->hide();
    ZMAutoCompletingTextFieldEditor::hideEvent(event);
}

void ZMEditorActionTextView::resizeEvent(QResizeEvent *event)
{
    ZMAutoCompletingTextFieldEditor::resizeEvent(event);
    placeButton();
}

void ZMEditorActionTextView::focusInEvent(QFocusEvent *event)
{
    // An edit begins with the focus; coming back from a completion list or another window
    // continues it.
    if (!m_textAtBeginEditing)
        m_textAtBeginEditing = text();
    ZMAutoCompletingTextFieldEditor::focusInEvent(event);
}

void ZMEditorActionTextView::focusOutEvent(QFocusEvent *event)
{
    // Losing the focus to a popup or another window keeps the saved text. Otherwise the return of
    // the focus would save the half-typed text as the one to restore.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        m_textAtBeginEditing.reset();
    ZMAutoCompletingTextFieldEditor::focusOutEvent(event);
}
