#include "ui/ZMAutoCompletingTextFieldCell.h"

#include "ui/ZMAutoCompletingTextFieldEditor.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QStyle>

#include <algorithm>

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
        auto *completer = new QCompleter(m_completionsProvider(index), editor);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        editor->setCompleter(completer);
        // The list shows its names whole, however narrow the column ("Zer…" for "Zermatt"): the
        // completer sizes it to the editor, within the list's minimum width.
        QAbstractItemView *list = completer->popup();
        int widest = 0;
        if (QAbstractItemModel *model = completer->model())
            for (int row = 0; row < model->rowCount(); ++row)
                widest = std::max(widest, list->fontMetrics().horizontalAdvance(model->index(row, 0).data().toString()));
        if (widest > 0)
            list->setMinimumWidth(widest + 2 * list->frameWidth() + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list)
                                  + 16);
    }
    return editor;
}
