#include "ServiceNotices.h"
#include "DialogManager.h"
#include "Mavrin_Activity_MobileApp.h"
#include "net/GameDataService.h"

namespace ServiceNotices {
const char *const kUnreachableTitle = "Course Server";
const char *const kUnreachableMessage = "The course server cannot be reached. Please try again later.";

namespace {
QPointer<SingleButtonMessageDialog> g_network;
QPointer<SingleButtonMessageDialog> g_unreachable;
bool g_networkMade = false;
// Told of this outage already: background saves that fail in it add nothing more.
bool g_outageTold = false;

bool showing(const QPointer<SingleButtonMessageDialog> &d) { return d && d->isShowing(); }

void showNetworkProblem()
{
    // One at a time, however many requests failed with it.
    if (showing(g_network) || showing(g_unreachable))
        return;
    g_networkMade = true;
    g_network = DialogManager::createDialogWithSingleButton(
        QStringLiteral("Network Problem"),
        QStringLiteral("Unable to connect with Internet. Please check your connection and try again."),
        QStringLiteral("Ok"));
}
}

void attach(GameDataService *client)
{
    using S = AbstractDataService;
    QObject::connect(client, &S::loadingChanged, client, [](bool on) {
        if (Mavrin_Activity_MobileApp::exists())
            Mavrin_Activity_MobileApp::getInstance()->setLoadingVisibility(on);
    });
    QObject::connect(client, &S::errorReported, client, [](const QString &title, const QString &message) {
        DialogManager::createDialogWithSingleButton(title, message, QStringLiteral("Ok"));
    });
    QObject::connect(client, &S::securityRefused, client, [] {
        DialogManager::createDialogWithSingleButton(QStringLiteral("Security Error"),
                                                    QStringLiteral("Some Error Occured, Please try again later"),
                                                    QStringLiteral("Ok"));
    });
    QObject::connect(client, &S::networkUnavailable, client, [] { showNetworkProblem(); });
    QObject::connect(client, &S::transportFailed, client, [](bool quiet) {
        // A request the participant waits for always says so; a background save only the
        // first time in an outage, so a stopped server does not bring the dialog back each second.
        if (quiet && g_outageTold)
            return;
        g_outageTold = true;
        showNetworkProblem();
    });
    QObject::connect(client, &S::serverAnswered, client, [] { g_outageTold = false; });
    QObject::connect(client, &S::networkAvailable, client, [] {
        if (showing(g_network))
            g_network->pressOk();
    });
}

SingleButtonMessageDialog *networkProblemDialog() { return showing(g_network) ? g_network.data() : nullptr; }
bool networkProblemDialogMade() { return g_networkMade; }
SingleButtonMessageDialog *serverUnreachableDialog() { return showing(g_unreachable) ? g_unreachable.data() : nullptr; }

void resetRun()
{
    g_network = nullptr;
    g_unreachable = nullptr;
    g_networkMade = false;
    g_outageTold = false;
    AbstractDataService::resetRun();
}

void serverUnreachable(std::function<void()> wayBack)
{
    if (showing(g_unreachable))
        return;
    // The more exact message takes the place of the general one.
    if (showing(g_network))
        g_network->pressOk();
    g_unreachable = DialogManager::createDialogWithSingleButton(QString::fromLatin1(kUnreachableTitle),
                                                                QString::fromLatin1(kUnreachableMessage),
                                                                QStringLiteral("Ok"), std::move(wayBack));
}
}
