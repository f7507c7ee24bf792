#pragma once
// Start-up of the platform layer: QML types, the font, the art's engine.
class QQmlEngine;
class QString;

namespace Platform {
void registerTypes();
// Registers the shipped font under the family name the code asks for.
void registerFonts();
// The family name of the embedded font.
const char *fontFamily();
}
