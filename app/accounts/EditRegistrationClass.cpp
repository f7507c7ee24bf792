#include "EditRegistrationClass.h"
#include "shell/CourseSession.h"
#include "AccountForm.h"
#include "EmailRule.h"
#include "ProfileOption.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include "shell/DialogManager.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include "shell/ScreenContainer.h"
#include <QJsonDocument>
#include <QQuickWindow>

namespace {
using App = Mavrin_Activity_MobileApp;
const QStringList kOtherPrefixes = {QStringLiteral("lbl"), QStringLiteral("txt"), QStringLiteral("back")};
const QStringList kOtherLists = {QStringLiteral("Degree"), QStringLiteral("Speciality"),
                                 QStringLiteral("PracticingType"), QStringLiteral("Affiliation")};
const QStringList kTextInputs = {
    QStringLiteral("txtUserFirstName"), QStringLiteral("txtUserLastName"), QStringLiteral("txtEmailAddress"),
    QStringLiteral("txtPassword"),      QStringLiteral("txtConfirmPassword"), QStringLiteral("txtAddress1"),
    QStringLiteral("txtAddress2"),      QStringLiteral("txtCity"),         QStringLiteral("txtZip"),
    QStringLiteral("txtPhone"),         QStringLiteral("txtNonUSState"),   QStringLiteral("txtDegreeOther"),
    QStringLiteral("txtSpecialityOther"), QStringLiteral("txtPracticingTypeOther"),
    QStringLiteral("txtAffiliationOther")};

QJsonObject bodyObject(const ServiceResponse &r) { return QJsonDocument::fromJson(r.body).object(); }

// A profile value as the text of its input: null counts as empty, numbers as written.
QString fieldText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return Api::idText(v.toVariant());
    return {};
}

// The extent of everything in the container, in its own coordinates.
QRectF extentOf(QQuickItem *container)
{
    QRectF r;
    for (QQuickItem *c : container->childItems()) {
        r |= QRectF(c->position(), c->size());
        r |= c->childrenRect().translated(c->position());
    }
    return r;
}
}

EditRegistrationClass::EditRegistrationClass(CourseSession &session) : Base(session)
{
    App *app = App::getInstance();
    // The holder and the screen clip in it
    m_container = ScreenContainer::make();
    m_container->setObjectName(QStringLiteral("editSignUpContainer"));
    m_view = SymbolFactory::create(QStringLiteral("UpdateSignUpScreen_iPad2"), m_container);
    if (!m_view)
        return;
    m_form = SymbolFactory::child(m_view, QStringLiteral("scrollingContentMC"));
    QQuickItem *frame = SymbolFactory::child(m_view, QStringLiteral("scrollingContainer"));

    // Presses: any press on the form clears the message; on Android a press
    // beside the text inputs also closes the soft keyboard.
    m_presses = new StagePressWatcher(app->window(), [this](const QPointF &p) { onStagePress(p); }, this);

    // The touch scroller
    if (m_form && frame) {
        const QRectF extent = extentOf(m_container);
        m_scroller = new TouchScroller(this);
        ScreenContainer::attachScroller(m_scroller, m_form, m_container,
                                        QRectF(-60, 15, frame->width() + 65, frame->height() + 20), extent);
    }

    // Buttons
    setUpButton(control(QStringLiteral("btnSubmit")), QStringLiteral("SUBMIT"), [this](QQuickItem *) { submit(); });
    setUpButton(control(QStringLiteral("btnReset")), QStringLiteral("RESET"), [this](QQuickItem *) { reset(); });
    setUpButton(SymbolFactory::child(m_view, QStringLiteral("btnClose")), QString(),
                [](QQuickItem *) { App::getInstance()->changeScreen(ScreenName::Dashboard); });

    // "Other" sets hidden, digits only, password overlays, then the profile
    for (const QString &list : kOtherLists)
        AccountForm::showOtherSet(m_form, list, false, kOtherPrefixes);
    AccountForm::limitToDigits(control(QStringLiteral("txtPhone")));
    AccountForm::limitToDigits(control(QStringLiteral("txtZip")));
    m_password = new PasswordOverlay(control(QStringLiteral("txtPassword")),
                                     control(QStringLiteral("txtPasswordDummy")), this);
    m_confirm = new PasswordOverlay(control(QStringLiteral("txtConfirmPassword")),
                                    control(QStringLiteral("txtConfirmPasswordDummy")), this);
    for (PasswordOverlay *o : {m_password, m_confirm})
        connect(o, &PasswordOverlay::focusChanged, this, [this] { setError(QString()); });

    m_degree = new OptionCombo(control(QStringLiteral("cmbDegree")), this);
    m_country = new OptionCombo(control(QStringLiteral("cmbCountry")), this);
    m_state = new OptionCombo(control(QStringLiteral("cmbState")), this);
    m_speciality = new OptionCombo(control(QStringLiteral("cmbSpeciality")), this);
    m_practicingType = new OptionCombo(control(QStringLiteral("cmbPracticingType")), this);
    m_affiliation = new OptionCombo(control(QStringLiteral("cmbAffiliation")), this);
    for (OptionCombo *c : {m_degree, m_speciality, m_practicingType, m_affiliation})
        connect(c, &OptionCombo::changed, this, [this, c] { showOther(c); });
    connect(m_country, &OptionCombo::changed, this, [this] { applyCountryRule(); });

    m_focus = new FocusChain(this);
    QList<QQuickItem *> order;
    for (const char *n : {"txtUserFirstName", "txtUserLastName", "txtEmailAddress", "txtPassword",
                          "txtConfirmPassword", "txtAddress1", "txtAddress2", "txtCity", "cmbCountry", "cmbState",
                          "txtNonUSState", "txtZip", "txtPhone", "cmbDegree", "txtDegreeOther", "cmbSpeciality",
                          "txtSpecialityOther", "cmbPracticingType", "txtPracticingTypeOther", "cmbAffiliation",
                          "txtAffiliationOther"})
        order << control(QString::fromLatin1(n));
    m_focus->setOrder(order);
    // Tab into a field below the window scrolls it into view.
    if (QQuickWindow *w = app->window())
        connect(w, &QQuickWindow::activeFocusItemChanged, this, [this, w] {
            QQuickItem *item = w->activeFocusItem();
            if (!item || !m_form || !m_scroller || !m_scroller->isAttached() || !m_form->isAncestorOf(item))
                return;
            const qreal top = item->mapToItem(m_form, QPointF(0, 0)).y();
            const qreal window = m_scroller->viewport().height();
            const qreal y = m_scroller->scrollY();
            if (top < y + 10 || top + item->height() > y + window - 10)
                m_scroller->setScrollY(std::max<qreal>(0, top - window / 3));
        });

    requestProfile();
}

