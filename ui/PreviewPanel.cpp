/*
 * Shows one picture at a time from a list supplied by an owner, in a single shared tool window.
 * Every change of item passes through setCurrentIndex() to showCurrent(), which updates title and
 * buttons at once and loads the picture on a pool thread. The result comes back as a queued call
 * on the GUI thread, where a generation number decides whether it still belongs to the current
 * item. Widgets and members are changed on the GUI thread only.
 */
#include "ui/PreviewPanel.h"

#include "imaging/ZMImageFiles.h"
#include "platform/ApplicationThreadPool.h"
#include "util/Formatter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// The QPointer turns null when the panel is destroyed, so sharedPreviewPanel() then makes a new
// one instead of returning a dangling pointer.
QPointer<PreviewPanel> &sharedPanel()
{
    static QPointer<PreviewPanel> panel;
    return panel;
}

PreviewPanel::Loader &loader()
{
    static PreviewPanel::Loader l;
    return l;
}

QThreadPool *panelPool()
{
    static QThreadPool *pool = makeApplicationThreadPool(1, QStringLiteral("Preview Panel"));
    return pool;
}

constexpr int kPanelPixels = 2048;

} // namespace

PreviewPanel *PreviewPanel::sharedPreviewPanel()
{
    if (!sharedPanel())
        sharedPanel() = new PreviewPanel;
    return sharedPanel();
}

bool PreviewPanel::sharedPreviewPanelExists()
{
    return !sharedPanel().isNull();
}

void PreviewPanel::setLoader(Loader l)
{
    loader() = std::move(l);
}

