#pragma once
// ZMProgressWindow: a progress shown window-modal on a project window while work that can't be
// stopped goes on (a save being written). It has no Cancel, and keeps the sheets' rule that Escape
// and the window's close button end only what an enabled Cancel ends: they end nothing, and the
// progress stays until its owner deletes it once the work is over. (A plain QProgressDialog
// without a Cancel button still goes on Escape: every QDialog rejects itself then.)
//
// Commands of the project window that may still be asked meanwhile (Quit, Close) are given to the
// progress with addAction(), so that their shortcuts reach them while it is the active window.
// The close box of the window it blocks, which the platform would drop meanwhile, closes that
// window as on a window nothing blocks (ZMWindowCloseRequests).

#include <QProgressDialog>

#include <memory>

class QCloseEvent;
class ZMWindowCloseRequests;

class ZMProgressWindow : public QProgressDialog
{
    Q_OBJECT
public:
    // A busy indicator (no range) saying `label`, window-modal on `parent`, shown at once.
    ZMProgressWindow(const QString &label, QWidget *parent);
    ~ZMProgressWindow() override;

    // Escape: nothing to end.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<ZMWindowCloseRequests> m_closeRequests;
};
