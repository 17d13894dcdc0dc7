#pragma once
// The editor of a ZMEditorActionTextFieldCell: an auto-completing line editor with a small
// image button at its right end. While the editor is shown the button is enabled when the
// cell's delegate allows it (or has no opinion); clicking it abandons the edit (the typed text
// is discarded, the value stays as it was) and then sends the editor button action to its
// target (or up the responder chain from the editor without one) with the button as sender.

#include "ui/ZMAutoCompletingTextFieldEditor.h"
#include "ui/ZMTargetAction.h"

#include <QPixmap>
#include <QPointer>
#include <QRectF>

#include <optional>

#include "ui/ZMImageOnlyButton.h"
class ZMEditorActionTextFieldCell;

class ZMEditorActionTextView : public ZMAutoCompletingTextFieldEditor
{
    Q_OBJECT
public:
    explicit ZMEditorActionTextView(QWidget *parent = nullptr);

    QPixmap editorButtonImage() const { return m_editorButtonImage; }
    // Stores the image and places the button at once.
    void setEditorButtonImage(const QPixmap &image);
    QString editorButtonToolTip() const { return m_editorButtonToolTip; }
    void setEditorButtonToolTip(const QString &toolTip);
    QObject *editorButtonTarget() const { return m_editorButton.target(); }
    void setEditorButtonTarget(QObject *target) { m_editorButton.setTarget(target); }
    QByteArray editorButtonAction() const { return m_editorButton.action(); }
    void setEditorButtonAction(const QByteArray &action) { m_editorButton.setAction(action); }

    ZMEditorActionTextFieldCell *editorActionTextFieldCell() const { return m_cell; }
    void setEditorActionTextFieldCell(ZMEditorActionTextFieldCell *cell) { m_cell = cell; }

    // Frame of a button image of `imageSize` in an editor of `bounds` (relative to the editor's
    // origin): scaled down to fit, at the right end, centred vertically (at most one pixel
    // higher); the null rectangle without an image.
    static QRectF editorButtonRectForBounds(const QSizeF &bounds, const QSizeF &imageSize);

    // Adds, moves or removes the button.
    void placeButton();
    // The button; `create` makes it when missing, otherwise nullptr until it exists.
    ZMImageOnlyButton *button(bool create);

    // The button's action: abandons the edit, then sends the editor button action.
    void filedEditorButtonAction();

signals:
    // The edit was abandoned by the button (emitted before the action is sent).
    void editingAbandoned();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QPixmap m_editorButtonImage;
    QString m_editorButtonToolTip;
    ZMTargetAction m_editorButton;
    QPointer<ZMEditorActionTextFieldCell> m_cell;
    QPointer<ZMImageOnlyButton> m_button;
    std::optional<QString> m_textAtBeginEditing;
};
