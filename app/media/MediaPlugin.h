#pragma once
// The media module's entry: the backend the app loads the first time a case plays.
#include "MediaBackend.h"
#include <QObject>

class MediaPlugin : public QObject, public MediaBackend {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SOLVANE_MEDIA_BACKEND_IID)
    Q_INTERFACES(MediaBackend)
public:
    MediaPlugin();
    ~MediaPlugin() override;
    // The loaded module's one instance; null before the app has made it.
    static MediaPlugin *instance();
    const MediaHost &host() const { return m_host; }

    void setHost(const MediaHost &host) override { m_host = host; }
    StreamConnection *createConnection(QObject *parent) override;
    bool trustCaFile(const QString &pemFile) override;
    quint64 framesShown() const override;
    void stopSound() override { emit soundStopRequested(); }

signals:
    void soundStopRequested();

private:
    MediaHost m_host;
};
