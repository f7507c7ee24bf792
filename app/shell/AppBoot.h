#pragma once
// Puts the app together: settings, platform layer, window, shell. main() and the
// screen tests share it, so a test runs the very start-up a participant gets.
#include "platform/AppSettings.h"
#include <QQuickView>

class Mavrin_Activity_MobileApp;

namespace AppBoot {
// Before the QGuiApplication exists: the web view's engine needs it.
void preApplication(int argc, char **argv);
// Applies settings to the platform layer and the web API client.
void configure(const AppSettings &settings);
// Makes the window with the stage scaled to fit, and the shell inside it (not yet started).
QQuickView *createWindow();
Mavrin_Activity_MobileApp *shellOf(QQuickView *view);
// For the start-up benchmark: on the window's first frame, prints
// "first-frame rss-kb=<resident memory>" and quits.
void exitAfterFirstFrame(QQuickView *view);
QSize stageSize(const AppSettings &settings);

// Demo: the network-drop key of the settings.
class NetworkDropKey : public QObject {
public:
    NetworkDropKey(int key, QObject *parent);
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    int m_key;
};
}
