#pragma once
// Steps and data the screens' tests share.
#include <QString>

class AppFixture;
class QQuickItem;

namespace ScreenTestHelpers {
// The participant the app holds after a login.
void logInParticipant(int id, const QString &email);
// The header as a logged-in participant sees it.
void showLoggedInHeader(AppFixture &f);
// Data rows "ipad" and "android" with the place of a screen's holder on each profile.
void addProfilePlaceRows();
// How many items below root (at any depth) have this name.
int countNamed(QQuickItem *root, const QString &name);
}
