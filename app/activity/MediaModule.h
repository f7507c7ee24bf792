#pragma once
// Finds and loads the media module the first time anything asks for the real media
// backend. Its one place is the folder of the running executable
// (QCoreApplication::applicationDirPath()), never the working directory or a path
// from the environment, so what runs as the app's media code is what was installed
// with it.
#include <QString>

class MediaBackend;
class MediaFactory;

namespace MediaModule {
// The file the module is loaded from.
QString fileName();
// Loads the module on first use; null when it cannot be loaded (see errorString()).
MediaBackend *backend();
bool isLoaded();
// The real media factory: the module's streams, loaded on the first connection; without
// the module, connections and streams that report failure.
MediaFactory *factory();
QString errorString();
}
