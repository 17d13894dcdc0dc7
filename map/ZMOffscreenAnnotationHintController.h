#pragma once
// Off-screen target hints: when the selected photo lies outside the visible map, a small round
// badge with an arrow sits at the map's edge on the line from the centre towards the photo and
// points at it. It shows while the user works the map (and 0.35 s after) and, with a pulse, for
// 0.9 s when the provider asks for a hint; it fades when the target comes into view.
//
// ZMOffscreenArrowView is the badge (a child widget of the map); the controller watches the
// user's input through an event filter on the application and places the badge. Main thread
// only.

#include "map/MapGeometry.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class MapView;
class QTimer;
class QVariantAnimation;

class ZMOffscreenArrowView : public QWidget
{
    Q_OBJECT
public:
    explicit ZMOffscreenArrowView(QWidget *parent = nullptr);
    ~ZMOffscreenArrowView() override;

    // Side of the badge (points) and its opacity when shown, by distance class (0 near, 1 far).
    static double sideForDistanceClass(int distanceClass, bool emphasized);
    static double opacityForDistanceClass(int distanceClass, bool emphasized);

    double angleRadians() const { return m_angle; }
    void setAngleRadians(double angle);
    int distanceClass() const { return m_distanceClass; }
    void setDistanceClass(int distanceClass);
    bool isEmphasized() const { return m_emphasized; }
    void setEmphasized(bool emphasized);
    bool isShown() const { return m_visible; }
    double alpha() const { return m_alpha; }
    // How often a fade was started (showing again at the same opacity starts none).
    int fadeCount() const { return m_fadeCount; }

    // Centres the badge on `point` (map view coordinates) and fades it in.
    void showAtPoint(const QPointF &point, bool animated);
    void hideAnimated(bool animated);
    void pulseOnce();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateAppearance();
    void fadeTo(double alpha, bool animated, bool easeOut);

    double m_angle = 0;
    int m_distanceClass = 0;
    bool m_emphasized = false;
    bool m_visible = false;
    double m_alpha = 0;
    double m_scale = 1;
    int m_fadeCount = 0;
    QVariantAnimation *m_fade = nullptr;
    QVariantAnimation *m_pulse = nullptr;
};

class ZMOffscreenAnnotationHintController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kInteractionCooldownMilliseconds = 350;
    static constexpr int kHintMilliseconds = 900;
    static constexpr double kEdgeInset = 31;
    static constexpr double kFarMeters = 1200;

    explicit ZMOffscreenAnnotationHintController(MapView *mapView);
    ~ZMOffscreenAnnotationHintController() override;

    ZMOffscreenArrowView *arrow() const { return m_arrow; }
    // The target; nullopt for none.
    std::optional<LocationCoordinate2D> targetCoordinateValue() const { return m_target; }
    void setTargetCoordinateValue(const std::optional<LocationCoordinate2D> &target);
    void hintNow();
    void mapRegionDidChange();
    void updateIndicatorAnimated(bool animated);
    bool isUserInteracting() const { return m_userInteracting; }
    // The user worked the map now.
    void userDidInteract();

    // A badge position on the ray from the centre towards the target, near an edge.
    static bool isValidArrowPosition(const QPointF &position, const QPointF &targetVector, const QPointF &center,
                                     const QRectF &bounds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<MapView> m_mapView;
    ZMOffscreenArrowView *m_arrow = nullptr;
    std::optional<LocationCoordinate2D> m_target;
    bool m_userInteracting = false;
    bool m_isDraggingMap = false;
    bool m_pendingHintPulse = false;
    int m_hintGeneration = 0;
    QTimer *m_cooldown = nullptr;
};
