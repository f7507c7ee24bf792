#include "MediaTrust.h"
#include "media/MediaBackend.h"
#include "MediaModule.h"

namespace MediaTrust {
bool trustCaFile(const QString &pemFile)
{
    MediaBackend *b = MediaModule::backend();
    return b && b->trustCaFile(pemFile);
}
}
