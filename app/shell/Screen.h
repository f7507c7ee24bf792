#pragma once
#include <QObject>

class CourseSession;

// A screen object: built by changeScreen, it builds its view into the screen layer
// and starts its first request; unload() removes what it added and stops what it started.
// It reads and writes the participant's state through the session it is made with.
class Screen : public QObject {
    Q_OBJECT
public:
    explicit Screen(CourseSession &session, QObject *parent = nullptr) : QObject(parent), m_session(session) {}
    ~Screen() override = default;
    virtual void unload() = 0;
    // Only the activity screen has a video to pause under the information popup.
    virtual void videoPause() {}
    virtual void videoPlay() {}

protected:
    CourseSession &m_session;
};
