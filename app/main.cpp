#include "shell/AppBoot.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--help" || QByteArray(argv[i]) == "-h") {
            std::fputs("Usage: solvane [settings]\nThe course app for tablets.\n\n", stdout);
            std::fputs(qPrintable(AppSettings::usage()), stdout);
            std::fputs("  --exit-after-first-frame  print resident memory at the first frame, then quit\n", stdout);
            return 0;
        }
    AppBoot::preApplication(argc, argv);
    QGuiApplication qapp(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Solvane"));
    QGuiApplication::setOrganizationName(QStringLiteral("Solvane"));

    QString error;
    QStringList rest;
    const AppSettings settings = AppSettings::load(qapp.arguments().mid(1), &rest, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "solvane: %s\n", qPrintable(error));
        return 2;
    }
    AppBoot::configure(settings);
    QQuickView *view = AppBoot::createWindow();
    Mavrin_Activity_MobileApp::getInstance()->startUp();
    if (rest.contains(QStringLiteral("--exit-after-first-frame")))
        AppBoot::exitAfterFirstFrame(view);
    view->show();
    const int rc = qapp.exec();
    Mavrin_Activity_MobileApp::destroyInstance();
    delete view;
    return rc;
}
