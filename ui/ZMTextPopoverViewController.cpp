/*
 * Holds one text in a word-wrapping label and sizes the popup frame to it. Each setter clears the
 * other's text and goes through refresh, which picks the label's format. Every hide emits closed,
 * and since closing also deletes the popover, a plain pointer kept to it must be dropped then. A
 * press outside closes it first and is then sent again to the widget found beneath.
 */
#include "ui/ZMTextPopoverViewController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

ZMTextPopoverViewController::ZMTextPopoverViewController(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The press that closes the popover is handed on below, once, whatever the window system does.
    setAttribute(Qt::WA_NoMouseReplay);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    m_textField = new QLabel(this);
    m_textField->setWordWrap(true);
    m_textField->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_textField->setOpenExternalLinks(true);
    m_textField->setMaximumWidth(360);
    layout->addWidget(m_textField);
    refresh();
}

void ZMTextPopoverViewController::setText(const QString &text)
{
    m_text = text;
    m_attributedText.clear();
    refresh();
}

void ZMTextPopoverViewController::setAttributedText(const QString &richText)
{
    m_attributedText = richText;
    m_text.clear();
    refresh();
}

void ZMTextPopoverViewController::refresh()
{
    // An empty rich text takes the plain branch, where m_text, already cleared by
    // setAttributedText, empties the label.
    if (!m_attributedText.isEmpty()) {
        m_textField->setTextFormat(Qt::RichText);
        m_textField->setText(m_attributedText);
    } else {
        m_textField->setTextFormat(Qt::PlainText);
        m_textField->setText(m_text);
    }
    adjustSize();
}

void ZMTextPopoverViewController::showRelativeToWidget(QWidget *anchor)
{
    // The size is settled first because the centring uses height(): an anchor centre at y 200 and
    // a height of 80 put the top at 160.
    adjustSize();
    if (anchor) {
        const QPoint edge = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() / 2));
        move(edge.x() + 4, edge.y() - height() / 2);
    }
    show();
}

void ZMTextPopoverViewController::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    emit closed(this);
}

void ZMTextPopoverViewController::mousePressEvent(QMouseEvent *event)
{
    if (rect().contains(event->position().toPoint())) {
        QFrame::mousePressEvent(event);
        return;
    }
    // A press elsewhere closes the popover and then clicks the widget under it (the press and,
    // as the toolkit drops the release that follows a popup's closing press, the release too),
    // unless a modal window stands in the way.
    event->accept();
    const QPoint global = event->globalPosition().toPoint();
    const Qt::MouseButton button = event->button();
    const Qt::MouseButtons buttons = event->buttons();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Closing comes before the lookup so that widgetAt finds what lay under the popover. The
    // deletion it triggers is deferred to the event loop, so this method can still run to its end.
    close();
    QWidget *target = QApplication::widgetAt(global);
    if (!target || target->window() == this)
        return;
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != target->window() && !modal->isAncestorOf(target))
        return;
    // The press may delete its target, as a button that closes its window can; the guarded pointer
    // is then null and no release is sent.
    QPointer<QWidget> receiver(target);
    QMouseEvent press(QEvent::MouseButtonPress, target->mapFromGlobal(QPointF(global)), QPointF(global), button, buttons, modifiers);
    QApplication::sendEvent(target, &press);
    if (!receiver)
        return;
    // A release reports the buttons still held, so the one let go is masked out.
    QMouseEvent release(QEvent::MouseButtonRelease, receiver->mapFromGlobal(QPointF(global)), QPointF(global), button, buttons & ~button,
                        modifiers);
    QApplication::sendEvent(receiver, &release);
}
