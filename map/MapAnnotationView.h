#pragma once
// MapAnnotationView: how a MapView draws one annotation. Not a widget: the map paints its views
// itself, makes them only for annotations in sight and parks the others under their reuse
// identifier for the next annotation that asks (MapView::dequeueReusableAnnotationView).
//
// Geometry is in view points: the view is `size()` large and centred on the annotation's point
// in the map plus `centerOffset()` (a positive y moves it down). Drag states follow the usual
// map-view numbering. The default drawing is `image()` when set, else a round marker.
// Main thread only.

#include "map/MapAnnotation.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class MapView;
class QPainter;
class QWidget;

class MapAnnotationView : public QObject
{
    Q_OBJECT
public:
    enum DragState { DragStateNone = 0, DragStateStarting = 1, DragStateDragging = 2, DragStateCanceling = 3, DragStateEnding = 4 };

    MapAnnotationView(const MapAnnotationPtr &annotation, const QString &reuseIdentifier);
    ~MapAnnotationView() override;

    QString reuseIdentifier() const { return m_reuseIdentifier; }
    MapAnnotationPtr annotation() const { return m_annotation; }
    virtual void setAnnotation(const MapAnnotationPtr &annotation);

    QSizeF size() const { return m_size; }
    void setSize(const QSizeF &size);
    QPointF centerOffset() const { return m_centerOffset; }
    void setCenterOffset(const QPointF &offset);
    // Where the map placed the view (its view coordinates); empty until laid out.
    QRectF frame() const { return m_frame; }
    // The annotation's position inside the view (local coordinates).
    QPointF anchorPoint() const;

    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }
    bool isDraggable() const { return m_draggable; }
    void setDraggable(bool draggable) { m_draggable = draggable; }
    bool canShowCallout() const { return m_canShowCallout; }
    void setCanShowCallout(bool canShow) { m_canShowCallout = canShow; }
    float displayPriority() const { return m_displayPriority; }
    void setDisplayPriority(float priority) { m_displayPriority = priority; }
    QString clusteringIdentifier() const { return m_clusteringIdentifier; }
    void setClusteringIdentifier(const QString &identifier) { m_clusteringIdentifier = identifier; }
    double zPosition() const { return m_zPosition; }
    void setZPosition(double z) { m_zPosition = z; }
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    // Tint of the default marker and of cluster badges.
    QColor markerTintColor() const { return m_markerTintColor; }
    void setMarkerTintColor(const QColor &color);

    DragState dragState() const { return m_dragState; }
    virtual void setDragState(DragState state, bool animated = false);

    // Accessory widgets of the callout (the view owns them; setting one replaces and deletes the
    // previous one; nullptr clears).
    QWidget *leftCalloutAccessoryView() const { return m_left; }
    void setLeftCalloutAccessoryView(QWidget *widget);
    QWidget *rightCalloutAccessoryView() const { return m_right; }
    void setRightCalloutAccessoryView(QWidget *widget);
    QWidget *detailCalloutAccessoryView() const { return m_detail; }
    void setDetailCalloutAccessoryView(QWidget *widget);

    // The map showing the view (nullptr while parked).
    MapView *mapView() const { return m_mapView; }

    // Draws the view in local coordinates (0, 0, size()).
    virtual void paint(QPainter *painter);
    // Pointer tracking: the map calls these as the pointer enters and leaves the frame and when
    // a button goes down and up on the view.
    virtual void mouseEntered() {}
    virtual void mouseExited() {}
    virtual void mousePressed() {}
    virtual void mouseReleased() {}
    // Before a parked view is handed out again, and before it is first shown.
    virtual void prepareForReuse();
    virtual void prepareForDisplay() {}

    // Asks the map to paint again.
    void setNeedsDisplay();

signals:
    void needsDisplay();

private:
    friend class MapView;
    void replaceAccessory(QPointer<QWidget> &slot, QWidget *widget);

    MapAnnotationPtr m_annotation;
    QString m_reuseIdentifier;
    QSizeF m_size{28, 28};
    QPointF m_centerOffset;
    QRectF m_frame;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_draggable = false;
    bool m_canShowCallout = false;
    float m_displayPriority = 1000;
    QString m_clusteringIdentifier;
    double m_zPosition = 0;
    double m_alpha = 1;
    QImage m_image;
    QColor m_markerTintColor;
    DragState m_dragState = DragStateNone;
    QPointer<QWidget> m_left, m_right, m_detail;
    MapView *m_mapView = nullptr;
};
