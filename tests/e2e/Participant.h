#pragma once
// A participant at the tablet: finds the controls on screen by instance name, taps them
// with real mouse events, types with real key events, drags, scrolls and looks (takes
// screenshots). Everything runs on real time; every wait polls a condition and ends at
// its timeout. A failure is thrown as WalkFailure and turned into a test failure by the
// step that called.
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QStringList>
#include <functional>

struct WalkFailure {
    QString why;
};
struct WalkSkip {
    QString why;
};

class Participant {
public:
    explicit Participant(QQuickView *view);

    QQuickView *view() const { return m_view; }
    QQuickItem *stage() const;   // the main clip
    QQuickItem *layer() const;   // the screen layer
    QString screen() const;      // current screen name

    // Items by instance name under root (default: the whole window, popups included).
    // find() prefers an item that is shown; it may return a hidden one when none is.
    QQuickItem *find(const QString &name, const QQuickItem *root = nullptr) const;
    QList<QQuickItem *> findAll(const QString &name, const QQuickItem *root = nullptr) const;
    QList<QQuickItem *> instances(const QString &symbol, const QQuickItem *root = nullptr) const;
    static bool isShown(const QQuickItem *item);
    bool shows(const QString &name, const QQuickItem *root = nullptr) const { return isShown(find(name, root)); }
    static QString textOf(const QQuickItem *item);   // text fields; buttons by their btnLbl
    QString text(const QString &name, const QQuickItem *root = nullptr) const { return textOf(find(name, root)); }

    // Waits for a shown item (throws when it does not show up).
    QQuickItem *need(const QString &name, const QQuickItem *root = nullptr, int timeoutMs = 15000);
    // Waits for a shown instance of a library symbol in the screen layer.
    QQuickItem *needSymbol(const QString &symbol, int timeoutMs = 15000);

    // Input.
    void tap(QQuickItem *item, const QString &what = QString());
    void tap(const QString &name, const QQuickItem *root = nullptr) { tap(need(name, root), name); }
    void tapAt(const QPointF &scenePos);
    void tapAtItem(QQuickItem *item, const QPointF &local);
    void typeInto(QQuickItem *field, const QString &text, const QString &what = QString());
    void typeInto(const QString &name, const QString &text, const QQuickItem *root = nullptr)
    {
        typeInto(need(name, root), text, name);
    }
    void dragBy(const QPointF &from, const QPointF &by, int steps = 12, bool settleBeforeRelease = true);
    // Moves the touch-scrolled content until the item lies inside its scroller's window.
    void bringIntoView(QQuickItem *item);
    // Picks the entry with this label in a ready-made combo box.
    void choose(const QString &comboName, const QString &label, const QQuickItem *root = nullptr);

    // Message dialogs, bottom first.
    QList<QQuickItem *> dialogs() const;
    QString dialogTitle(QQuickItem *d) const;
    QString dialogMessage(QQuickItem *d) const;
    // Waits for the dialog with this title and message on top, and taps its button.
    void answerDialog(const QString &title, const QString &message, int timeoutMs = 20000);

    // Waiting. Any message dialog that is not in `expected` ends the wait with a failure,
    // so a server or client error is reported as it happens, not as a time-out.
    bool waitUntil(const std::function<bool()> &cond, int timeoutMs, const QStringList &expectedDialogTitles = {});
    void expect(const std::function<bool()> &cond, int timeoutMs, const QString &what,
                const QStringList &expectedDialogTitles = {});
    void waitForScreen(const QString &name, int timeoutMs = 20000);
    void waitForFrame(int timeoutMs = 1000);
    void pause(int ms);   // lets the app run (animations, playback) for ms, polling nothing

    // Looking: NN-name.png in the screenshot folder; returns the file.
    QString look(const QString &name);
    QImage grab();
    void setScreenshotDir(const QString &dir) { m_shotDir = dir; }

    [[noreturn]] void fail(const QString &why);

private:
    QString describeDialogs() const;
    QPointer<QQuickView> m_view;
    QString m_shotDir;
    int m_shotCount = 0;
    int m_frames = 0;
};
