/*
 * Builds the contents of three callouts: a picture, a track point with jump and match buttons, and
 * a waypoint with a jump button. Values may be set before or after loadView, because they are kept
 * in members and copied to the widgets once those exist. Jump clicks go to the delegate with the
 * button as sender, and its "representedObject" property carries the data the click is about.
 */
#include "map/ZMMapBoxGLCalloutViewControllers.h"

#include "util/Formatter.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {

QPushButton *jumpButton(QWidget *parent, const QString &caption)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(QIcon(QStringLiteral(":/map/target.svg")));
    button->setFixedSize(24, 24);
    button->setToolTip(caption);
    button->setAccessibleDescription(caption);
    return button;
}

} // namespace

void ZMMapBoxGLImageCalloutViewController::loadView()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_imageLabel = new QLabel(this);
    layout->addWidget(m_imageLabel);
    // Shows a picture that was set before the label existed.
    setImage(m_image);
}

void ZMMapBoxGLImageCalloutViewController::setImage(const QImage &image)
{
    m_image = image;
    if (m_imageLabel)
        m_imageLabel->setPixmap(QPixmap::fromImage(image));
}

void ZMMapBoxGLTrackCalloutViewController::loadView()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_jumpButton = jumpButton(this, zm_localizedString("Center map on this point"));
    m_cameraButton = new QPushButton(zm_localizedString("Match"), this);
    layout->addWidget(m_jumpButton);
    layout->addWidget(m_cameraButton);
    connect(m_jumpButton, &QPushButton::clicked, this, [this] { jumpToTrackPoint(m_jumpButton); });
}

void ZMMapBoxGLTrackCalloutViewController::viewDidLoad()
{
    // Brings the new buttons up to date with values set before loadView, when apply had returned
    // early.
    apply();
}

// Copies all three stored values to the buttons on each call, so the setters can come in any
// order. It does nothing until both buttons exist.
void ZMMapBoxGLTrackCalloutViewController::apply()
{
    if (!m_jumpButton || !m_cameraButton)
        return;
    m_cameraButton->setEnabled(m_canMatch);
    m_jumpButton->setProperty("representedObject", QVariant::fromValue(m_coordinate));
    m_cameraButton->setProperty("representedObject", m_timestamp);
}

void ZMMapBoxGLTrackCalloutViewController::setCoordinate(const LocationCoordinate2D &coordinate)
{
    m_coordinate = coordinate;
    apply();
}

void ZMMapBoxGLTrackCalloutViewController::setTimestamp(const QDateTime &timestamp)
{
    m_timestamp = timestamp;
    apply();
}

void ZMMapBoxGLTrackCalloutViewController::setCanMatchImageToTrackTimeInterval(bool canMatch)
{
    m_canMatch = canMatch;
    apply();
}

void ZMMapBoxGLTrackCalloutViewController::jumpToTrackPoint(QPushButton *sender)
{
    if (m_delegate)
        m_delegate->jumpToTrackPoint(sender);
}

void ZMMapBoxGLWayPointCalloutViewController::loadView()
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_jumpButton = jumpButton(this, zm_localizedString("Center map on waypoint"));
    layout->addWidget(m_jumpButton);
    connect(m_jumpButton, &QPushButton::clicked, this, [this] { jumpToWayPoint(m_jumpButton); });
}

// Attaches the object at click time, so the button carries the value held at that moment. A sender
// that is not a push button becomes nullptr, and the delegate is still called with it.
void ZMMapBoxGLWayPointCalloutViewController::jumpToWayPoint(QObject *sender)
{
    auto *button = qobject_cast<QPushButton *>(sender);
    if (button)
        button->setProperty("representedObject", m_representedObject);
    if (m_delegate)
        m_delegate->jumpToWayPoint(button);
}
