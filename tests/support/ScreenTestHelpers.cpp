#include "ScreenTestHelpers.h"
#include "AppFixture.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QPointF>
#include <QQuickItem>
#include <QTest>

namespace ScreenTestHelpers {

void logInParticipant(int id, const QString &email)
{
    Mavrin_Activity_MobileApp::getInstance()->session()._profileObj.id = id;
    Mavrin_Activity_MobileApp::getInstance()->session()._profileObj.profileId = id;
    Mavrin_Activity_MobileApp::getInstance()->session()._profileObj.email = email;
}

void showLoggedInHeader(AppFixture &f)
{
    f.find("btnLogoutMc")->setVisible(true);
    f.find("btnLoginMc")->setVisible(false);
    Ui::setText(f.find("lblWelcomeUser"), "Welcome Ann Q Lee");
}

void addProfilePlaceRows()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QPointF>("place");
    QTest::newRow("ipad") << "ipad" << QPointF(106, 112);
    QTest::newRow("android") << "android" << QPointF(236, 136);
}

int countNamed(QQuickItem *root, const QString &name)
{
    int n = 0;
    for (QQuickItem *c : root->childItems())
        n += (c->objectName() == name ? 1 : 0) + countNamed(c, name);
    return n;
}
}
