#pragma once
// A table cell (item delegate) edited in a ZMAutoCompletingTextFieldEditor: completions cover
// the whole typed text. The completions of a cell come from `completionsProvider`; without one
// the editor offers none.

#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>

class ZMAutoCompletingTextFieldEditor;

class ZMAutoCompletingTextFieldCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using CompletionsProvider = std::function<QStringList(const QModelIndex &index)>;

    explicit ZMAutoCompletingTextFieldCell(QObject *parent = nullptr);

    void setCompletionsProvider(CompletionsProvider provider) { m_completionsProvider = std::move(provider); }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // Makes the editor; subclasses make their own kind.
    virtual ZMAutoCompletingTextFieldEditor *makeEditor(QWidget *parent) const;

private:
    CompletionsProvider m_completionsProvider;
};
