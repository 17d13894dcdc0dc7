#pragma once
// ZMCameraSheetDropView: takes photo files dragged onto the camera set-up sheet and hands their
// paths to its delegate (the sheet). Only local files that exist, are no folders and are readable
// photos or videos count; a drag without one is refused and shows no highlight. While a valid drag
// is over the view it draws a highlight frame. Main thread only.

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QMimeData;
class ZMCameraSheetDropView;

class ZMCameraSheetDropViewDelegate
{
public:
    virtual ~ZMCameraSheetDropViewDelegate() = default;
    // True when at least one photo was taken.
    virtual bool cameraSheetDropView(ZMCameraSheetDropView *dropView, const QStringList &files) = 0;
};

class ZMCameraSheetDropView : public QWidget
{
    Q_OBJECT
public:
    explicit ZMCameraSheetDropView(QWidget *parent = nullptr);

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    ZMCameraSheetDropViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZMCameraSheetDropViewDelegate *delegate) { m_delegate = delegate; }

    // The dragged items that pass: local, existing, not a folder, a readable photo or video file.
    static QStringList acceptablePaths(const QMimeData *data, bool firstOnly = false);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_highlighted = false;
    ZMCameraSheetDropViewDelegate *m_delegate = nullptr;
};