EditRegistrationClass::~EditRegistrationClass() = default;

void EditRegistrationClass::unload()
{
    delete m_presses;
    m_presses = nullptr;
    if (m_scroller)
        m_scroller->detach();
    SymbolFactory::remove(m_container);
    m_container = nullptr;
}

OptionCombo *EditRegistrationClass::combo(const QString &name) const
{
    for (OptionCombo *c : {m_degree, m_country, m_state, m_speciality, m_practicingType, m_affiliation})
        if (c && c->name() == name)
            return c;
    return nullptr;
}

QQuickItem *EditRegistrationClass::control(const QString &name) const
{
    return m_form ? SymbolFactory::child(m_form, name) : nullptr;
}

QString EditRegistrationClass::textOf(const QString &name) const { return Ui::text(control(name)); }
void EditRegistrationClass::setText(const QString &name, const QString &text) { Ui::setText(control(name), text); }
void EditRegistrationClass::setError(const QString &text) { setText(QStringLiteral("lbErrorText"), text); }

void EditRegistrationClass::requestProfile()
{
    m_session._webServiceInstance->callService(
        QString(), Api::getUserById(m_session._profileObj.profileId), [this](const ServiceResponse &r) { onProfile(r); },
        [](const ServiceResponse &) {}, this);
}

void EditRegistrationClass::onProfile(const ServiceResponse &response)
{
    m_profile = bodyObject(response).value(QStringLiteral("profile")).toObject();
    m_session._webServiceInstance->callService(
        QString(), Api::getOptions(), [this](const ServiceResponse &r) { onOptions(r); },
        [](const ServiceResponse &) {}, this);
}

