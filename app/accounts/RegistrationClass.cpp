#include "RegistrationClass.h"
#include "shell/CourseSession.h"
#include "AccountForm.h"
#include "EmailRule.h"
#include "ProfileOption.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include <QJsonDocument>
#include <QQuickWindow>

namespace {
using App = Mavrin_Activity_MobileApp;
const QStringList kOtherPrefixes = {QStringLiteral("lbl"), QStringLiteral("txt"), QStringLiteral("back"),
                                    QStringLiteral("bg")};
const QStringList kTextInputs = {QStringLiteral("txtUserFirstName"), QStringLiteral("txtUserLastName"),
                                 QStringLiteral("txtEmailAddress"),  QStringLiteral("txtPassword"),
                                 QStringLiteral("txtConfirmPassword"), QStringLiteral("txtPracticingTypeOther"),
                                 QStringLiteral("txtDegreeOther")};

QJsonObject bodyObject(const ServiceResponse &r) { return QJsonDocument::fromJson(r.body).object(); }
}

RegistrationClass::RegistrationClass(CourseSession &session) : Base(session)
{
    App *app = App::getInstance();
    // The screen clip in the screen layer
    m_view = SymbolFactory::create(QStringLiteral("SignUpScreen_iPad2"), app->clipHolder());
    if (!m_view)
        return;
    m_view->setPosition(app->isAndroid ? QPointF(236, 136) : QPointF(106, 112));
    m_form = SymbolFactory::child(m_view, QStringLiteral("scrollingContentMC"));
    QQuickItem *area = SymbolFactory::child(m_view, QStringLiteral("scrollingContainer"));

    // The form is seen only within the visible area; it does not scroll
    if (m_form && area) {
        m_mask = Ui::newContainer(m_view, area->x(), area->y());
        m_mask->setObjectName(QStringLiteral("formMask"));
        m_mask->setSize(area->size());
        m_mask->setClip(true);
        const QPointF at = m_form->position() - area->position();
        m_form->setParentItem(m_mask);
        m_form->setPosition(at);
    }

    // On Android a tap beside the text inputs closes the soft keyboard
    if (app->isAndroid)
        m_presses = new StagePressWatcher(app->window(), [this](const QPointF &p) { onStagePress(p); }, this);

    // Focus order, buttons, password overlays, "Other" sets, options
    m_focus = new FocusChain(this);
    m_focus->setOrder({control(QStringLiteral("txtUserFirstName")), control(QStringLiteral("txtUserLastName")),
                       control(QStringLiteral("txtEmailAddress")), control(QStringLiteral("txtPassword")),
                       control(QStringLiteral("txtConfirmPassword")), control(QStringLiteral("cmbPracticingType")),
                       control(QStringLiteral("cmbDegree")), control(QStringLiteral("txtPracticingTypeOther")),
                       control(QStringLiteral("txtDegreeOther"))});

    setUpButton(control(QStringLiteral("btnSubmit")), QStringLiteral("SUBMIT"), [this](QQuickItem *) { submit(); });
    setUpButton(control(QStringLiteral("btnReset")), QStringLiteral("RESET"), [this](QQuickItem *) { reset(); });
    setUpButton(control(QStringLiteral("btnLogin")), QStringLiteral("Back to login"),
                [](QQuickItem *) { App::getInstance()->changeScreen(ScreenName::Login); });
    setUpButton(control(QStringLiteral("chkCondition")), QString(), [this](QQuickItem *b) { toggle(b); });
    setUpButton(control(QStringLiteral("chkCondition1")), QString(), [this](QQuickItem *b) { toggle(b); });
    setUpButton(control(QStringLiteral("CMELink")), QString(),
                [](QQuickItem *) { App::getInstance()->openCMEpopup(); });

    m_password = new PasswordOverlay(control(QStringLiteral("txtPassword")),
                                     control(QStringLiteral("txtPasswordDummy")), this);
    m_confirm = new PasswordOverlay(control(QStringLiteral("txtConfirmPassword")),
                                    control(QStringLiteral("txtConfirmPasswordDummy")), this);

    m_practicingType = new OptionCombo(control(QStringLiteral("cmbPracticingType")), this);
    m_degree = new OptionCombo(control(QStringLiteral("cmbDegree")), this);
    for (OptionCombo *c : {m_practicingType, m_degree})
        connect(c, &OptionCombo::changed, this, [this, c] { showOther(c); });

    AccountForm::showOtherSet(m_form, QStringLiteral("PracticingType"), false, kOtherPrefixes);
    AccountForm::showOtherSet(m_form, QStringLiteral("Degree"), false, kOtherPrefixes);

    m_session._webServiceInstance->callService(
        QString(), Api::getOptions(), [this](const ServiceResponse &r) { onOptions(r); },
        // Only the client's own dialog: the lists stay empty, so the form cannot pass.
        [](const ServiceResponse &) {}, this);
}

