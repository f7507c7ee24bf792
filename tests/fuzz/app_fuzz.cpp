// Fuzz target over the app's screens: the input is the answer to every request a screen
// makes (first byte: the status, second: the screen, the rest: the body). The screen is
// built through the shell on a scripted network, its buttons are tapped, then it goes.
#include "AppFixture.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/Platform.h"
#include "platform/TimeSource.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPointer>
#include <cstdint>
#include <cstdlib>

using App = Mavrin_Activity_MobileApp;

namespace {
const char *const kScreens[] = {"LOGIN",  "SIGNUP", "FORGOTPASSWORD", "EDITSIGNUP", "DASHBOARD",
                                "POSTTEST", "POST_RESULT", "EVALUATION", "ACTIVITY", "PersonalizedEducation",
                                "PersonalizedEducationResult", "CERTIFICATE"};
const int kStatuses[] = {200, 200, 200, 200, 500, 400, 404, 0, 302, 201};

QList<QPointer<Clip>> buttons(QQuickItem *root)
{
    QList<QPointer<Clip>> out;
    QList<QQuickItem *> todo{root};
    while (!todo.isEmpty() && out.size() < 40) {
        QQuickItem *it = todo.takeFirst();
        if (auto *c = qobject_cast<Clip *>(it); c && c->buttonMode() && AppFixture::isShown(c))
            out << c;
        todo << it->childItems();
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString dir = QDir::tempPath() + QStringLiteral("/solvane-fuzz-runtime");
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
    }
    static int qargc = 1;
    static char *qargv[] = {(*argv)[0], nullptr};
    new QGuiApplication(qargc, qargv);  // lives as long as the process
    QGuiApplication::setApplicationName(QStringLiteral("SolvaneFuzz"));
    TimeSource::instance()->setVirtual(true);
    Platform::registerTypes();
    Platform::registerFonts();
    LogChannel::setChannelName(QStringLiteral("solvane-fuzz-") + QString::number(QCoreApplication::applicationPid()));
    qInstallMessageHandler([](QtMsgType t, const QMessageLogContext &, const QString &m) {
        if (t == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(m));
            abort();
        }
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = kStatuses[data[0] % (sizeof kStatuses / sizeof *kStatuses)];
    const char *screen = kScreens[data[1] % (sizeof kScreens / sizeof *kScreens)];
    const QByteArray body(reinterpret_cast<const char *>(data + 2), int(size - 2));
    {
        AppFixture f;
        // A logged-in participant, as the screens past the login expect.
        App::getInstance()->session()._profileObj.email = QStringLiteral("ann.lee@example.org");
        App::getInstance()->session()._postTestResult = QString::fromUtf8(body);
        App::getInstance()->session()._postTestResultSet = true;
        App::getInstance()->session()._postTestQuestionData = QJsonDocument::fromJson(body).object().value(QStringLiteral("Questions")).toArray();
        ScriptedReply r;
        r.status = status;
        r.body = body;
        f.net()->setDefault(r);
        f.app()->changeScreen(QString::fromLatin1(screen));
        f.settle(10);
        f.advance(2100);
        // Each round taps what is there; answers to those taps are fuzz input as well.
        for (int round = 0; round < 3; ++round) {
            QQuickItem *layer = f.app()->clipHolder();
            if (!layer)
                break;
            for (const QPointer<Clip> &b : buttons(layer)) {
                if (b && AppFixture::isShown(b))
                    b->click();
                f.settle(3);
            }
            f.advance(500);
            for (int guard = 0; guard < 10 && !f.dialogs().isEmpty(); ++guard)
                f.closeDialog();
        }
        if (App::exists() && f.app()->currentScreen())
            f.app()->changeScreen(QStringLiteral("LOGIN"));
        f.settle(10);
    }
    App::destroyInstance();
    return 0;
}
