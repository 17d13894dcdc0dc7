// Program entry of Zemlograf.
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

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zemlograf"));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
