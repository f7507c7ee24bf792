#pragma once
// "SIGNUP": a new participant creates the account, is logged in with it and goes on
// to the dashboard.
#include "shell/Base.h"
#include <QJsonObject>
#include <QPointer>
#include <QString>

class QQuickItem;
class OptionCombo;
class PasswordOverlay;
class FocusChain;
class StagePressWatcher;
struct ServiceResponse;

class RegistrationClass : public Base {
    Q_OBJECT
public:
    explicit RegistrationClass(CourseSession &session);
    ~RegistrationClass() override;
    void unload() override;

    QQuickItem *view() const { return m_view; }
    QQuickItem *form() const { return m_form; }
    OptionCombo *practicingType() const { return m_practicingType; }
    OptionCombo *degree() const { return m_degree; }

private:
    QQuickItem *control(const QString &name) const;
    QString textOf(const QString &name) const;
    void setError(const QString &text);
    void showOther(OptionCombo *combo);
    void onOptions(const ServiceResponse &response);
    void submit();
    QString failedCheck() const;
    QJsonObject createUserRequest() const;
    void onCreated(const ServiceResponse &response);
    void onLoggedOn(const ServiceResponse &response);
    void onFault(const ServiceResponse &response);
    void reset();
    void toggle(QQuickItem *checkBox);
    void onStagePress(const QPointF &scenePos);

    QPointer<QQuickItem> m_view;
    QPointer<QQuickItem> m_mask;
    QPointer<QQuickItem> m_form;
    OptionCombo *m_practicingType = nullptr;
    OptionCombo *m_degree = nullptr;
    PasswordOverlay *m_password = nullptr;
    PasswordOverlay *m_confirm = nullptr;
    FocusChain *m_focus = nullptr;
    StagePressWatcher *m_presses = nullptr;
    bool chainInFlight() const;
    void send(const QJsonObject &request, const QString &url, void (RegistrationClass::*answered)(const ServiceResponse &));

    // While the creation or the login that follows it is on its way, SUBMIT waits:
    // a second account request would abandon the first, whose account the server may
    // already have made, and the participant would see "already exists".
    bool m_sending = false;
    // What was submitted: the chained login uses these, not later edits.
    QString m_firstName, m_lastName, m_email, m_pass;
};