RegistrationClass::~RegistrationClass() = default;

void RegistrationClass::unload()
{
    m_pass.clear();
    delete m_presses;
    m_presses = nullptr;
    SymbolFactory::remove(m_view);
    m_view = nullptr;
}

QQuickItem *RegistrationClass::control(const QString &name) const
{
    return m_form ? SymbolFactory::child(m_form, name) : nullptr;
}

QString RegistrationClass::textOf(const QString &name) const { return Ui::text(control(name)); }

void RegistrationClass::setError(const QString &text) { Ui::setText(control(QStringLiteral("lbErrorText")), text); }

void RegistrationClass::showOther(OptionCombo *combo)
{
    AccountForm::showOtherSet(m_form, combo->listName(), combo->isOther(), kOtherPrefixes);
}

void RegistrationClass::onOptions(const ServiceResponse &response)
{
    const QList<ProfileOption> options = ProfileOptions::parse(response.body);
    m_degree->setItems(ProfileOptions::comboList(options, OptionType::Degree));
    m_practicingType->setItems(ProfileOptions::comboList(options, OptionType::PracticingType));
    for (OptionCombo *c : {m_degree, m_practicingType}) {
        c->applyComponentStyle();
        c->setUpTextFormat();
    }
}

void RegistrationClass::toggle(QQuickItem *checkBox)
{
    if (auto *c = qobject_cast<Clip *>(checkBox))
        c->gotoAndStop(c->currentFrame() == 2 ? 1 : 2);
}

QString RegistrationClass::failedCheck() const
{
    const QString first = textOf(QStringLiteral("txtUserFirstName"));
    const QString last = textOf(QStringLiteral("txtUserLastName"));
    const QString email = textOf(QStringLiteral("txtEmailAddress"));
    const QString pass = textOf(QStringLiteral("txtPassword"));
    const QString confirm = textOf(QStringLiteral("txtConfirmPassword"));
    if (first.isEmpty() || last.isEmpty() || email.isEmpty() || pass.isEmpty() || confirm.isEmpty())
        return QStringLiteral("Enter values for required Field.");
    if (m_practicingType->nothingChosen())
        return QStringLiteral("Select values for required Field.");
    if (!EmailRule::isValid(email))
        return QStringLiteral("Email address is Invalid.");
    if (const QString problem = AccountForm::passwordProblem(pass, confirm); !problem.isEmpty())
        return problem;
    auto *chk = qobject_cast<Clip *>(control(QStringLiteral("chkCondition")));
    if (!chk || chk->currentFrame() != 2)
        return QStringLiteral("Please read the CME/CE information pertaining to this activity.");
    return {};
}

QJsonObject RegistrationClass::createUserRequest() const
{
    return {
        {QStringLiteral("FirstName"), textOf(QStringLiteral("txtUserFirstName"))},
        {QStringLiteral("LastName"), textOf(QStringLiteral("txtUserLastName"))},
        {QStringLiteral("Email"), textOf(QStringLiteral("txtEmailAddress"))},
        {QStringLiteral("Password"), textOf(QStringLiteral("txtPassword"))},
        {QStringLiteral("ConfirmPassword"), textOf(QStringLiteral("txtConfirmPassword"))},
        {QStringLiteral("PracticingTypeId"), QJsonValue::fromVariant(m_practicingType->selectedValue())},
        {QStringLiteral("OtherPracticingType"), textOf(QStringLiteral("txtPracticingTypeOther"))},
        {QStringLiteral("DegreeId"), QJsonValue::fromVariant(m_degree->selectedValue())},
        {QStringLiteral("OtherDegree"), textOf(QStringLiteral("txtDegreeOther"))},
        {QStringLiteral("ActivityId"), QStringLiteral("1")},
    };
}

