#include "ui/ZMTextPopoverViewController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

ZMTextPopoverViewController::ZMTextPopoverViewController(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    setAttribute(Qt::WA_DeleteOnClose);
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
