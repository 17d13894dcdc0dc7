#pragma once
// A field that shows tokens (the inspector's keywords) as rounded chips in colours chosen by its
// delegate, optionally faded. In a non-editable field at most one token is selected; clicking
// into the field puts the caret after the last token rather than selecting all of them.
//
// An editable field takes typed tokens: the text typed after the last token becomes a token on
// Return or a comma (the delegate may change what is added); Backspace deletes the typed text,
// else the selected tokens, else the last token. While typing, a completion list offers what the
// delegate answers for the typed text. The field's value is committed (the `committed` signal)
// on Return and when the field loses the focus, when it changed since it was set.

#include "ui/ZMTokenFieldAttachmentCell.h"

#include <QList>
#include <QVariantList>
#include <QWidget>

#include <optional>

class QCompleter;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QStringListModel;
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
    // Completions of the typed `substring` (the token being typed is at `tokenIndex`) and the
    // entry to pre-select (-1: none); none when not overridden.
    virtual QStringList completionsForSubstring(ZMTokenField *, const QString &, int, int *selectedIndex)
    {
        if (selectedIndex)
            *selectedIndex = -1;
        return {};
    }
    // The tokens actually added for typed ones at `index`; as typed when not overridden.
    virtual QVariantList shouldAddObjects(ZMTokenField *, const QVariantList &objects, int) { return objects; }
    // The tokens changed (added or deleted by the user).
    virtual void tokenFieldTextDidChange(ZMTokenField *) {}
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

    // The text typed after the last token (not a token yet).
    QString typedText() const { return m_text; }
    // Ends the typed token (as a comma does); false when nothing was typed.
    bool endToken();
    // The completion list (made on first use).
    QCompleter *completer();

    QSize sizeHint() const override;

signals:
    // The user's tokens are final (Return, or the focus left the field) and differ from the value
    // that was set.
    void committed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QList<QRect> tokenRects() const;
    void insertText(const QString &text);
    void deleteBackward();
    void tokensChanged();
    void showCompletions();
    void commitIfChanged();
    int tokenAt(const QPoint &point) const;

    ZMTokenFieldDelegate *m_delegate = nullptr;
    QVariantList m_objects;
    bool m_editable = true;
    int m_selectionStart = 0;
    int m_selectionLength = 0;
    int m_pressToken = -1;
    bool m_mousePressed = false;
    QString m_text;
    bool m_changed = false;
    QCompleter *m_completer = nullptr;
    QStringListModel *m_completionModel = nullptr;
};
