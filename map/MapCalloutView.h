#pragma once
// MapCalloutView: the bubble a map view shows above its selected pin: title and subtitle, with the
// pin view's accessory widgets at the left, right and below. A child widget of the map.

#include <QFrame>
#include <QPointer>

class MapAnnotationView;
class QLabel;
class QHBoxLayout;
class QVBoxLayout;

class MapCalloutView : public QFrame
{
    Q_OBJECT
public:
    explicit MapCalloutView(QWidget *parent);
    ~MapCalloutView() override;

    // Shows the callout of `view` (its annotation's title and subtitle, its accessories); nullptr
    // hides it and hands the accessories back.
    void showForView(MapAnnotationView *view);
    MapAnnotationView *annotationView() const { return m_view; }
    // Places the callout's tip at `tip` (map view coordinates).
    void placeAt(const QPointF &tip);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void releaseAccessories();

    QPointer<MapAnnotationView> m_view;
    QLabel *m_title;
    QLabel *m_subtitle;
    QHBoxLayout *m_row;
    QVBoxLayout *m_texts;
    QPointer<QWidget> m_left, m_right, m_detail;
};
