#pragma once
// "CERTIFICATE": fetches the participant's certificate of module 1 and shows it in a
// web view; sends the participant to complete the profile first when the server asks;
// e-mails the certificate on request.
#include "shell/Base.h"
#include <QPointer>
#include <QQuickItem>
#include <QString>

struct ServiceResponse;

class CertificateClass : public Base {
    Q_OBJECT
public:
    explicit CertificateClass(CourseSession &session);
    ~CertificateClass() override;
    void unload() override;

    QQuickItem *screenClip() const { return m_view; }
    QQuickItem *webView() const { return m_webView; }
    bool usesNativeWebView() const { return m_native; }
    // The document last given to the web view.
    QString documentText() const { return m_document; }

    // The certificate fragment as the full document the web view is given.
    static QString documentFor(const QString &content);
    // Where no web engine can run (the offscreen platform) rich text stands in.
    static bool webEngineAvailable();

private:
    void onCertificate(const ServiceResponse &response);
    void sendEmail();
    void showCertificate(const QString &content);
    void closeWebView();
    void keepDialogsUncovered();

    QPointer<QQuickItem> m_view;      // certificateScreen_iPad2
    QPointer<QQuickItem> m_webView;
    QString m_document;
    bool m_native = false;
    bool m_unloaded = false;
};
