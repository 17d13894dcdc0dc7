#pragma once
// ZMPinAnnotationView: the painted map pin (head and needle in the pin's tint) with a direction
// indicator: a thin ring round the pin's anchor and a translucent 40-degree cone pointing the way
// the camera looked. The indicator shows always, only while the pointer is over the pin, or only
// on hover while the map is zoomed out (zoom behaviour 1 below `minimumZoomLevelForAlwaysShow`);
// it fades in and out over 0.12 s and vanishes while the pin is dragged. Main thread only.

#include "map/MapAnnotationView.h"

#include <QColor>
#include <QVariant>

class QVariantAnimation;

class ZMPinAnnotationView : public MapAnnotationView
{
    Q_OBJECT
public:
    static constexpr double kIndicatorSize = 28.0;     // ring diameter (points)
    static constexpr double kRingLineWidth = 2.0;
    static constexpr double kConeHalfAngle = 20.0;     // degrees each side of the direction
    static constexpr int kHoverFadeMilliseconds = 120;

    ZMPinAnnotationView(const MapAnnotationPtr &annotation, const QString &reuseIdentifier);
    ~ZMPinAnnotationView() override;

    // The given colour blended with 40 % white.
    static QColor paleTintColorWithColor(const QColor &color);

    QColor pinTintColor() const { return m_pinTintColor; }
    void setPinTintColor(const QColor &color);
    QColor selectedPinTintColor() const { return m_selectedPinTintColor; }
    void setSelectedPinTintColor(const QColor &color) { m_selectedPinTintColor = color; }
    QColor defaultPinTintColor() const { return m_defaultPinTintColor; }
    void setDefaultPinTintColor(const QColor &color) { m_defaultPinTintColor = color; }

    bool directionIndicatorEnabled() const { return m_indicatorEnabled; }
    void setDirectionIndicatorEnabled(bool enabled);
    bool showIndicatorOnlyOnHover() const { return m_onlyOnHover; }
    void setShowIndicatorOnlyOnHover(bool onlyOnHover);
    // 0: hover gating as showIndicatorOnlyOnHover says; 1: also gated below the minimum zoom;
    // 2: never shown; other values: shown without gating.
    int zoomBehavior() const { return m_zoomBehavior; }
    void setZoomBehavior(int behavior);
    double minimumZoomLevelForAlwaysShow() const { return m_minimumZoom; }
    void setMinimumZoomLevelForAlwaysShow(double zoom);
    double currentZoomLevel() const { return m_currentZoom; }
    // Stores and refreshes only when the value changes (a NaN always counts as a change).
    void setCurrentZoomLevel(double zoom);
    bool isHovering() const { return m_hovering; }

    // Re-applies the rotation only (the photo's direction changed).
    void updateDirectionIndicator();
    void updateIndicator();
    void updateIndicatorForZoomChange();
    void updatePinTintColor();

    // The annotation's direction (degrees), invalid when it gives none.
    QVariant viewingDirectionDegreesFromAnnotation() const;
    bool shouldShowIndicatorWithoutHoverGate() const;
    bool shouldShowIndicatorOnlyOnHoverEffective() const;
    bool shouldShowIndicator() const;
    // Whether the ring and cone are drawn now, and how opaque (0..1).
    bool isIndicatorVisible() const { return m_indicatorVisible; }
    double indicatorOpacity() const { return m_indicatorOpacity; }
    // How many times the hover tracking was set up again (a zoom refresh rebuilds it).
    int trackingAreaUpdates() const { return m_trackingAreaUpdates; }

    void setSelected(bool selected, bool animated = false) override;
    void setDragState(DragState state, bool animated = false) override;
    void setAnnotation(const MapAnnotationPtr &annotation) override;
    void paint(QPainter *painter) override;
    void mouseEntered() override;
    void mouseExited() override;
    void mousePressed() override;
    void mouseReleased() override;
    void prepareForReuse() override;
    void prepareForDisplay() override;

private:
    void applyHoverOpacity(bool animated);
    void updateTrackingArea();

    QColor m_pinTintColor;
    QColor m_selectedPinTintColor;
    QColor m_defaultPinTintColor;
    bool m_indicatorEnabled = false;
    bool m_onlyOnHover = false;
    int m_zoomBehavior = 0;
    double m_minimumZoom = 12.0;
    double m_currentZoom = 0;
    bool m_hovering = false;
    bool m_hoverTracking = false;
    int m_trackingAreaUpdates = 0;
    bool m_indicatorVisible = false;
    double m_indicatorOpacity = 0;
    double m_rotation = 0; // degrees
    QVariantAnimation *m_fade = nullptr;
};
