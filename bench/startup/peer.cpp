// The peer of the start-up benchmark: the smallest Qt Quick window that shows a frame,
// reporting as the app does with --exit-after-first-frame.
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <cstdio>

static long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent c(view.engine());
    c.setData("import QtQuick\nRectangle { color: \"white\"; Text { anchors.centerIn: parent; text: \"Hello\" } }",
              QUrl());
    auto *root = qobject_cast<QQuickItem *>(c.create());
    root->setParentItem(view.contentItem());
    root->setSize(QSizeF(1024, 768));
    view.resize(1024, 768);
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [] {
        std::printf("first-frame rss-kb=%ld\n", residentKb());
        std::fflush(stdout);
        QCoreApplication::quit();
    }, Qt::SingleShotConnection);
    view.show();
    return app.exec();
}
