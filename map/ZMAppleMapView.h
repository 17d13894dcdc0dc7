#pragma once
// ZMAppleMapView: the map view of the map provider and of the camera sheet's map. It adds a soft
// selection: pins that look selected without a callout (the photos or waypoints selected in the
// project's lists), kept in step when annotations are removed or selected. A click on the empty
// map reaches the delegate's handleMapClick (in window coordinates) after the map's own
// deselection. Main thread only.

#include "map/MapView.h"

#include <QSet>

class ZMAppleMapViewDelegate : public MapViewDelegate
{
public:
    // A click on the map where no pin is (window coordinates).
    virtual void handleMapClick(const QPointF &windowPoint) = 0;
};

class ZMAppleMapView : public MapView
{
    Q_OBJECT
public:
    explicit ZMAppleMapView(QWidget *parent = nullptr, MapModel *model = nullptr);
    ~ZMAppleMapView() override;

    void setAppleDelegate(ZMAppleMapViewDelegate *delegate);

    const QList<MapAnnotationPtr> &softSelection() const { return m_softSelection; }
    bool isSoftSelected(const MapAnnotationPtr &annotation) const;
    // Marks the pins of `selection` selected without callouts and unmarks those that left it
    // (deselecting one that was fully selected).
    void setSoftSelection(const QList<MapAnnotationPtr> &selection);

    // Removal and selection that keep the soft selection in step.
    void removeAnnotation(const MapAnnotationPtr &annotation);
    void selectAnnotation(const MapAnnotationPtr &annotation, bool animated = false);

    // Shows a view selected without opening its callout.
    static void showSelectedWithoutCallout(MapAnnotationView *view);

private:
    ZMAppleMapViewDelegate *m_appleDelegate = nullptr;
    QList<MapAnnotationPtr> m_softSelection;
    QSet<const MapAnnotation *> m_softSelected; // those of m_softSelection, to look them up
};
