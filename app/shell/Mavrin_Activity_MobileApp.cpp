#include "Mavrin_Activity_MobileApp.h"
#include "ScreenNames.h"
#include "Base.h"
#include "DialogManager.h"
#include "RemoteLogger.h"
#include "Screen.h"
#include "ServiceNotices.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/AppSettings.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TouchScroller.h"
#include <QDate>
#include <QHash>
#include <QLoggingCategory>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcShell, "solvane.shell")

void registerScreens();  // the screen table, one row per built screen

Mavrin_Activity_MobileApp *Mavrin_Activity_MobileApp::_instance = nullptr;

namespace {
// The table's own rows load on first use, so a row registered later (a test's
// stand-in screen) replaces the table's row rather than keeping it out.
QHash<QString, Mavrin_Activity_MobileApp::ScreenMaker> &screenTable()
{
    static QHash<QString, Mavrin_Activity_MobileApp::ScreenMaker> t;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        registerScreens();
    }
    return t;
}
const QStringList kHeaderControls = {
    QStringLiteral("btnHomeMc"),      QStringLiteral("btnDisclaimer"), QStringLiteral("btnFacultyMc"),
    QStringLiteral("btnCMEMc"),       QStringLiteral("btnFAQsMc"),     QStringLiteral("btnContactUsMc"),
    QStringLiteral("btnLoginMc"),     QStringLiteral("btnLogoutMc"),   QStringLiteral("btnMyAccountMc"),
    QStringLiteral("btnPatientResMc"), QStringLiteral("lblWelcomeUser")};
}

void Mavrin_Activity_MobileApp::registerScreen(const QString &name, ScreenMaker maker)
{
    screenTable().insert(name, std::move(maker));
}

bool Mavrin_Activity_MobileApp::hasScreen(const QString &name) { return screenTable().contains(name); }

void Mavrin_Activity_MobileApp::loadClass() { getInstance(); }

Mavrin_Activity_MobileApp *Mavrin_Activity_MobileApp::getInstance()
{
    if (!_instance) {
        screenTable();
        _instance = new Mavrin_Activity_MobileApp;
    }
    return _instance;
}

void Mavrin_Activity_MobileApp::destroyInstance()
{
    if (!_instance)
        return;
    auto *app = _instance;
    if (app->m_screen)
        app->m_screen->unload();
    delete app->m_screen.data();
    _instance = nullptr;
    delete app;
}

Mavrin_Activity_MobileApp::Mavrin_Activity_MobileApp(QQuickItem *parent)
    : Clip(parent), m_session(std::make_unique<CourseSession>())
{
    setObjectName(QStringLiteral("Mavrin_Activity_MobileApp"));
    CourseSession *session = m_session.get();
    Api::setBase([session] { return session->API_PATH; });
    ServiceNotices::attach(session->_webServiceInstance);
}

Mavrin_Activity_MobileApp::~Mavrin_Activity_MobileApp()
{
    delete m_popupScroller;
    Api::setBase({});
    if (_instance == this)
        _instance = nullptr;
}

QQuickItem *Mavrin_Activity_MobileApp::child(const QString &name) const { return SymbolFactory::child(this, name); }

QQuickItem *Mavrin_Activity_MobileApp::clipHolder() const { return child(QStringLiteral("clipHolderMc")); }

QQuickItem *Mavrin_Activity_MobileApp::dialogLayer() const
{
    if (QQuickItem *layer = child(QStringLiteral("dialogLayerMc")))
        return layer;
    return clipHolder();
}

void Mavrin_Activity_MobileApp::startUp()
{
    const AppSettings &settings = AppSettings::current();
    // The singleton
    _instance = this;
    // The main clip drawn in the editor, sized to the profile's stage.
    const bool androidStage = settings.profile == QLatin1String("android");
    setSize(androidStage ? QSizeF(1280, 800) : QSizeF(1024, 768));
    m_main = SymbolFactory::create(QStringLiteral("MainClip"), this);
    if (m_main) {
        m_main->setProperty("android", androidStage);
        m_main->setSize(size());
    }
    // Loading indicator
    setLoadingVisibility(true);
    // API base URL
    m_session->API_PATH = settings.apiBaseUrl;
    SystemServices *sys = SystemServices::instance();
    // Rendering quality
    sys->requestHighQualityRendering(window());
    // Platform
    currentOS = sys->osDescription();
    isAndroid = sys->runtimeVersion().startsWith(QLatin1String("AND")) && currentOS.startsWith(QLatin1String("Linux"));
    // First screen
    changeScreen(ScreenName::Login);
    // Log channel
    io_debug::RemoteLogger::executeLog({{QStringLiteral("value"), true}});
    io_debug::RemoteLogger::debug(QStringLiteral("Logger is UP"));
    // Header controls
    setUpButtons(kHeaderControls);
    if (auto *b = child(QStringLiteral("btnLogoutMc")))
        b->setVisible(false);
    if (auto *l = child(QStringLiteral("lblWelcomeUser")))
        l->setVisible(false);
    // Popup hidden; its close button goes to the header handler
    if (auto *popup = child(QStringLiteral("popupMc"))) {
        popup->setVisible(false);
        if (auto *close = SymbolFactory::child(popup, QStringLiteral("btnClose")))
            Base::setUpButton(close, QString(), [this](QQuickItem *b) { menuBtnHandler(b); });
    }
    // What the tablet keeps, in the header
    connect(m_session->_webServiceInstance, &GameDataService::journalChanged, this,
                &Mavrin_Activity_MobileApp::updateSaveStatus, Qt::UniqueConnection);
    updateSaveStatus();
    // Rights notice with this year
    Ui::setText(child(QStringLiteral("lblFooter")), footerText());
    // Cross-domain policy file
    sys->loadPolicyFile(QUrl(m_session->API_PATH + QStringLiteral("crossdomain.xml")));
    sys->keepAwake();
}

