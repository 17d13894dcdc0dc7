/*
 * Paints a white rounded bubble with a tip below it and fills it with an annotation's title,
 * subtitle and up to three accessory widgets. showForView() sets content and size, placeAt() then
 * positions the bubble from that size, and paintEvent() draws the tip in the bottom margin the
 * constructor reserves. The accessories are only on loan: releaseAccessories() returns them before
 * others are taken in, and on destruction.
 */
#include "map/MapCalloutView.h"

#include "map/MapAnnotationView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
// Height of the tip and also half the width of its base; the layout margin and the painted body
// both leave this much room at the bottom.
constexpr int kTipHeight = 8;
}

MapCalloutView::MapCalloutView(QWidget *parent) : QFrame(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 6, 10, 6 + kTipHeight);
    outer->setSpacing(4);
    m_row = new QHBoxLayout;
    m_row->setSpacing(8);
    m_texts = new QVBoxLayout;
    m_texts->setSpacing(1);
    m_title = new QLabel(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_subtitle = new QLabel(this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_title->setTextFormat(Qt::PlainText);
    QPalette dark = palette();
    dark.setColor(QPalette::WindowText, QColor(30, 30, 30));
    m_title->setPalette(dark);
    dark.setColor(QPalette::WindowText, QColor(90, 90, 90));
    m_subtitle->setPalette(dark);
    m_texts->addWidget(m_title);
    m_texts->addWidget(m_subtitle);
    m_row->addLayout(m_texts, 1);
    outer->addLayout(m_row);
    hide();
}

MapCalloutView::~MapCalloutView()
{
    // Accessories still parented here would be deleted along with this widget, although they
    // belong to the annotation view.
    releaseAccessories();
}

void MapCalloutView::releaseAccessories()
{
    // Accessories belong to their annotation view: give them back, hidden.
    for (QPointer<QWidget> *slot : {&m_left, &m_right, &m_detail}) {
        if (*slot) {
            (*slot)->hide();
            (*slot)->setParent(nullptr);
        }
        *slot = nullptr;
    }
}

void MapCalloutView::showForView(MapAnnotationView *view)
{
    // Showing the same view again with unchanged accessories only refreshes the texts, without
    // reparenting widgets.
    const bool sameAccessories = view && view == m_view && m_left == view->leftCalloutAccessoryView()
        && m_right == view->rightCalloutAccessoryView() && m_detail == view->detailCalloutAccessoryView();
    if (!sameAccessories)
        releaseAccessories();
    m_view = view;
    if (!view || !view->annotation()) {
        hide();
        return;
    }
    m_title->setText(view->annotation()->title());
    m_subtitle->setText(view->annotation()->subtitle());
    m_subtitle->setVisible(!view->annotation()->subtitle().isEmpty());
    if (!sameAccessories) {
        m_left = view->leftCalloutAccessoryView();
        m_right = view->rightCalloutAccessoryView();
        m_detail = view->detailCalloutAccessoryView();
        if (m_left) {
            m_row->insertWidget(0, m_left);
            m_left->show();
        }
        if (m_right) {
            m_row->addWidget(m_right);
            m_right->show();
        }
        if (m_detail) {
            m_texts->addWidget(m_detail);
            m_detail->show();
        }
    }
    // The size must be settled here, since placeAt() computes the position from width() and
    // height().
    adjustSize();
    show();
    raise();
}

void MapCalloutView::placeAt(const QPointF &tip)
{
    // The middle of the bottom edge lands on the tip: a 120 x 50 callout for (200, 100) moves to
    // (140, 50).
    move(qRound(tip.x() - width() / 2.0), qRound(tip.y() - height()));
}

void MapCalloutView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kTipHeight);
    QPainterPath path;
    path.addRoundedRect(body, 7, 7);
    QPainterPath tip;
    const double middle = body.center().x();
    tip.moveTo(middle - kTipHeight, body.bottom() - 1);
    tip.lineTo(middle, body.bottom() + kTipHeight);
    tip.lineTo(middle + kTipHeight, body.bottom() - 1);
    tip.closeSubpath();
    // United into one outline, so that no border line runs between body and tip.
    path = path.united(tip);
    painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
    painter.setBrush(QColor(255, 255, 255, 245));
    painter.drawPath(path);
}
