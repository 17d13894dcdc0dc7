// Program entry of Zemlograf.
#include "shell/ZMUserDefaults.h"
#include "util/ZMValueTransformers.h"

#include <QApplication>
#include <QMainWindow>

#include <csignal>

int main(int argc, char **argv)
{
    // A tool that quits early must not take the program down with it.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zemlograf"));
    QApplication::setOrganizationName(QStringLiteral("Varnok"));
    QApplication::setApplicationVersion(QStringLiteral(ZM_VERSION));

    // Named value transformers, then the factory settings on first use of the defaults.
    zm_registerValueTransformers();
    ZMUserDefaults::initialize();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zemlograf"));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
