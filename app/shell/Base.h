#pragma once
#include "Screen.h"
#include <QString>
#include <functional>

class QQuickItem;

// Base of every screen but the activity screen.
class Base : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    using Handler = std::function<void(QQuickItem *button)>;
    // Label, pointing hand, taps kept off the children, one click handler. Setting up
    // the same button again replaces the earlier handler, so a tap calls one handler once.
    // An item that is no clip (a text field) keeps its own settings and only gets the handler.
    static void setUpButton(QQuickItem *button, const QString &labelText, Handler handler);
};