QString Mavrin_Activity_MobileApp::footerText() const
{
    return QStringLiteral("\u00A9 %1 Solvane Medical Education, all rights reserved.")
        .arg(QDate::currentDate().year());
}

void Mavrin_Activity_MobileApp::setUpButtons(const QStringList &names)
{
    for (const QString &n : names)
        if (QQuickItem *c = child(n))
            Base::setUpButton(c, Ui::text(SymbolFactory::child(c, QStringLiteral("btnLbl"))),
                              [this](QQuickItem *b) { menuBtnHandler(b); });
}

void Mavrin_Activity_MobileApp::setLoadingVisibility(bool visible)
{
    if (auto *l = child(QStringLiteral("loadingMc")))
        l->setVisible(visible);
}

bool Mavrin_Activity_MobileApp::loadingVisible() const
{
    auto *l = child(QStringLiteral("loadingMc"));
    return l && l->isVisible();
}

void Mavrin_Activity_MobileApp::changeScreen(const QString &screenName)
{
    // A name without a row (a screen not built yet) changes nothing: the current
    // screen stays, so the participant is not left on an empty layer.
    auto maker = screenTable().value(screenName);
    if (!maker) {
        qCWarning(lcShell) << "no screen named" << screenName;
        io_debug::RemoteLogger::error(QStringLiteral("changeScreen : no screen named ") + screenName);
        return;
    }
    const quint64 switchNo = ++m_switches;
    // The activity puts its surfaces and controls straight into the layer; its dialogs
    // (about a case the participant is leaving) go with them, unanswered.
    if (m_screenName == ScreenName::Activity) {
        for (QQuickItem *layer : {clipHolder(), dialogLayer()})
            if (layer)
                for (QQuickItem *c : layer->childItems())
                    SymbolFactory::remove(c);
    }
    if (m_screen) {
        Screen *old = m_screen;
        m_screen = nullptr;
        old->unload();
        old->deleteLater();
    }
    m_screenName = screenName;
    // Chrome reset
    for (const char *n : {"btnHomeMc", "btnMyAccountMc", "bg", "logo", "lblWelcomeUser"})
        if (auto *c = child(QString::fromLatin1(n)))
            c->setVisible(true);
    if (auto *acc = child(QStringLiteral("btnMyAccountMc")))
        acc->setEnabled(true);
    if (screenName == ScreenName::Dashboard)
        SystemServices::instance()->stopAllSound();
    applyChrome(screenName);
    Screen *made = maker(*m_session);
    if (switchNo != m_switches) {
        // The constructor itself moved on to another screen, which is now current:
        // this one never showed, so it goes at once.
        if (made) {
            made->unload();
            made->deleteLater();
        }
        return;
    }
    m_screen = made;
    applyChrome(screenName);
    emit screenChanged(screenName);
}

void Mavrin_Activity_MobileApp::applyChrome(const QString &name)
{
    auto hide = [this](const char *n) {
        if (auto *c = child(QString::fromLatin1(n)))
            c->setVisible(false);
    };
    if (name == ScreenName::Login || name == ScreenName::SignUp || name == ScreenName::ForgotPassword) {
        hide("btnHomeMc");
        hide("btnMyAccountMc");
    } else if (name == ScreenName::Dashboard) {
        hide("btnHomeMc");
    } else if (name == ScreenName::Activity) {
        hide("lblWelcomeUser");
        hide("bg");
        hide("logo");
        if (auto *acc = child(QStringLiteral("btnMyAccountMc")))
            acc->setEnabled(false);
    }
}

