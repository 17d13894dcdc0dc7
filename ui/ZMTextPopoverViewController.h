#pragma once
// A transient popover that shows one text: plain (`setText`) or rich (`setAttributedText`, Qt
// rich text). The last one set wins. Shown as a popup window that closes on a click elsewhere,
// and that click still reaches what it was aimed at (another help button opens its help); emits
// `closed` when it goes away.

#include <QFrame>
#include <QString>

class QLabel;

class ZMTextPopoverViewController : public QFrame
{
    Q_OBJECT
public:
    explicit ZMTextPopoverViewController(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    QString attributedText() const { return m_attributedText; }
    void setText(const QString &text);
    void setAttributedText(const QString &richText);

    QLabel *textField() const { return m_textField; }

    // Shows the popover next to `anchor`'s right edge, vertically centred on it.
    void showRelativeToWidget(QWidget *anchor);

signals:
    void closed(ZMTextPopoverViewController *popover);

protected:
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void refresh();

    QString m_text;
    QString m_attributedText;
    QLabel *m_textField = nullptr;
};
