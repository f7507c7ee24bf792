#include "Platform.h"
#include "Clip.h"
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>

namespace Platform {
const char *fontFamily() { return "GothamBook"; }

void registerTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterType<Clip>("Solvane", 1, 0, "Clip");
}

void registerFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QStringList families;
    for (const char *f : {":/art/fonts/OpenSans-Regular.ttf", ":/art/fonts/OpenSans-Bold.ttf",
                          ":/art/fonts/OpenSans-Semibold.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(f));
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    // The code asks for "GothamBook"; the shipped free font answers to that name.
    if (!families.isEmpty()) {
        QFont::insertSubstitution(QString::fromLatin1(fontFamily()), families.first());
        QFont f(families.first());
        f.setPixelSize(14);
        QGuiApplication::setFont(f);
    }
}
}
