#pragma once
// The look of one token of a `ZMTokenField`: its fill colour (the token colour, saturated while
// selected, at 40 % opacity when faded; light greys without a colour) and its text colour (a
// label colour that contrasts with the fill when there is a token colour, else black).

#include <QColor>
#include <QString>
#include <QVariant>

class ZMTokenFieldAttachmentCell
{
public:
    ZMTokenFieldAttachmentCell() = default;
    ZMTokenFieldAttachmentCell(const QString &text, const QVariant &representedObject)
        : m_text(text), m_representedObject(representedObject)
    {
    }

    static QColor defaultTokenColor() { return QColor::fromRgbF(0.82f, 0.91f, 0.98f, 1.0f); }

    QString text() const { return m_text; }
    QVariant representedObject() const { return m_representedObject; }
    QColor tokenColor() const { return m_tokenColor; }
    void setTokenColor(const QColor &color) { m_tokenColor = color; }
    bool faded() const { return m_faded; }
    void setFaded(bool faded) { m_faded = faded; }

    // The fill colour, `selected` when the token is highlighted or selected.
    QColor tokenForegroundColor(bool selected) const;
    // The colour of the token's text.
    QColor labelColor(bool selected) const;

private:
    QString m_text;
    QVariant m_representedObject;
    QColor m_tokenColor;
    bool m_faded = false;
};
