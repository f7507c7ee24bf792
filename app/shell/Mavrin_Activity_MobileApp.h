#pragma once
// The shell: the main clip, start-up, the one-screen-at-a-time switch, the header
// and the information popup. It owns the course session and hands it to each screen.
#include "CourseSession.h"
#include "Screen.h"
#include "platform/Clip.h"
#include <QJsonArray>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class GameDataService;
class Screen;
class TouchScroller;

class Mavrin_Activity_MobileApp : public Clip {
    Q_OBJECT
public:
    // Made once; every other object reaches the shell through here.
    static Mavrin_Activity_MobileApp *getInstance();
    static bool exists() { return _instance != nullptr; }
    // Tests start a fresh shell each time.
    static void destroyInstance();

    // Makes the shell, and with it the session (the web API client), before the first screen.
    static void loadClass();
    // The participant's state; a new shell starts a new one.
    CourseSession &session() const { return *m_session; }

    // Runs the start-up steps; the main clip is then the outermost item of the stage.
    void startUp();

    QQuickItem *clipHolder() const;
    // Where message dialogs go: above the screen layer, the header and the popup.
    QQuickItem *dialogLayer() const;
    QQuickItem *mainClip() const { return m_main; }
    void changeScreen(const QString &screenName);
    void setLoadingVisibility(bool visible);
    bool loadingVisible() const;
    void scrollbarPopup();
    void openCMEpopup();

    bool isAndroid = false;
    QString currentOS;

    QString currentScreenName() const { return m_screenName; }
    Screen *currentScreen() const { return m_screen; }
    TouchScroller *popupScroller() const { return m_popupScroller; }
    QQuickItem *popupContainer() const { return m_popupContainer; }
    QQuickItem *child(const QString &name) const;
    QString footerText() const;

    // Screen table: a name that has no row yet is logged and ignored.
    using ScreenMaker = std::function<Screen *(CourseSession &)>;
    static void registerScreen(const QString &name, ScreenMaker maker);
    static bool hasScreen(const QString &name);

    void menuBtnHandler(QQuickItem *control);
    // The header's save status, from the journal.
    void updateSaveStatus();
    // Logs out (the session ends; the journal keeps what it has for the next login).
    void logOut();

signals:
    void screenChanged(const QString &name);

private:
    explicit Mavrin_Activity_MobileApp(QQuickItem *parent = nullptr);
    ~Mavrin_Activity_MobileApp() override;
    void setUpButtons(const QStringList &names);
    void openPopupPage(const QString &page);
    void closePopup();
    void applyChrome(const QString &name);

    static Mavrin_Activity_MobileApp *_instance;
    const std::unique_ptr<CourseSession> m_session;
    QPointer<QQuickItem> m_main;
    QString m_screenName;
    QPointer<Screen> m_screen;
    TouchScroller *m_popupScroller = nullptr;
    QPointer<QQuickItem> m_popupContainer;
    quint64 m_switches = 0;  // counts switches, so a switch made inside a constructor shows
};
