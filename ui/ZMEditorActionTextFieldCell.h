#pragma once
// A table cell (item delegate) edited in a ZMEditorActionTextView: whole-text completion plus a
// button inside the editor. Each editor gets the cell's button image, tool tip, target and
// action; the cell's delegate may keep the button disabled.

#include "ui/ZMAutoCompletingTextFieldCell.h"
#include "ui/ZMTargetAction.h"

#include <QPixmap>

class ZMEditorActionTextFieldCell;

class ZMEditorActionTextFieldCellDelegate
{
public:
    virtual ~ZMEditorActionTextFieldCellDelegate() = default;
    // Whether the editor's button is enabled; enabled when not overridden.
    virtual bool editorActionTextFieldCellShouldEnableButton(ZMEditorActionTextFieldCell *) { return true; }
};

class ZMEditorActionTextFieldCell : public ZMAutoCompletingTextFieldCell
{
    Q_OBJECT
public:
    explicit ZMEditorActionTextFieldCell(QObject *parent = nullptr);

    ZMEditorActionTextFieldCellDelegate *editorActionDelegate() const { return m_editorActionDelegate; }
    void setEditorActionDelegate(ZMEditorActionTextFieldCellDelegate *delegate) { m_editorActionDelegate = delegate; }

    QPixmap editorButtonImage() const { return m_editorButtonImage; }
    void setEditorButtonImage(const QPixmap &image) { m_editorButtonImage = image; }
    QString editorButtonToolTip() const { return m_editorButtonToolTip; }
    void setEditorButtonToolTip(const QString &toolTip) { m_editorButtonToolTip = toolTip; }
    QObject *editorButtonTarget() const { return m_editorButton.target(); }
    void setEditorButtonTarget(QObject *target) { m_editorButton.setTarget(target); }
    QByteArray editorButtonAction() const { return m_editorButton.action(); }
    void setEditorButtonAction(const QByteArray &action) { m_editorButton.setAction(action); }

    // Whether an editor's button is enabled now.
    bool shouldEnableButton();

protected:
    ZMAutoCompletingTextFieldEditor *makeEditor(QWidget *parent) const override;

private:
    ZMEditorActionTextFieldCellDelegate *m_editorActionDelegate = nullptr;
    QPixmap m_editorButtonImage;
    QString m_editorButtonToolTip;
    ZMTargetAction m_editorButton;
};
