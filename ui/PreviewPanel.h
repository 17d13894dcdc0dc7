#pragma once
// The preview window of the program (the stand-in for the system's Quick Look panel): one
// floating window per process that shows a large preview of one item of a list (the photos
// selected in the project window), with its title. Left and Right (and the buttons) step through
// the list; Space and Escape close it; other keys go to the handler its owner installed (the
// project window, so that Up and Down move the selection of the photo list). Previews are decoded
// off the main thread; one that arrives after the panel moved on is dropped.

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QLabel;
class QToolButton;

class PreviewPanel : public QWidget
{
    Q_OBJECT
public:
    struct Item
    {
        QString path;
        QString title;
    };

    // The panel, made on first use; sharedPreviewPanelExists() asks without making it.
    static PreviewPanel *sharedPreviewPanel();
    static bool sharedPreviewPanelExists();

    // Where the items come from (asked by reloadData) and who takes the keys the panel does not
    // use (answers whether it took the key). The owner is the object that installed them.
    void setDataSource(QObject *owner, std::function<QList<Item>()> items, std::function<bool(QKeyEvent *)> keyHandler = {});
    QObject *owner() const { return m_owner; }
    // Reads the items again, keeping the current item when it is still listed.
    void reloadData();

    QList<Item> items() const { return m_items; }
    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index);
    // The item shown's preview (null while it loads or when it has none).
    QImage currentImage() const { return m_image; }
    bool isLoading() const { return m_loading > 0; }

    // Shows the panel in front (key) or closes it (leaving full screen).
    void makeKeyAndOrderFront();
    void orderOut();
    // The slideshow: the panel in front, full screen.
    void enterFullScreenMode();
    bool isInFullScreenMode() const { return m_fullScreen; }

    // The decoder (tests slow it down); by default the photo previews of the program.
    using Loader = std::function<QImage(const QString &path, int maxPixelSize)>;
    static void setLoader(Loader loader);

signals:
    void currentImageChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PreviewPanel();
    void showCurrent();
    void updateImageLabel();

    QPointer<QObject> m_owner;
    std::function<QList<Item>()> m_source;
    std::function<bool(QKeyEvent *)> m_keyHandler;
    QList<Item> m_items;
    int m_currentIndex = -1;
    QImage m_image;
    int m_loading = 0;
    bool m_fullScreen = false;
    quint64 m_generation = 0;
    QLabel *m_imageLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
};
