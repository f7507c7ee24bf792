#pragma once
// Accessible roles and names for the controls a participant taps or types into, set
// through the QML attached Accessible object so that the platform's screen reader
// bridge reads them as if the art had declared them.
//
// Who names what: a button clip names itself after its label field btnLbl and follows
// it; Base::setUpButton passes the label it sets; the art names every text field and
// combo box where it draws it (Accessible.name in QML), and its caption is then read
// through the field. A name the art declares is never overwritten by automatic names.
#include <QAccessible>
#include <QString>

class QQuickItem;
class QObject;

namespace Accessibility {
// The item's attached Accessible object, made on first use unless create is false.
QObject *attached(QQuickItem *item, bool create = true);

QAccessible::Role role(QQuickItem *item);
void setRole(QQuickItem *item, QAccessible::Role role);
// Sets a role only where neither the art nor the control type has given one.
void setDefaultRole(QQuickItem *item, QAccessible::Role role);

QString name(QQuickItem *item);
// An explicit name; it wins over every automatic one.
void setName(QQuickItem *item, const QString &name);
// An automatic name: taken only while the item has no name of its own.
void setAutoName(QQuickItem *item, const QString &name);

void setChecked(QQuickItem *item, bool checked);  // marks the item checkable too
void setIgnored(QQuickItem *item, bool ignored);
bool isIgnored(QQuickItem *item);

// A button clip: the Button role unless it already has one, and its label's text as
// its name, followed as the label changes.
void describeButton(QQuickItem *button);
// A row that takes the taps for the check box or radio button it draws: the row gets
// the control's role and state, and its caption as its name; the control is left out.
void describeChoice(QQuickItem *row, QQuickItem *control, QQuickItem *label);
// The relay over a text field that is used as a tap target: a button named by the
// given label, else by the field's text as it changes.
void describeRelay(QQuickItem *relay, QQuickItem *field, const QString &label);
// Every text field and ready-made control below root, as the factory makes an instance.
void describeTree(QQuickItem *root);
// Every text shown below root as static text, large bold titles as headings, named by
// their words and followed as they change; the words of buttons, captions of fields and
// texts laid over fields are read through their controls. Runs after describeTree, and
// only while a screen reader listens: when the bridge comes on, what shows is described.
void describeScreenTexts(QQuickItem *root);
// Leaves a described item out of what a screen reader reads while it is hidden (a text
// also while it has no words), and names a text by its words.
void updateShown(QQuickItem *item);

// Plain words from a label that may hold markup ("<b>Log</b> In" -> "Log In").
QString plainText(const QString &maybeMarkup);
// Words from an instance name for a control that draws no words: "btnClose" -> "Close",
// "btnSendEmail" -> "Send Email", "txtUserName" -> "User Name"; empty when it has none.
QString wordsFromInstanceName(const QString &objectName);
}
