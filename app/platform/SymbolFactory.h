#pragma once
// Makes instances of the art's library symbols (one QML file each under :/art/)
// and finds their placed children by instance name.
#include <QHash>
#include <QQuickItem>
#include <QString>

class QQmlEngine;
class QQmlComponent;
class Clip;

class SymbolFactory {
public:
    static QQmlEngine *engine();
    static void setEngine(QQmlEngine *engine);  // the view's engine, set once at start-up

    // A new instance of the symbol, placed inside parent (if given), owned by C++.
    static QQuickItem *create(const QString &symbol, QQuickItem *parent = nullptr);
    static Clip *createClip(const QString &symbol, QQuickItem *parent = nullptr);
    // Makes an item from inline QML source, for small structural pieces (containers, masks).
    static QQuickItem *createFromSource(const QByteArray &qml, QQuickItem *parent = nullptr);
    static bool exists(const QString &symbol);

    // Depth-first search for the placed child with this instance name (objectName).
    static QQuickItem *child(const QObject *root, const QString &name);
    template <class T> static T *childAs(const QObject *root, const QString &name)
    {
        return qobject_cast<T *>(child(root, name));
    }

    // Takes an item off the display list and frees it.
    static void remove(QQuickItem *item);

private:
    static QQmlComponent *component(const QString &symbol);
};

// Text helpers for the art's text fields (Text, TextInput, TextEdit alike).
namespace Ui {
QString text(const QObject *field);
void setText(QObject *field, const QString &text);
void setHtmlText(QObject *field, const QString &html);
QQuickItem *newContainer(QQuickItem *parent, qreal x = 0, qreal y = 0);
QQuickItem *find(const QObject *root, const QString &name);  // same as SymbolFactory::child
}
