#include "LoginClass.h"
#include "shell/CourseSession.h"
#include "AccountForm.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include <QGuiApplication>
#include <QInputMethod>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>

namespace {
using App = Mavrin_Activity_MobileApp;
const QString kUserPlaceholder = QStringLiteral("Enter Your Username");
const QString kPasswordPlaceholder = QStringLiteral("Enter Your Password");

QJsonObject bodyObject(const ServiceResponse &r)
{
    if (r.json.isObject())
        return r.json.object();
    return QJsonDocument::fromJson(r.body).object();
}

QString stars(const QString &password) { return QString(password.size(), QLatin1Char('*')); }

// What the participant typed into a field that held the placeholder. The edit replaced
// the placeholder's range [from, to) (the selection, or the cursor) with the typed text;
// a deletion leaves nothing typed. Without a known range, the longest common head and
// tail of the two texts are taken as what was left of the placeholder.
QString typedInto(const QString &placeholder, const QString &now, qsizetype from, qsizetype to)
{
    const qsizetype size = placeholder.size();
    if (from >= 0 && from <= to && to <= size) {
        const qsizetype typed = now.size() - (size - (to - from));
        if (typed >= 0 && QStringView(now).left(from) == QStringView(placeholder).left(from) &&
            QStringView(now).mid(from + typed) == QStringView(placeholder).mid(to))
            return now.mid(from, typed);
    }
    qsizetype head = 0;
    while (head < size && head < now.size() && placeholder[head] == now[head])
        ++head;
    qsizetype tail = 0;
    while (tail < size - head && tail < now.size() - head &&
           placeholder[size - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    return now.mid(head, now.size() - head - tail);
}
}

LoginClass::LoginClass(CourseSession &session) : Base(session)
{
    App *app = App::getInstance();
    m_view = SymbolFactory::create(QStringLiteral("LoginScreen_ipad2"), app->clipHolder());
    if (!m_view)
        return;
    m_view->setPosition(app->isAndroid ? QPointF(236, 136) : QPointF(106, 112));
    Ui::setText(app->child(QStringLiteral("lblWelcomeUser")), QString());
    // The keyboard opens for the user name with its placeholder still showing.
    if (QQuickItem *name = control(QStringLiteral("txtUserName"))) {
        Ui::setText(name, kUserPlaceholder);
        m_userNamePlaceholder = true;
        name->setProperty("cursorPosition", 0);
        name->forceActiveFocus(Qt::OtherFocusReason);
        QGuiApplication::inputMethod()->show();
        connect(name, &QQuickItem::activeFocusChanged, this, &LoginClass::onUserNameFocus);
        connect(name, SIGNAL(textEdited()), this, SLOT(onUserNameEdited()));
        connect(name, SIGNAL(cursorPositionChanged()), this, SLOT(onUserNameSelection()));
        connect(name, SIGNAL(selectionStartChanged()), this, SLOT(onUserNameSelection()));
        connect(name, SIGNAL(selectionEndChanged()), this, SLOT(onUserNameSelection()));
        onUserNameSelection();
    }
    if (app->isAndroid) {
        if (QQuickItem *bg = app->child(QStringLiteral("bg"))) {
            m_bgTap = SymbolFactory::createFromSource("import QtQuick\nMouseArea { anchors.fill: parent; Accessible.ignored: true }", bg);
            if (m_bgTap) {
                m_bgTap->setObjectName(QStringLiteral("loginBgTap"));
                connect(m_bgTap, SIGNAL(clicked(QQuickMouseEvent *)), this, SLOT(onBackgroundTap()));
            }
        }
    }
    showDummy(kPasswordPlaceholder);
    if (QQuickItem *password = control(QStringLiteral("txtPassword"))) {
        connect(password, &QQuickItem::activeFocusChanged, this, &LoginClass::onPasswordFocus);
        connect(password, SIGNAL(textChanged()), this, SLOT(onPasswordText()));
    }
    connect(QGuiApplication::inputMethod(), &QInputMethod::visibleChanged, this, [this] {
        QQuickItem *password = control(QStringLiteral("txtPassword"));
        if (!QGuiApplication::inputMethod()->isVisible() && password && password->hasActiveFocus())
            keyboardClosed();
    });
    setUpButton(control(QStringLiteral("loginBtn")), QStringLiteral("LOGIN"), [this](QQuickItem *) { login(); });
    setUpButton(control(QStringLiteral("btnRegister")), QStringLiteral("Sign Up"),
                [](QQuickItem *) { App::getInstance()->changeScreen(ScreenName::SignUp); });
    setUpButton(control(QStringLiteral("btnForgotPassword")), QStringLiteral("Forgot Password?"),
                [](QQuickItem *) { App::getInstance()->changeScreen(ScreenName::ForgotPassword); });
    app->setLoadingVisibility(false);
    hideError();
}

LoginClass::~LoginClass()
{
    SymbolFactory::remove(m_bgTap);
    SymbolFactory::remove(m_view);
}

void LoginClass::unload()
{
    m_unloaded = true;
    disconnect(QGuiApplication::inputMethod(), nullptr, this, nullptr);
    SymbolFactory::remove(m_bgTap);
    m_bgTap = nullptr;
    SymbolFactory::remove(m_view);
    m_view = nullptr;
}

QQuickItem *LoginClass::control(const QString &name) const
{
    return m_view ? SymbolFactory::child(m_view, name) : nullptr;
}

void LoginClass::showError(const QString &text)
{
    Ui::setText(control(QStringLiteral("lbErrorText")), text);
    if (QQuickItem *label = control(QStringLiteral("ErrorTextMc")))
        label->setVisible(true);
}

void LoginClass::hideError()
{
    if (QQuickItem *label = control(QStringLiteral("ErrorTextMc")))
        label->setVisible(false);
    Ui::setText(control(QStringLiteral("lbErrorText")), QString());
}

void LoginClass::onUserNameFocus()
{
    QQuickItem *name = control(QStringLiteral("txtUserName"));
    if (!name)
        return;
    if (name->hasActiveFocus()) {
        if (Ui::text(name) == kUserPlaceholder) {
            Ui::setText(name, QString());
            m_userNamePlaceholder = false;
        }
        hideError();
    } else if (Ui::text(name).isEmpty()) {
        Ui::setText(name, kUserPlaceholder);
        m_userNamePlaceholder = true;
        onUserNameSelection();
    }
}

// The field kept its placeholder while it had focus from the start: the first keys
// replace it instead of joining it.
void LoginClass::onUserNameEdited()
{
    QQuickItem *name = control(QStringLiteral("txtUserName"));
    if (!name || !m_userNamePlaceholder)
        return;
    m_userNamePlaceholder = false;
    const QString typed = typedInto(kUserPlaceholder, Ui::text(name), m_editFrom, m_editTo);
    Ui::setText(name, typed);
    name->setProperty("cursorPosition", typed.size());
    hideError();
}

// The range the next key replaces, taken while the placeholder is still whole: the
// field may report its new cursor before or after the edit itself.
void LoginClass::onUserNameSelection()
{
    QQuickItem *name = control(QStringLiteral("txtUserName"));
    if (!name || !m_userNamePlaceholder || Ui::text(name) != kUserPlaceholder)
        return;
    m_editFrom = name->property("selectionStart").toInt();
    m_editTo = name->property("selectionEnd").toInt();
}

void LoginClass::showDummy(const QString &text)
{
    QQuickItem *dummy = control(QStringLiteral("txtPasswordDummy"));
    if (!dummy)
        return;
    Ui::setText(dummy, text);
    dummy->setVisible(true);
}

void LoginClass::setPasswordFieldVisible(bool on)
{
    if (QQuickItem *password = control(QStringLiteral("txtPassword")))
        password->setVisible(on);
}

void LoginClass::onPasswordFocus()
{
    QQuickItem *password = control(QStringLiteral("txtPassword"));
    QQuickItem *dummy = control(QStringLiteral("txtPasswordDummy"));
    if (!password || !dummy)
        return;
    if (password->hasActiveFocus()) {
        dummy->setVisible(false);
        password->setVisible(true);
        return;
    }
    const QString typed = Ui::text(password);
    showDummy(typed.isEmpty() ? kPasswordPlaceholder : stars(typed));
    if (App::getInstance()->isAndroid)
        password->setVisible(false);
}

void LoginClass::keyboardClosed()
{
    QQuickItem *password = control(QStringLiteral("txtPassword"));
    if (!password)
        return;
    // The field gives up its focus, so the next tap on it focuses it again and uncovers it.
    if (password->hasActiveFocus())
        App::getInstance()->forceActiveFocus(Qt::OtherFocusReason);
    showDummy(stars(Ui::text(password)));
    if (App::getInstance()->isAndroid)
        password->setVisible(false);
}

// Typing with the field focused leaves the hidden dummy as it was; a background tap
// (which takes no focus) would then uncover the placeholder over typed text.
void LoginClass::onPasswordText()
{
    QQuickItem *password = control(QStringLiteral("txtPassword"));
    QQuickItem *dummy = control(QStringLiteral("txtPasswordDummy"));
    if (!password || !dummy)
        return;
    const QString typed = Ui::text(password);
    if (!typed.isEmpty() && Ui::text(dummy) == kPasswordPlaceholder)
        Ui::setText(dummy, stars(typed));
}

void LoginClass::onBackgroundTap()
{
    QQuickItem *dummy = control(QStringLiteral("txtPasswordDummy"));
    if (!dummy)
        return;
    dummy->setVisible(Ui::text(dummy) == kPasswordPlaceholder);
    setPasswordFieldVisible(true);
}

void LoginClass::login()
{
    QQuickItem *name = control(QStringLiteral("txtUserName"));
    QQuickItem *password = control(QStringLiteral("txtPassword"));
    if (!name || !password)
        return;
    // Focus leaves the fields as with a tap outside them, so each shows what it holds.
    if (name->hasActiveFocus() || password->hasActiveFocus())
        App::getInstance()->forceActiveFocus(Qt::OtherFocusReason);
    if (QQuickItem *dummy = control(QStringLiteral("txtPasswordDummy")))
        dummy->setVisible(true);
    if (App::getInstance()->isAndroid)
        password->setVisible(false);
    const QString email = Ui::text(name);
    if (email.isEmpty() || email == kUserPlaceholder) {
        showError(kUserPlaceholder);
        return;
    }
    const QString secret = Ui::text(password);
    if (secret.isEmpty() || secret == kPasswordPlaceholder) {
        showError(kPasswordPlaceholder);
        return;
    }
    // As typed: no trimming, no format check.
    m_sentEmail = email;
    m_session._webServiceInstance->callService(
        QJsonObject{{QStringLiteral("Email"), email}, {QStringLiteral("Password"), secret}}, Api::logOn(),
        [this](const ServiceResponse &r) { onLogOn(r); }, [this](const ServiceResponse &r) { onFault(r); }, this);
}

void LoginClass::onLogOn(const ServiceResponse &response)
{
    if (m_unloaded)
        return;
    const QJsonObject o = bodyObject(response);
    if (o.value(QStringLiteral("IsError")).toBool()) {
        showError(o.value(QStringLiteral("ErrorMessage")).toString());
        return;
    }
    // The popup's welcome page stays open over the screens that follow.
    AccountForm::showWelcomePopup();
    // The address the server accepted, even if the field changed while the answer was on its way.
    // Nothing of an earlier participant on this device (the enrolment id least of all) stays.
    ProfileObj &p = m_session._profileObj;
    p = ProfileObj();
    p.profileId = o.value(QStringLiteral("Id")).toVariant();
    p.email = m_sentEmail;
    p.ParticipantActivityId = o.value(QStringLiteral("ParticipantActivityId")).toVariant();
    m_session._webServiceInstance->callService(
        QString(), Api::getUserById(p.profileId), [this](const ServiceResponse &r) { onProfile(r); },
        [this](const ServiceResponse &r) { onFault(r); }, this);
}

void LoginClass::onProfile(const ServiceResponse &response)
{
    if (m_unloaded)
        return;
    const QJsonObject profile = bodyObject(response).value(QStringLiteral("profile")).toObject();
    ProfileObj &p = m_session._profileObj;
    // A missing or empty name leaves no stray blank in the welcome line.
    const QString first = profile.value(QStringLiteral("FirstName")).toString();
    const QString middle = profile.value(QStringLiteral("MiddleInitial")).toString();
    p.firstName = first.isEmpty() ? QString() : first + QLatin1Char(' ');
    p.middleName = middle.isEmpty() ? QString() : middle + QLatin1Char(' ');
    p.lastName = profile.value(QStringLiteral("LastName")).toString();
    if (profile.contains(QStringLiteral("Id")))
        p.profileId = profile.value(QStringLiteral("Id")).toVariant();
    p.id = p.profileId;
    App *app = App::getInstance();
    Ui::setText(app->child(QStringLiteral("lblWelcomeUser")), p.welcomeLine());
    app->changeScreen(ScreenName::Dashboard);
}

void LoginClass::onFault(const ServiceResponse &response)
{
    if (m_unloaded)
        return;
    setPasswordFieldVisible(true);
    showError(bodyObject(response).value(QStringLiteral("ErrorMessage")).toString());
}