void EditRegistrationClass::onOptions(const ServiceResponse &response)
{
    const QList<ProfileOption> options = ProfileOptions::parse(response.body);
    // The six lists
    m_degree->setItems(ProfileOptions::comboList(options, OptionType::Degree));
    m_speciality->setItems(ProfileOptions::comboList(options, OptionType::Speciality));
    m_state->setItems(ProfileOptions::comboList(options, OptionType::State));
    m_country->setItems(ProfileOptions::comboList(options, OptionType::Country));
    m_practicingType->setItems(ProfileOptions::comboList(options, OptionType::PracticingType));
    m_affiliation->setItems(ProfileOptions::comboList(options, OptionType::Affiliation));

    // The stored texts; the password is never taken from the profile
    const QJsonObject &p = m_profile;
    auto put = [&](const char *input, const char *key) {
        setText(QString::fromLatin1(input), fieldText(p.value(QString::fromLatin1(key))));
    };
    put("txtUserFirstName", "FirstName");
    put("txtUserLastName", "LastName");
    put("txtEmailAddress", "Email");
    put("txtAddress1", "Address1");
    put("txtAddress2", "Address2");
    put("txtCity", "City");
    put("txtZip", "ZipCode");
    put("txtPhone", "OfficePhone");
    put("txtDegreeOther", "OtherDegree");
    put("txtSpecialityOther", "OtherSpecialty");
    put("txtPracticingTypeOther", "OtherPracticingType");
    put("txtAffiliationOther", "OtherAffiliation");
    m_password->clear();
    m_confirm->clear();

    // Text format and component style
    for (OptionCombo *c : {m_degree, m_country, m_state, m_speciality, m_practicingType, m_affiliation}) {
        c->setUpTextFormat();
        c->applyComponentStyle();
    }

    // 4-6. the stored choices, in this order
    auto id = [&](const char *key) { return p.value(QString::fromLatin1(key)).toVariant(); };
    m_degree->selectByValueText(id("DegreeId"));
    showOther(m_degree);
    m_country->selectByValueText(id("CountryId"));
    applyCountryRule();
    if (countryIsUsa())
        m_state->selectByValueText(id("StateId"));
    else
        setText(QStringLiteral("txtNonUSState"), fieldText(p.value(QStringLiteral("OtherState"))));
    m_speciality->selectByValueText(id("SpecialtyId"));
    showOther(m_speciality);
    m_practicingType->selectByValueText(id("PracticingTypeId"));
    showOther(m_practicingType);
    m_affiliation->selectByValueText(id("AffiliationId"));
    showOther(m_affiliation);
}

void EditRegistrationClass::showOther(OptionCombo *combo)
{
    AccountForm::showOtherSet(m_form, combo->listName(), combo->isOther(), kOtherPrefixes);
}

bool EditRegistrationClass::countryIsUsa() const
{
    return m_country->selectedLabel().toLower() == QLatin1String("usa");
}

void EditRegistrationClass::applyCountryRule()
{
    const bool usa = countryIsUsa();
    if (QQuickItem *c = control(QStringLiteral("cmbState")))
        c->setVisible(usa);
    for (const char *n : {"txtNonUSState", "backNonUSState"})
        if (QQuickItem *c = control(QString::fromLatin1(n)))
            c->setVisible(!usa);
}

QString EditRegistrationClass::failedCheck() const
{
    if (textOf(QStringLiteral("txtUserFirstName")).isEmpty() || textOf(QStringLiteral("txtUserLastName")).isEmpty() ||
        textOf(QStringLiteral("txtEmailAddress")).isEmpty() || textOf(QStringLiteral("txtPassword")).isEmpty())
        return QStringLiteral("Enter values for required field");
    if (m_degree->nothingChosen() || m_speciality->nothingChosen() || m_practicingType->nothingChosen() ||
        m_affiliation->nothingChosen())
        return QStringLiteral("Select values for required field.");
    if (!EmailRule::isValid(textOf(QStringLiteral("txtEmailAddress"))))
        return QStringLiteral("Email address is invalid.");
    if (const QString problem =
            AccountForm::passwordProblem(textOf(QStringLiteral("txtPassword")), textOf(QStringLiteral("txtConfirmPassword")));
        !problem.isEmpty())
        return problem;
    if (m_country->nothingChosen())
        return QStringLiteral("Select Country to proceed.");
    return {};
}

