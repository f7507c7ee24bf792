#pragma once
// The video plane beneath the screen layer: the main clip's "videoPlane" item, where the
// media module places the picture of the playing case.
#include <QtGlobal>

class QQuickItem;

namespace VideoPlane {
// The main clip's plane, laid under everything else when the clip has none; null
// without a stage.
QQuickItem *planeItem();
// Frames shown on the plane so far; 0 while the media module is not loaded. The bench
// and the end-to-end walk read it.
quint64 framesShown();
}
