#include "CertificateClass.h"
#include "shell/CourseSession.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/SymbolFactory.h"
#include "shell/DialogManager.h"
#include "shell/ServiceNotices.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include "shell/RemoteLogger.h"
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

using App = Mavrin_Activity_MobileApp;

namespace {
const QString kClass = QStringLiteral("CertificateClass");

const QByteArray kWebView = R"(
import QtQuick
import QtWebView
WebView {
    objectName: "certificateWebView"
}
)";

// Stands in for the web view where no web engine runs.
const QByteArray kRichText = R"(
import QtQuick
Rectangle {
    objectName: "certificateWebView"
    property alias text: page.text
    color: "white"
    clip: true
    Text {
        id: page
        objectName: "certificateText"
        x: 12; y: 12
        width: parent.width - 24
        wrapMode: Text.WordWrap
        textFormat: Text.RichText
        horizontalAlignment: Text.AlignHCenter
        color: "#1f1f1f"
        font.pixelSize: 15
    }
}
)";

void toScreen(QLatin1String name) { App::getInstance()->changeScreen(name); }
}

CertificateClass::CertificateClass(CourseSession &session) : Base(session)
{
    App *app = App::getInstance();
    m_view = SymbolFactory::create(QStringLiteral("certificateScreen_iPad2"), app->clipHolder());
    if (m_view) {
        m_view->setObjectName(QStringLiteral("certificateScreen_iPad2"));
        m_view->setProperty("android", app->isAndroid);
        m_view->setPosition(app->isAndroid ? QPointF(236, 136) : QPointF(106, 112));
    }
    // Both work at once, before any answer has come.
    setUpButton(SymbolFactory::child(m_view, QStringLiteral("btnSendEmail")), QStringLiteral("Email Certificate"),
                [this](QQuickItem *) { sendEmail(); });
    setUpButton(SymbolFactory::child(m_view, QStringLiteral("btnClose")), QString(),
                [](QQuickItem *) { toScreen(ScreenName::Dashboard); });
    for (QQuickItem *layer : {app->clipHolder(), app->dialogLayer()})
        if (layer)
            connect(layer, &QQuickItem::childrenChanged, this, &CertificateClass::keepDialogsUncovered);

    const QString email = m_session._profileObj.email;
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("ModuleId"), 1}};
    // An answer that never came leaves no empty frame without a word: the participant is
    // told and taken back. (A refusal with a message has shown it already.)
    m_session._webServiceInstance->callService(
        body, Api::getCertificate(email), [this](const ServiceResponse &r) { onCertificate(r); },
        [](const ServiceResponse &) {}, this, [this] {
            if (!m_unloaded)
                ServiceNotices::serverUnreachable([] { toScreen(ScreenName::Dashboard); });
        });
}

CertificateClass::~CertificateClass() { closeWebView(); }

QString CertificateClass::documentFor(const QString &content)
{
    return QStringLiteral("<!DOCTYPE HTML>") + QStringLiteral("<html><body>") + content + QStringLiteral("</body></html>");
}

bool CertificateClass::webEngineAvailable()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

void CertificateClass::onCertificate(const ServiceResponse &response)
{
    // A certificate that comes after the screen was left must not put a web view up.
    if (m_unloaded || !m_view)
        return;
    const QJsonObject o = QJsonDocument::fromJson(response.body).object();
    const QJsonValue completed = o.value(QStringLiteral("IsProfileCompleted"));
    if (completed.isBool() && !completed.toBool()) {
        m_session.isComingFromCertificate = true;
        DialogManager::createDialogWithSingleButton(
            QStringLiteral("My Profile"),
            QStringLiteral("Your Profile is not completed. Please complete your profile in order to get certificate."),
            QStringLiteral("Ok"), [] { toScreen(ScreenName::EditSignUp); });
        return;
    }
    const QJsonValue certificate = o.value(QStringLiteral("objValue"));
    if (!certificate.isObject()) {
        DialogManager::createDialogWithSingleButton(QStringLiteral("No Certificate"),
                                                    QStringLiteral("No Certificate Available"), QStringLiteral("Ok"),
                                                    [] { toScreen(ScreenName::Dashboard); });
        return;
    }
    showCertificate(certificate.toObject().value(QStringLiteral("Content")).toString());
}

void CertificateClass::showCertificate(const QString &content)
{
    closeWebView();  // a second answer replaces the first view
    QQuickItem *frame = SymbolFactory::child(m_view, QStringLiteral("scrollingContainer"));
    QQuickItem *holder = frame ? frame->parentItem() : m_view.data();
    m_document = documentFor(content);
    m_native = webEngineAvailable();
    QQuickItem *view = m_native ? SymbolFactory::createFromSource(kWebView, holder) : nullptr;
    if (m_native && !view) {
        io_debug::RemoteLogger::error(QStringLiteral("no web view could be made; showing rich text"), kClass,
                                      QStringLiteral("showCertificate"));
        m_native = false;
    }
    if (!view)
        view = SymbolFactory::createFromSource(kRichText, holder);
    if (!view)
        return;
    if (frame) {
        view->setPosition(frame->position());
        view->setSize(frame->size());
    }
    view->setZ(10);
    if (m_native)
        QMetaObject::invokeMethod(view, "loadHtml", Q_ARG(QString, m_document), Q_ARG(QUrl, QUrl()));
    else
        view->setProperty("text", m_document);
    m_webView = view;
    keepDialogsUncovered();
}

// On the tablets the web view is a native view above everything the app draws: while a
// message dialog is in the screen layer the certificate steps aside, so the dialog and
// its button can be seen and tapped, and comes back once the dialogs are gone.
void CertificateClass::keepDialogsUncovered()
{
    if (!m_webView || m_unloaded)
        return;
    bool covered = false;
    App *app = App::getInstance();
    for (QQuickItem *layer : {app->clipHolder(), app->dialogLayer()})
        if (layer)
            for (QQuickItem *c : layer->childItems())
                if (c != m_view && c->isVisible())
                    covered = true;
    m_webView->setVisible(!covered);
}

void CertificateClass::closeWebView()
{
    if (!m_webView)
        return;
    QQuickItem *view = m_webView;
    m_webView = nullptr;
    if (m_native)
        QMetaObject::invokeMethod(view, "stop");
    view->setSize(QSizeF(0, 0));
    SymbolFactory::remove(view);
}

void CertificateClass::sendEmail()
{
    if (m_unloaded)
        return;
    m_session._webServiceInstance->callService(
        QString(), Api::sendCertificate(m_session._profileObj.email),
        [this](const ServiceResponse &) {
            if (m_unloaded)
                return;
            // The web view would cover the dialog: it goes first.
            closeWebView();
            DialogManager::createDialogWithSingleButton(
                QStringLiteral("Email Sent"),
                QStringLiteral("Thank you for participating in the recent program activity. Your Certificate is sent "
                               "to your registered email"),
                QStringLiteral("Ok"), [] { toScreen(ScreenName::Dashboard); });
        },
        [this](const ServiceResponse &) {
            if (m_unloaded)
                return;
            DialogManager::createDialogWithSingleButton(QStringLiteral("Error"), QStringLiteral("Error. Please try again later."),
                                                        QStringLiteral("Ok"));
        },
        this);
}

void CertificateClass::unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    for (QQuickItem *layer : {App::getInstance()->clipHolder(), App::getInstance()->dialogLayer()})
        if (layer)
            disconnect(layer, nullptr, this, nullptr);
    closeWebView();
    if (m_view)
        SymbolFactory::remove(m_view);
}