QJsonObject EditRegistrationClass::updateUserRequest() const
{
    auto value = [](OptionCombo *c) { return QJsonValue::fromVariant(c->selectedValue()); };
    QJsonValue stateId = QJsonValue::Null;
    if (countryIsUsa() && !m_state->nothingChosen())
        stateId = value(m_state);
    return {
        {QStringLiteral("FirstName"), textOf(QStringLiteral("txtUserFirstName"))},
        {QStringLiteral("LastName"), textOf(QStringLiteral("txtUserLastName"))},
        {QStringLiteral("Email"), textOf(QStringLiteral("txtEmailAddress"))},
        {QStringLiteral("Password"), textOf(QStringLiteral("txtPassword"))},
        {QStringLiteral("ConfirmPassword"), textOf(QStringLiteral("txtConfirmPassword"))},
        {QStringLiteral("OfficePhone"), textOf(QStringLiteral("txtPhone"))},
        {QStringLiteral("Address1"), textOf(QStringLiteral("txtAddress1"))},
        {QStringLiteral("Address2"), textOf(QStringLiteral("txtAddress2"))},
        {QStringLiteral("CountryId"), value(m_country)},
        {QStringLiteral("StateId"), stateId},
        {QStringLiteral("OtherState"), textOf(QStringLiteral("txtNonUSState"))},
        {QStringLiteral("City"), textOf(QStringLiteral("txtCity"))},
        {QStringLiteral("ZipCode"), textOf(QStringLiteral("txtZip"))},
        {QStringLiteral("PracticingTypeId"), value(m_practicingType)},
        {QStringLiteral("OtherPracticingType"), textOf(QStringLiteral("txtPracticingTypeOther"))},
        {QStringLiteral("AffiliationId"), Api::idText(m_affiliation->selectedValue())},
        {QStringLiteral("OtherAffiliation"), textOf(QStringLiteral("txtAffiliationOther"))},
        {QStringLiteral("SpecialtyId"), value(m_speciality)},
        {QStringLiteral("OtherSpecialty"), textOf(QStringLiteral("txtSpecialityOther"))},
        {QStringLiteral("DegreeId"), value(m_degree)},
        {QStringLiteral("OtherDegree"), textOf(QStringLiteral("txtDegreeOther"))},
        {QStringLiteral("ActivityId"), QStringLiteral("1")},
        {QStringLiteral("isConfirmed"), true},
        {QStringLiteral("CmeLink"), QString()},
        {QStringLiteral("IdentityName"), QString()},
        {QStringLiteral("ProfileId"), QJsonValue::fromVariant(m_session._profileObj.profileId)},
    };
}

void EditRegistrationClass::submit()
{
    const QString failed = failedCheck();
    if (!failed.isEmpty()) {
        setError(failed);
        return;
    }
    m_session._webServiceInstance->callService(
        updateUserRequest(), Api::updateUser(), [this](const ServiceResponse &r) { onSaved(r); },
        [this](const ServiceResponse &r) { onSaveFault(r); }, this);
}

void EditRegistrationClass::onSaved(const ServiceResponse &response)
{
    const QJsonObject o = bodyObject(response);
    if (o.value(QStringLiteral("IsError")).toBool()) {
        setError(o.value(QStringLiteral("ErrorMessage")).toString());
        return;
    }
    ProfileObj &p = m_session._profileObj;
    p.firstName = textOf(QStringLiteral("txtUserFirstName")) + QLatin1Char(' ');
    p.lastName = textOf(QStringLiteral("txtUserLastName"));
    // The server now holds the typed address; later requests must use it.
    p.email = textOf(QStringLiteral("txtEmailAddress"));
    App *app = App::getInstance();
    Ui::setText(app->child(QStringLiteral("lblWelcomeUser")), p.welcomeLine());
    DialogManager::createDialogWithSingleButton(
        QStringLiteral("My Profile"),
        response.kept ? QStringLiteral("Your profile is saved on this tablet. It will be sent when the course server can be reached.")
                      : QStringLiteral("Your profile submitted successfully."),
        QStringLiteral("Ok"), [session = &m_session] {
            // The session outlives this screen (the shell owns it); the dialog may not.
            App *a = App::getInstance();
            if (session->isComingFromCertificate) {
                session->isComingFromCertificate = false;
                a->changeScreen(ScreenName::Certificate);
            } else {
                a->changeScreen(ScreenName::Dashboard);
            }
        });
}

void EditRegistrationClass::onSaveFault(const ServiceResponse &response)
{
    setError(bodyObject(response).value(QStringLiteral("ErrorMessage")).toString());
}

void EditRegistrationClass::reset()
{
    for (const char *n : {"txtUserFirstName", "txtUserLastName", "txtAddress1", "txtAddress2", "txtCity", "txtZip",
                          "txtPhone", "txtEmailAddress", "txtDegreeOther", "txtSpecialityOther",
                          "txtPracticingTypeOther", "txtAffiliationOther"})
        setText(QString::fromLatin1(n), QString());
    m_password->clear();
    m_confirm->clear();
    requestProfile();
}

void EditRegistrationClass::onStagePress(const QPointF &scenePos)
{
    App *app = App::getInstance();
    QQuickItem *top = AccountForm::topmostAt(app->window(), scenePos);
    const bool onForm = AccountForm::within(top, {m_form});
    if (onForm)
        setError(QString());
    if (!app->isAndroid || !(onForm || AccountForm::within(top, {app->child(QStringLiteral("bg"))})))
        return;
    AccountForm::dropTextFocusUnlessOn(top, m_form, kTextInputs);
}
