/*
 * Gives each new editor the button's settings as they are at that moment, so later changes to the
 * cell reach only editors made afterwards. Whether the button is enabled is not copied: the editor
 * asks the cell for it when shown.
 */
#include "ui/ZMEditorActionTextFieldCell.h"

#include "ui/ZMEditorActionTextView.h"

ZMEditorActionTextFieldCell::ZMEditorActionTextFieldCell(QObject *parent) : ZMAutoCompletingTextFieldCell(parent) {}

bool ZMEditorActionTextFieldCell::shouldEnableButton()
{
    return !m_editorActionDelegate || m_editorActionDelegate->editorActionTextFieldCellShouldEnableButton(this);
}

ZMAutoCompletingTextFieldEditor *ZMEditorActionTextFieldCell::makeEditor(QWidget *parent) const
{
    auto *editor = new ZMEditorActionTextView(parent);
    // This method is const, but the editor's link back and the closeEditor signal need a non-const
    // cell.
    auto *self = const_cast<ZMEditorActionTextFieldCell *>(this);
    editor->setEditorActionTextFieldCell(self);
    editor->setEditorButtonToolTip(m_editorButtonToolTip);
    editor->setEditorButtonTarget(m_editorButton.target());
    editor->setEditorButtonAction(m_editorButton.action());
    editor->setEditorButtonImage(m_editorButtonImage);
    // Abandoning the edit closes the editor without writing its text.
    connect(editor, &ZMEditorActionTextView::editingAbandoned, self,
            [self, editor] { emit self->closeEditor(editor, QAbstractItemDelegate::RevertModelCache); });
    return editor;
}
