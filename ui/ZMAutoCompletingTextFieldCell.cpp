/*
 * Creates the in-place editor of a table cell without a frame and, when a provider is set, gives
 * it a completer that ignores case.
 */
#include "ui/ZMAutoCompletingTextFieldCell.h"

#include "ui/ZMAutoCompletingTextFieldEditor.h"
#include "ui/ZMCompletionList.h"

#include <QCompleter>

ZMAutoCompletingTextFieldCell::ZMAutoCompletingTextFieldCell(QObject *parent) : QStyledItemDelegate(parent) {}

ZMAutoCompletingTextFieldEditor *ZMAutoCompletingTextFieldCell::makeEditor(QWidget *parent) const
{
    return new ZMAutoCompletingTextFieldEditor(parent);
}

QWidget *ZMAutoCompletingTextFieldCell::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    ZMAutoCompletingTextFieldEditor *editor = makeEditor(parent);
    editor->setFrame(false);
    if (m_completionsProvider) {
        // The provider is asked once per editor, so the list doesn't follow later changes while
        // the cell is edited. As the completer's parent, the editor deletes it.
        auto *completer = new QCompleter(m_completionsProvider(index), editor);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        editor->setCompleter(completer);
        ZMCompletionList::showNamesWhole(completer);
    }
    return editor;
}