PreviewPanel::PreviewPanel() : QWidget(nullptr, Qt::Tool)
{
    setObjectName(QStringLiteral("previewPanel"));
    setWindowTitle(zm_localizedString("Preview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    m_imageLabel = new QLabel(this);
    m_imageLabel->setAlignment(Qt::AlignCenter);
    m_imageLabel->setMinimumSize(320, 240);
    // Ignored keeps the pixmap's size hint out of the layout; otherwise a picture scaled to the
    // label would in turn influence the label's size.
    m_imageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(m_imageLabel, 1);
    auto *bar = new QHBoxLayout;
    m_previous = new QToolButton(this);
    m_previous->setArrowType(Qt::LeftArrow);
    m_next = new QToolButton(this);
    m_next->setArrowType(Qt::RightArrow);
    m_titleLabel = new QLabel(this);
    // Titles are shown literally, so one that contains markup characters is not taken for rich
    // text.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    bar->addWidget(m_previous);
    bar->addWidget(m_titleLabel, 1);
    bar->addWidget(m_next);
    layout->addLayout(bar);
    connect(m_previous, &QToolButton::clicked, this, [this] { setCurrentIndex(m_currentIndex - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { setCurrentIndex(m_currentIndex + 1); });
    resize(720, 560);
}

void PreviewPanel::setDataSource(QObject *owner, std::function<QList<Item>()> items, std::function<bool(QKeyEvent *)> keyHandler)
{
    m_owner = owner;
    m_source = std::move(items);
    m_keyHandler = std::move(keyHandler);
    // Keeps reloadData() from looking for the previous source's item in the new list; the
    // selection starts at the first item.
    m_currentIndex = -1;
    reloadData();
}

void PreviewPanel::reloadData()
{
    // The selection follows the path, not the index: with b current, a new list c, b selects 1,
    // and a list without b selects 0. The path is copied before m_items is replaced.
    const QString current = m_currentIndex >= 0 && m_currentIndex < m_items.size() ? m_items.at(m_currentIndex).path : QString();
    m_items = m_source && m_owner ? m_source() : QList<Item>();
    int index = m_items.isEmpty() ? -1 : 0;
    for (int i = 0; i < m_items.size(); ++i)
        if (!current.isEmpty() && m_items.at(i).path == current)
            index = i;
    // Without this, setCurrentIndex() would return early when the index is unchanged, though the
    // item behind it or the count in the title may differ.
    m_currentIndex = -1;
    setCurrentIndex(index);
}

void PreviewPanel::setCurrentIndex(int index)
{
    // -1 is accepted for an empty list only. Callers may therefore pass the current index plus or
    // minus one unchecked: stepping past either end does nothing.
    if (index < -1 || index >= m_items.size() || (index == -1 && !m_items.isEmpty()))
        return;
    if (index == m_currentIndex && index >= 0)
        return;
    m_currentIndex = index;
    showCurrent();
}

void PreviewPanel::showCurrent()
{
    // Outdates the loads still running; their results no longer match and are dropped on arrival.
    ++m_generation;
    m_image = QImage();
    m_previous->setEnabled(m_currentIndex > 0);
    m_next->setEnabled(m_currentIndex >= 0 && m_currentIndex + 1 < m_items.size());
    const Item item = m_currentIndex >= 0 ? m_items.at(m_currentIndex) : Item();
    m_titleLabel->setText(m_items.size() > 1 ? zm_localizedString("%1 (%2 of %3)").arg(item.title, QString::number(m_currentIndex + 1), QString::number(m_items.size()))
                                             : item.title);
    setWindowTitle(item.title.isEmpty() ? zm_localizedString("Preview") : item.title);
    // Raised before updateImageLabel(), so that the label stays blank during the load instead of
    // saying "No Preview".
    if (!item.path.isEmpty())
        ++m_loading;
    updateImageLabel();
    // Emitted here with no image yet, and again once the picture has arrived.
    emit currentImageChanged();
    if (item.path.isEmpty())
        return;
    const quint64 generation = m_generation;
    const QString path = item.path;
    QPointer<PreviewPanel> self(this);
    (void)QtConcurrent::run(panelPool(), [self, path, generation] {
        const QImage image = loader() ? loader()(path, kPanelPixels) : vk_previewImageAtPath(path, kPanelPixels);
        // The context is qApp, not the panel, so the call is delivered even when the panel is
        // gone; self is tested there, on the thread that owns the widgets.
        QMetaObject::invokeMethod(qApp, [self, image, generation] {
            if (!self)
                return;
            // Comes before the generation test because outdated loads were counted too; skipping
            // them would leave the count above zero for good.
            --self->m_loading;
            if (generation != self->m_generation)
                return;
            self->m_image = image;
            self->updateImageLabel();
            emit self->currentImageChanged();
        }, Qt::QueuedConnection);
    });
}

void PreviewPanel::updateImageLabel()
{
    if (m_image.isNull()) {
        m_imageLabel->setPixmap(QPixmap());
        // A file that gives no picture (a movie without ffmpeg, a damaged photo) says so.
        m_imageLabel->setText(m_currentIndex < 0 ? zm_localizedString("No Selection")
                                                 : m_loading > 0 ? QString() : zm_localizedString("No Preview"));
        return;
    }
    m_imageLabel->setText(QString());
    // Scales from the full m_image each time, so enlarging the panel after shrinking it brings the
    // detail back.
    m_imageLabel->setPixmap(QPixmap::fromImage(m_image).scaled(m_imageLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void PreviewPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateImageLabel();
}

void PreviewPanel::makeKeyAndOrderFront()
{
    show();
    raise();
    activateWindow();
}

void PreviewPanel::orderOut()
{
    if (m_fullScreen) {
        // Leaves the full-screen state before hiding, so that the next show() opens a normal
        // window.
        m_fullScreen = false;
        showNormal();
    }
    hide();
}

void PreviewPanel::enterFullScreenMode()
{
    m_fullScreen = true;
    showFullScreen();
    raise();
    activateWindow();
}

void PreviewPanel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Escape:
        orderOut();
        return;
    case Qt::Key_Left:
        setCurrentIndex(m_currentIndex - 1);
        return;
    case Qt::Key_Right:
        setCurrentIndex(m_currentIndex + 1);
        return;
    default:
        break;
    }
    // The owner's handler sees only keys not taken above; returning true ends the handling.
    if (m_keyHandler && m_owner && m_keyHandler(event))
        return;
    QWidget::keyPressEvent(event);
}
