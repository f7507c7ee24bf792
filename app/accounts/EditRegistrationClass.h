#pragma once
// "EDITSIGNUP": the logged-in participant completes and edits the profile in a
// scrolled form and saves it with one request.
#include "shell/Base.h"
#include <QJsonObject>
#include <QPointer>
#include <QString>

class QQuickItem;
class OptionCombo;
class PasswordOverlay;
class FocusChain;
class StagePressWatcher;
class TouchScroller;
struct ServiceResponse;

class EditRegistrationClass : public Base {
    Q_OBJECT
public:
    explicit EditRegistrationClass(CourseSession &session);
    ~EditRegistrationClass() override;
    void unload() override;

    QQuickItem *container() const { return m_container; }
    QQuickItem *form() const { return m_form; }
    TouchScroller *scroller() const { return m_scroller; }
    OptionCombo *combo(const QString &name) const;

private:
    QQuickItem *control(const QString &name) const;
    QString textOf(const QString &name) const;
    void setText(const QString &name, const QString &text);
    void setError(const QString &text);
    void requestProfile();
    void onProfile(const ServiceResponse &response);
    void onOptions(const ServiceResponse &response);
    void showOther(OptionCombo *combo);
    bool countryIsUsa() const;
    void applyCountryRule();
    void submit();
    QString failedCheck() const;
    QJsonObject updateUserRequest() const;
    void onSaved(const ServiceResponse &response);
    void onSaveFault(const ServiceResponse &response);
    void reset();
    void onStagePress(const QPointF &scenePos);

    QPointer<QQuickItem> m_container;
    QPointer<QQuickItem> m_view;
    QPointer<QQuickItem> m_form;
    TouchScroller *m_scroller = nullptr;
    OptionCombo *m_degree = nullptr;
    OptionCombo *m_country = nullptr;
    OptionCombo *m_state = nullptr;
    OptionCombo *m_speciality = nullptr;
    OptionCombo *m_practicingType = nullptr;
    OptionCombo *m_affiliation = nullptr;
    PasswordOverlay *m_password = nullptr;
    PasswordOverlay *m_confirm = nullptr;
    FocusChain *m_focus = nullptr;
    StagePressWatcher *m_presses = nullptr;
    QJsonObject m_profile;  // the stored profile, as last loaded
};
