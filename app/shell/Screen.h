#pragma once
#include <QObject>

// A screen object: built by changeScreen, it builds its view into the screen layer
// and starts its first request; unload() removes what it added and stops what it started.
class Screen : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Screen() override = default;
    virtual void unload() = 0;
    // Only the activity screen has a video to pause under the information popup.
    virtual void videoPause() {}
    virtual void videoPlay() {}
};
