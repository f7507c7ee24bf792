#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "MediaServers.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <atomic>
#include <thread>

namespace {
bool run(const QString &program, const QStringList &args, QString *error, int timeoutMs = 60000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000)) {
        if (error)
            *error = program + QStringLiteral(" did not start");
        return false;
    }
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAll()).right(600);
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return true;
}

int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}
}

namespace MediaTools {
bool available(QString *why)
{
    for (const char *tool : {"ffmpeg", "openssl"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *why = QString::fromLatin1(tool) + QStringLiteral(" is not installed");
            return false;
        }
    if (QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")})
            .isEmpty()) {
        *why = QStringLiteral("nginx is not installed");
        return false;
    }
    if (!QFile::exists(QStringLiteral("/usr/lib/nginx/modules/ngx_rtmp_module.so"))) {
        *why = QStringLiteral("the nginx RTMP module is not installed");
        return false;
    }
    return true;
}

bool makeCaseClips(const QString &folder, double seconds, QString *error)
{
    const QString tool = QStringLiteral(SOLVANE_CASE_VIDEO_TOOL);
    if (!QFile::exists(tool))
        return false;
    return run(QStringLiteral("bash"),
               {tool, "--out", folder, "--only", "1", "--max-seconds", QString::number(seconds), "--no-voice", "--force"},
               error, 120000);
}

bool makeClip(const QString &file, double seconds, int width, int height, QString *error)
{
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    const QString length = QString::number(seconds, 'f', 3);
    return run(QStringLiteral("ffmpeg"),
               {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=15", "-f",
                "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", length, "-c:v", "libx264", "-profile:v",
                "main", "-pix_fmt", "yuv420p", "-g", "15", "-keyint_min", "15", "-sc_threshold", "0", "-c:a", "aac",
                "-b:a", "48k", "-ac", "1", "-movflags", "+faststart", file},
               error);
}
}

struct HttpsFileServer::Impl {
    QTemporaryDir dir;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<int> requests{0};
};

HttpsFileServer::HttpsFileServer() : d(std::make_unique<Impl>()) {}

HttpsFileServer::~HttpsFileServer() { stop(); }

bool HttpsFileServer::start(const QString &folder, QString *error)
{
    const QDir tmp(d->dir.path());
    const QString ca = tmp.filePath("ca.pem"), caKey = tmp.filePath("ca.key"), key = tmp.filePath("server.key"),
                  csr = tmp.filePath("server.csr"), cert = tmp.filePath("server.pem"), ext = tmp.filePath("ext.cnf");
    QFile e(ext);
    if (!e.open(QIODevice::WriteOnly))
        return false;
    e.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    e.close();
    const QString openssl = QStringLiteral("openssl");
    if (!run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca, "-days", "2",
                       "-subj", "/CN=Solvane media test CA"},
             error) ||
        !run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"},
             error) ||
        !run(openssl, {"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", cert,
                       "-days", "2", "-extfile", ext},
             error))
        return false;
    d->server = std::make_unique<httplib::SSLServer>(QFile::encodeName(cert).constData(),
                                                     QFile::encodeName(key).constData());
    if (!d->server->is_valid()) {
        *error = QStringLiteral("the HTTPS server could not load its certificate");
        return false;
    }
    if (!d->server->set_mount_point("/media", QFile::encodeName(folder).toStdString())) {
        *error = QStringLiteral("no media folder ") + folder;
        return false;
    }
    d->server->set_logger([this](const httplib::Request &, const httplib::Response &) { ++d->requests; });
    d->port = d->server->bind_to_any_port("127.0.0.1");
    if (d->port <= 0) {
        *error = QStringLiteral("the HTTPS server could not listen");
        return false;
    }
    d->thread = std::thread([this] { d->server->listen_after_bind(); });
    for (int i = 0; i < 200 && !d->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return d->server->is_running();
}

void HttpsFileServer::stop()
{
    if (!d->server)
        return;
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
    d->server.reset();
}

QString HttpsFileServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/media/").arg(d->port); }
QString HttpsFileServer::caFile() const { return QDir(d->dir.path()).filePath("ca.pem"); }
int HttpsFileServer::requestCount() const { return d->requests; }

RtmpServer::RtmpServer() = default;

RtmpServer::~RtmpServer() { stop(); }

bool RtmpServer::start(const QString &folder, QString *error)
{
    // nginx's worker drops to an unprivileged user, which must reach the files.
    QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                      QFile::ExeGroup);
    for (const QString &f : QDir(folder).entryList(QDir::Files))
        QFile::setPermissions(QDir(folder).filePath(f),
                              QFile::permissions(QDir(folder).filePath(f)) | QFile::ReadOther | QFile::ReadGroup);
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = freePort();
        if (m_port <= 0)
            continue;
        QString why;
        m_running = run(QStringLiteral(SOLVANE_RTMP_SERVER),
                        {"start", "--videos", folder, "--run", m_run.path(), "--port", QString::number(m_port)}, &why,
                        30000);
        if (!m_running && error)
            *error = why;
    }
    return m_running;
}

void RtmpServer::stop()
{
    if (!m_running)
        return;
    m_running = false;
    run(QStringLiteral(SOLVANE_RTMP_SERVER), {"stop", "--run", m_run.path()}, nullptr, 30000);
}

QString RtmpServer::url() const { return QStringLiteral("rtmp://127.0.0.1:%1/cfx/st").arg(m_port); }