void Mavrin_Activity_MobileApp::menuBtnHandler(QQuickItem *control)
{
    if (!control)
        return;
    if (auto *clip = qobject_cast<Clip *>(control); clip && clip->hasLabel(QStringLiteral("_up")))
        clip->gotoAndStop(QStringLiteral("_up"));
    const QString name = control->objectName();
    auto *popup = child(QStringLiteral("popupMc"));
    if (name == QLatin1String("btnHomeMc")) {
        changeScreen(ScreenName::Dashboard);
    } else if (name == QLatin1String("btnFacultyMc")) {
        openPopupPage(QStringLiteral("faculty"));
    } else if (name == QLatin1String("btnCMEMc")) {
        openPopupPage(QStringLiteral("cme"));
    } else if (name == QLatin1String("btnFAQsMc")) {
        openPopupPage(QStringLiteral("faq"));
    } else if (name == QLatin1String("btnContactUsMc")) {
        openPopupPage(QStringLiteral("contactUs"));
    } else if (name == QLatin1String("btnPatientResMc")) {
        openPopupPage(QStringLiteral("pr"));
    } else if (name == QLatin1String("btnLoginMc")) {
        if (popup)
            popup->setVisible(false);
        changeScreen(ScreenName::Login);
    } else if (name == QLatin1String("btnLogoutMc")) {
        if (popup)
            popup->setVisible(false);
        const int unsent = m_session->_webServiceInstance ? m_session->_webServiceInstance->unsentCount() : 0;
        if (unsent > 0) {
            // Asked first; either way the journal keeps the answers for this participant.
            QPointer<Mavrin_Activity_MobileApp> self = this;
            DialogManager::createDialogWithTwoButtons(
                QStringLiteral("Logout"),
                QStringLiteral("%1 of your answers are saved only on this tablet. Stay logged in until they are sent?")
                    .arg(unsent),
                QStringLiteral("Stay logged in"), QStringLiteral("Log out"), [] {},
                [self] {
                    if (self)
                        self->logOut();
                });
            return;
        }
        logOut();
    } else if (name == QLatin1String("btnClose")) {
        closePopup();
    } else if (name == QLatin1String("btnDisclaimer")) {
        SystemServices::instance()->openUrl(QUrl(AppSettings::current().privacyPolicyUrl));
    } else if (name == QLatin1String("btnMyAccountMc") || name == QLatin1String("lblWelcomeUser")) {
        if (!control->isEnabled())
            return;
        changeScreen(ScreenName::EditSignUp);
    }
}

void Mavrin_Activity_MobileApp::logOut()
{
    if (auto *b = child(QStringLiteral("btnLogoutMc")))
        b->setVisible(false);
    if (auto *login = child(QStringLiteral("btnLoginMc")))
        login->setVisible(true);
    if (m_session->_webServiceInstance) {
        // The server ends the session too; nothing waits for its answer. The request
        // carries the token, taken when it is made, so the token can go at once.
        if (m_session->_webServiceInstance->hasSession())
            m_session->_webServiceInstance->callService(QString(), Api::logOut(), [](const ServiceResponse &) {},
                                             [](const ServiceResponse &) {});
        m_session->_webServiceInstance->forgetSession();
    }
    changeScreen(ScreenName::Login);
}

void Mavrin_Activity_MobileApp::updateSaveStatus()
{
    QQuickItem *label = child(QStringLiteral("lblSaveStatus"));
    if (!label)
        return;
    const bool session = m_session->_webServiceInstance && m_session->_webServiceInstance->journal() && !m_session->_webServiceInstance->participant().isEmpty();
    label->setVisible(session);
    if (session)
        Ui::setText(label, m_session->_webServiceInstance->saveStatusText());
}

void Mavrin_Activity_MobileApp::openPopupPage(const QString &page)
{
    auto *popup = child(QStringLiteral("popupMc"));
    if (!popup)
        return;
    popup->setVisible(true);
    if (auto *content = SymbolFactory::childAs<Clip>(popup, QStringLiteral("scrollingContentMC")))
        content->gotoAndStop(page);
    scrollbarPopup();
    if (m_screenName == ScreenName::Activity && m_screen)
        m_screen->videoPause();
}

void Mavrin_Activity_MobileApp::openCMEpopup() { openPopupPage(QStringLiteral("cme")); }

void Mavrin_Activity_MobileApp::closePopup()
{
    if (m_popupScroller) {
        m_popupScroller->detach();
        delete m_popupScroller;
        m_popupScroller = nullptr;
    }
    if (auto *popup = child(QStringLiteral("popupMc")))
        popup->setVisible(false);
    if (m_screenName == ScreenName::Activity && m_screen)
        m_screen->videoPlay();
}

void Mavrin_Activity_MobileApp::scrollbarPopup()
{
    auto *popup = child(QStringLiteral("popupMc"));
    if (!popup)
        return;
    if (m_popupScroller) {
        m_popupScroller->detach();
        delete m_popupScroller;
        m_popupScroller = nullptr;
    }
    auto *content = SymbolFactory::child(popup, QStringLiteral("scrollingContentMC"));
    auto *frame = SymbolFactory::child(popup, QStringLiteral("scrollingContainer"));
    if (!content || !frame)
        return;
    // A new container; earlier ones stay, empty
    auto *container = Ui::newContainer(popup, isAndroid ? 236 : 106, 112);
    container->setObjectName(QStringLiteral("popupContainer"));
    m_popupContainer = container;
    // Keeps its own position
    const QPointF pos = content->position();
    content->setParentItem(container);
    content->setPosition(pos);
    const qreal W = frame->width(), H = frame->height();
    const QRectF viewport(0, 0, W - 15, H - 35);
    const qreal containerHeight = container->childrenRect().bottom();
    const QRectF bounds(0, 0, W, containerHeight);
    m_popupScroller = new TouchScroller;
    m_popupScroller->setHorizontalScrollingEnabled(false);
    m_popupScroller->attach(content, container, viewport, bounds);
}
