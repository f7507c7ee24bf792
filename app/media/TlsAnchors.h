#pragma once
// The media backend fetches the progressive case files over HTTPS itself (GStreamer's
// TLS through GIO), outside the app's network stack, so it needs the same trust as the
// web API client: the system's certificate authorities plus those of the ca-certs setting.
#include <QString>

namespace TlsAnchors {
// Trusts the PEM file's authorities besides the system's, for every later media
// request. False when the file holds no certificate; trust is then left as it was.
bool trustCaFile(const QString &pemFile);
// Applies the ca-certs setting (a PEM file, or empty) once; later calls do nothing.
void ensureFromSetting(const QString &pemFile);
}