void RegistrationClass::submit()
{
    if (chainInFlight())
        return;
    const QString failed = failedCheck();
    if (!failed.isEmpty()) {
        setError(failed);
        return;
    }
    m_firstName = textOf(QStringLiteral("txtUserFirstName"));
    m_lastName = textOf(QStringLiteral("txtUserLastName"));
    m_email = textOf(QStringLiteral("txtEmailAddress"));
    m_pass = textOf(QStringLiteral("txtPassword"));
    send(createUserRequest(), Api::createUser(), &RegistrationClass::onCreated);
}

bool RegistrationClass::chainInFlight() const
{
    // The client carries one request at a time; a failure it does not pass on ends it too.
    return m_sending && m_session._webServiceInstance->isBusy();
}

void RegistrationClass::send(const QJsonObject &request, const QString &url,
                             void (RegistrationClass::*answered)(const ServiceResponse &))
{
    m_sending = true;
    m_session._webServiceInstance->callService(
        request, url,
        [this, answered](const ServiceResponse &r) {
            m_sending = false;
            (this->*answered)(r);
        },
        [this](const ServiceResponse &r) {
            m_sending = false;
            onFault(r);
        },
        this);
}

void RegistrationClass::onCreated(const ServiceResponse &response)
{
    const QJsonObject o = bodyObject(response);
    if (o.value(QStringLiteral("IsError")).toBool()) {
        setError(o.value(QStringLiteral("ErrorMessage")).toString());
        return;
    }
    m_session._profileObj.profileId = o.value(QStringLiteral("Id")).toVariant();
    m_session._profileObj.email = m_email;
    send({{QStringLiteral("Email"), m_email}, {QStringLiteral("Password"), m_pass}}, Api::logOn(),
         &RegistrationClass::onLoggedOn);
}

void RegistrationClass::onLoggedOn(const ServiceResponse &response)
{
    const QJsonObject o = bodyObject(response);
    if (o.value(QStringLiteral("IsError")).toBool()) {
        setError(o.value(QStringLiteral("ErrorMessage")).toString());
        return;
    }
    m_pass.clear();
    App *app = App::getInstance();
    // As after a login: the dashboard page of the information popup greets the newcomer.
    AccountForm::showWelcomePopup();
    ProfileObj &p = m_session._profileObj;
    p.firstName = m_firstName + QLatin1Char(' ');
    p.lastName = m_lastName;
    p.middleName.clear();
    p.profileId = o.value(QStringLiteral("Id")).toVariant();
    p.id = p.profileId;
    p.email = m_email;
    app->changeScreen(ScreenName::Dashboard);
}

void RegistrationClass::onFault(const ServiceResponse &response)
{
    setError(bodyObject(response).value(QStringLiteral("ErrorMessage")).toString());
}

void RegistrationClass::reset()
{
    for (const char *n : {"txtUserFirstName", "txtUserLastName", "txtEmailAddress", "txtPracticingTypeOther",
                          "txtDegreeOther"})
        Ui::setText(control(QString::fromLatin1(n)), QString());
    m_password->clear();
    m_confirm->clear();
    m_practicingType->select(0);
    m_degree->select(0);
    AccountForm::showOtherSet(m_form, QStringLiteral("PracticingType"), false, kOtherPrefixes);
    AccountForm::showOtherSet(m_form, QStringLiteral("Degree"), false, kOtherPrefixes);
}

void RegistrationClass::onStagePress(const QPointF &scenePos)
{
    // A press on the background or on the form beside its text inputs.
    App *app = App::getInstance();
    QQuickItem *top = AccountForm::topmostAt(app->window(), scenePos);
    if (!AccountForm::within(top, {app->child(QStringLiteral("bg")), m_form}))
        return;
    AccountForm::dropTextFocusUnlessOn(top, m_form, kTextInputs);
}
