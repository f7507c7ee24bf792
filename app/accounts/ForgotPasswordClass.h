#pragma once
// "FORGOTPASSWORD": the participant types the account's e-mail address and the server
// sends the password reminder there.
#include "shell/Base.h"
#include <QPointer>

class QQuickItem;
struct ServiceResponse;

class ForgotPasswordClass : public Base {
    Q_OBJECT
public:
    explicit ForgotPasswordClass(CourseSession &session);
    ~ForgotPasswordClass() override;
    void unload() override;

    QQuickItem *view() const { return m_view; }

private:
    QQuickItem *control(const QString &name) const;
    void showError(const QString &text);
    void hideError();
    void onEmailFocus();
    void submit();
    void onAnswer(const ServiceResponse &response);
    void onFault(const ServiceResponse &response);

    QPointer<QQuickItem> m_view;
};
