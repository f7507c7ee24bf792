#pragma once
// The media backend fetches the progressive case files over HTTPS itself, outside the
// app's network stack, so it needs the same trust as the web API client: the system's
// certificate authorities plus those of the ca-certs setting (applied by the media
// module when it first plays a file).
#include <QString>

namespace MediaTrust {
// Trusts the PEM file's authorities besides the system's, for every later media
// request; loads the media module. False when the file holds no certificate (trust is
// then left as it was) or the module cannot be loaded.
bool trustCaFile(const QString &pemFile);
}
