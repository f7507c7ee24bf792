#pragma once
// "LOGIN": the first screen of every run and the one each logout returns to. The
// participant logs in with e-mail address and password; the profile then fills the
// participant record, the header greets them and the dashboard opens.
#include "shell/Base.h"
#include <QPointer>
#include <QString>

class QQuickItem;
struct ServiceResponse;

class LoginClass : public Base {
    Q_OBJECT
public:
    explicit LoginClass(CourseSession &session);
    ~LoginClass() override;
    void unload() override;

    QQuickItem *view() const { return m_view; }
    // The on-screen keyboard closed; the input method reports it, tests call it directly.
    void keyboardClosed();

private slots:
    void onBackgroundTap();
    void onPasswordText();
    void onUserNameEdited();
    void onUserNameSelection();

private:
    QQuickItem *control(const QString &name) const;
    void showError(const QString &text);
    void hideError();
    void onUserNameFocus();
    void onPasswordFocus();
    void showDummy(const QString &text);
    void setPasswordFieldVisible(bool on);
    void login();
    void onLogOn(const ServiceResponse &response);
    void onProfile(const ServiceResponse &response);
    void onFault(const ServiceResponse &response);

    QPointer<QQuickItem> m_view;
    QPointer<QQuickItem> m_bgTap;
    bool m_userNamePlaceholder = false;  // txtUserName holds the placeholder, not typed text
    bool m_unloaded = false;
    // What the next edit of the placeholder replaces: the selection, or the cursor.
    qsizetype m_editFrom = 0;
    qsizetype m_editTo = 0;
    QString m_sentEmail;
};
