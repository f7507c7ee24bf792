#include "ForgotPasswordClass.h"
#include "shell/CourseSession.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/SymbolFactory.h"
#include "shell/DialogManager.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include <QJsonDocument>
#include <QJsonObject>

namespace {
using App = Mavrin_Activity_MobileApp;
const QString kPlaceholder = QStringLiteral("Enter Email Address");

QJsonObject bodyObject(const ServiceResponse &r) { return QJsonDocument::fromJson(r.body).object(); }
}

ForgotPasswordClass::ForgotPasswordClass(CourseSession &session) : Base(session)
{
    App *app = App::getInstance();
    m_view = SymbolFactory::create(QStringLiteral("ForGotPasswordScreen_ipad2"), app->clipHolder());
    if (!m_view)
        return;
    m_view->setPosition(app->isAndroid ? QPointF(236, 136) : QPointF(106, 112));
    // The address field and its placeholder
    if (QQuickItem *email = control(QStringLiteral("txtEmailAddress"))) {
        Ui::setText(email, kPlaceholder);
        connect(email, &QQuickItem::activeFocusChanged, this, &ForgotPasswordClass::onEmailFocus);
    }
    setUpButton(control(QStringLiteral("btnLogin")), QStringLiteral("Back to login"),
                [](QQuickItem *) { App::getInstance()->changeScreen(ScreenName::Login); });
    setUpButton(control(QStringLiteral("btnRegister")), QStringLiteral("New User? Sign Up"),
                [](QQuickItem *) { App::getInstance()->changeScreen(ScreenName::SignUp); });
    setUpButton(control(QStringLiteral("btnSubmit")), QStringLiteral("SUBMIT"), [this](QQuickItem *) { submit(); });
    hideError();
}

ForgotPasswordClass::~ForgotPasswordClass() = default;

void ForgotPasswordClass::unload()
{
    SymbolFactory::remove(m_view);
    m_view = nullptr;
}

QQuickItem *ForgotPasswordClass::control(const QString &name) const
{
    return m_view ? SymbolFactory::child(m_view, name) : nullptr;
}

void ForgotPasswordClass::showError(const QString &text)
{
    Ui::setText(control(QStringLiteral("lbErrorText")), text);
    if (QQuickItem *label = control(QStringLiteral("ErrorTextMc")))
        label->setVisible(true);
}

void ForgotPasswordClass::hideError()
{
    if (QQuickItem *label = control(QStringLiteral("ErrorTextMc")))
        label->setVisible(false);
    Ui::setText(control(QStringLiteral("lbErrorText")), QString());
}

void ForgotPasswordClass::onEmailFocus()
{
    QQuickItem *email = control(QStringLiteral("txtEmailAddress"));
    if (!email)
        return;
    if (email->hasActiveFocus()) {
        hideError();
        if (Ui::text(email) == kPlaceholder)
            Ui::setText(email, QString());
    } else if (Ui::text(email).isEmpty()) {
        Ui::setText(email, kPlaceholder);
    }
}

void ForgotPasswordClass::submit()
{
    hideError();
    const QString address = Ui::text(control(QStringLiteral("txtEmailAddress")));
    if (address.isEmpty() || address == kPlaceholder) {
        showError(kPlaceholder);
        return;
    }
    m_session._webServiceInstance->callService(
        QJsonObject{{QStringLiteral("Email"), address}}, Api::forgotPassword(address),
        [this](const ServiceResponse &r) { onAnswer(r); }, [this](const ServiceResponse &r) { onFault(r); }, this);
}

void ForgotPasswordClass::onAnswer(const ServiceResponse &response)
{
    const QJsonObject o = bodyObject(response);
    if (o.value(QStringLiteral("IsError")).toBool()) {
        showError(o.value(QStringLiteral("ErrorMessage")).toString());
        return;
    }
    DialogManager::createDialogWithSingleButton(
        QStringLiteral("Password Successfully Sent"),
        QStringLiteral("Password Successfully sent to your registered email account"), QStringLiteral("Ok"),
        [] { App::getInstance()->changeScreen(ScreenName::Login); });
}

void ForgotPasswordClass::onFault(const ServiceResponse &response)
{
    showError(bodyObject(response).value(QStringLiteral("ErrorMessage")).toString());
}
