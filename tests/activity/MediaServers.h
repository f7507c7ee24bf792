#pragma once
// Real media for the real-media tests and the bench: a short clip made by ffmpeg, an
// HTTPS file server with byte ranges on a CA made for it, and a private nginx-rtmp.
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace MediaTools {
bool available(QString *why);  // ffmpeg, openssl, nginx with the RTMP module
// A clip of `seconds` at width x height, 15 fps, a keyframe every second, with sound.
bool makeClip(const QString &file, double seconds, int width, int height, QString *error);
// Case 1's first seconds from the case-video maker, in <folder>/ipad and <folder>/android.
bool makeCaseClips(const QString &folder, double seconds, QString *error);
}

class HttpsFileServer {
public:
    HttpsFileServer();
    ~HttpsFileServer();
    // Serves folder under /media/ on 127.0.0.1 at a free port.
    bool start(const QString &folder, QString *error);
    void stop();
    QString baseUrl() const;  // "https://127.0.0.1:<port>/media/"
    QString caFile() const;   // PEM of the CA that signed the server's certificate
    int requestCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class RtmpServer {
public:
    RtmpServer();
    ~RtmpServer();
    // Streams folder's files as rtmp://127.0.0.1:<port>/cfx/st/mp4:<file>.
    bool start(const QString &folder, QString *error);
    void stop();
    QString url() const;  // "rtmp://127.0.0.1:<port>/cfx/st"

private:
    QTemporaryDir m_run;
    int m_port = 0;
    bool m_running = false;
};
