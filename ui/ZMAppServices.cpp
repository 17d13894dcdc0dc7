#include "ui/ZMAppServices.h"

#include "ui/ZMAlertQueue.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <climits>

namespace {
QPointer<ZMAppServices> &sharedServices()
{
    static QPointer<ZMAppServices> services;
    return services;
}
ZMAppServices::ErrorPresenter &errorPresenter()
{
    static ZMAppServices::ErrorPresenter presenter;
    return presenter;
}

void showErrorMessageBox(const Error &error, QWidget *window)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), error.message(),
                                QMessageBox::Ok, window ? window->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QString details = error.recoverySuggestion();
    const QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().height() / 2 : 400;
    constexpr int TextWidth = 480;
    const int needed = QFontMetrics(box->font()).boundingRect(QRect(0, 0, TextWidth, INT_MAX), Qt::TextWordWrap, details).height();
    if (needed > room) {
        // A long text (a list of files) scrolls inside a box that fits the screen, where the
        // informative text would stand.
        auto *text = new QLabel(details);
        text->setObjectName(QStringLiteral("zm_scrolledInformativeText"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *scroll = new QScrollArea(box);
        scroll->setWidget(text);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFixedSize(TextWidth + scroll->verticalScrollBar()->sizeHint().width() + 2 * scroll->frameWidth(), room);
        if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
            grid->addWidget(scroll, 1, grid->columnCount() - 1);
    } else if (!details.isEmpty()) {
        box->setInformativeText(details);
    }
    // Shown without a nested event loop: window-modal on a window, application-modal otherwise.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // A box of its own stays in front: a window that opens after it (the project window at
    // start-up) must not hide the box that blocks it.
    if (!window)
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    // One box at a time per window: a second error waits for the first to be read.
    ZMAlertQueue::open(box, window);
}
} // namespace

ZMAppServices::ZMAppServices(QObject *parent) : QObject(parent) {}

ZMAppServices::~ZMAppServices() = default;

ZMAppServices *ZMAppServices::instance() { return sharedServices(); }

void ZMAppServices::setInstance(ZMAppServices *services) { sharedServices() = services; }

void ZMAppServices::presentError(const Error &error, QWidget *window)
{
    Error shown = error;
    // Never a blank box: an error without a message says at least where it came from.
    if (shown.message().trimmed().isEmpty())
        shown.setMessage(QCoreApplication::translate("ZMAppServices", "The operation couldn\u2019t be completed. (%1 error %2.)")
                             .arg(shown.domain().isEmpty() ? QStringLiteral("Zemlograf") : shown.domain(),
                                  QString::number(shown.code())));
    if (ZMAppServices *services = instance())
        shown = services->willPresentError(shown);
    else
        qWarning().noquote() << QStringLiteral("Application will present error: %1").arg(shown.description());
    if (errorPresenter())
        errorPresenter()(shown, window);
    else
        showErrorMessageBox(shown, window);
}

void ZMAppServices::setErrorPresenter(ErrorPresenter presenter) { errorPresenter() = std::move(presenter); }
