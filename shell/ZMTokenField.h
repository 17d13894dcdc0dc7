#pragma once
// A field that shows tokens (the inspector's keywords) as rounded chips in colours chosen by its
// delegate, optionally faded. In a non-editable field at most one token is selected; clicking
// into the field puts the caret after the last token rather than selecting all of them.

#include "shell/ZMTokenFieldAttachmentCell.h"

#include <QList>
#include <QVariantList>
#include <QWidget>

#include <optional>

class QMenu;
class ZMTokenField;

class ZMTokenFieldDelegate
{
public:
    virtual ~ZMTokenFieldDelegate() = default;
    // Colour of a token; none: the default light blue.
    virtual std::optional<QColor> tokenColor(ZMTokenField *, const QVariant &) { return std::nullopt; }
    virtual bool drawFadedToken(ZMTokenField *, const QVariant &) { return false; }
    // Context menu for the token at `index`; the proposed menu when not overridden.
    virtual QMenu *menu(ZMTokenField *, QMenu *proposed, int) { return proposed; }
};

class ZMTokenField : public QWidget
{
    Q_OBJECT
public:
    explicit ZMTokenField(QWidget *parent = nullptr);

    ZMTokenFieldDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZMTokenFieldDelegate *delegate);

    // Each token's text is the represented object's text.
    void setObjectValue(const QVariantList &objects);
    QVariantList objectValue() const { return m_objects; }

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }

    // The attachment cell for the object, coloured by the delegate.
    ZMTokenFieldAttachmentCell attachmentCellForRepresentedObject(const QVariant &object);

    // Selection as a range of tokens; the caret is a range of length 0.
    int selectionStart() const { return m_selectionStart; }
    int selectionLength() const { return m_selectionLength; }
    // Applies the selection rule of the field to a proposed range.
    void setSelection(int start, int length);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QList<QRect> tokenRects() const;
    int tokenAt(const QPoint &point) const;

    ZMTokenFieldDelegate *m_delegate = nullptr;
    QVariantList m_objects;
    bool m_editable = true;
    int m_selectionStart = 0;
    int m_selectionLength = 0;
    int m_pressToken = -1;
    bool m_mousePressed = false;
};
