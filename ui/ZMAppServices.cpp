#include "ui/ZMAppServices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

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
    if (!error.recoverySuggestion().isEmpty())
        box->setInformativeText(error.recoverySuggestion());
    // Shown without a nested event loop: window-modal on a window, application-modal otherwise.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // A box of its own stays in front: a window that opens after it (the project window at
    // start-up) must not hide the box that blocks it.
    if (!window)
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->open();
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
                             .arg(shown.domain().isEmpty() ? QStringLiteral("Zemlograf") : shown.domain())
                             .arg(shown.code()));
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
