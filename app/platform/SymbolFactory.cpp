#include "SymbolFactory.h"
#include "Clip.h"
#include "Accessibility.h"
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQueue>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSymbols, "solvane.symbols")

namespace {
QQmlEngine *g_engine = nullptr;
QHash<QString, QQmlComponent *> &cache()
{
    static QHash<QString, QQmlComponent *> c;
    return c;
}
QString symbolUrl(const QString &symbol) { return QStringLiteral("qrc:/art/%1.qml").arg(symbol); }
}

QQmlEngine *SymbolFactory::engine()
{
    if (!g_engine)
        g_engine = new QQmlEngine;
    return g_engine;
}

void SymbolFactory::setEngine(QQmlEngine *e)
{
    if (g_engine == e)
        return;
    qDeleteAll(cache());
    cache().clear();
    g_engine = e;
}

bool SymbolFactory::exists(const QString &symbol)
{
    return QFile::exists(QStringLiteral(":/art/%1.qml").arg(symbol));
}

QQmlComponent *SymbolFactory::component(const QString &symbol)
{
    auto &c = cache();
    auto it = c.find(symbol);
    if (it != c.end())
        return it.value();
    auto *comp = new QQmlComponent(engine(), QUrl(symbolUrl(symbol)), QQmlComponent::PreferSynchronous);
    if (comp->isError())
        qCWarning(lcSymbols) << "symbol" << symbol << comp->errorString();
    c.insert(symbol, comp);
    return comp;
}

static QQuickItem *finish(QObject *obj, QQuickItem *parent, const QString &what)
{
    auto *item = qobject_cast<QQuickItem *>(obj);
    if (!item) {
        qCWarning(lcSymbols) << what << "is not a visual item";
        delete obj;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    if (parent) {
        item->setParentItem(parent);
        item->setParent(parent);
    }
    return item;
}

QQuickItem *SymbolFactory::create(const QString &symbol, QQuickItem *parent)
{
    QQmlComponent *comp = component(symbol);
    if (!comp->isReady()) {
        qCWarning(lcSymbols) << "cannot make" << symbol << comp->errorString();
        return nullptr;
    }
    QObject *obj = comp->beginCreate(engine()->rootContext());
    if (!obj) {
        qCWarning(lcSymbols) << "cannot make" << symbol << comp->errorString();
        return nullptr;
    }
    if (auto *item = qobject_cast<QQuickItem *>(obj); item && parent)
        item->setParentItem(parent);
    obj->setProperty("symbol", symbol);  // which library symbol an instance comes from
    comp->completeCreate();
    QQuickItem *item = finish(obj, parent, symbol);
    // Text fields and controls get their accessible names here, where the whole
    // instance with its captions exists.
    Accessibility::describeTree(item);
    Accessibility::describeScreenTexts(item);
    return item;
}

Clip *SymbolFactory::createClip(const QString &symbol, QQuickItem *parent)
{
    return qobject_cast<Clip *>(create(symbol, parent));
}

QQuickItem *SymbolFactory::createFromSource(const QByteArray &qml, QQuickItem *parent)
{
    static QHash<QByteArray, QQmlComponent *> inlineCache;
    QQmlComponent *comp = inlineCache.value(qml);
    if (!comp || comp->engine() != engine()) {
        comp = new QQmlComponent(engine());
        comp->setData(qml, QUrl(QStringLiteral("qrc:/art/inline.qml")));
        inlineCache.insert(qml, comp);
    }
    QObject *obj = comp->create(engine()->rootContext());
    if (!obj) {
        qCWarning(lcSymbols) << "inline item" << comp->errorString();
        return nullptr;
    }
    return finish(obj, parent, QStringLiteral("inline item"));
}

QQuickItem *SymbolFactory::child(const QObject *root, const QString &name)
{
    if (!root)
        return nullptr;
    // Breadth first over the visual tree, then QObject children, so the nearest
    // placed child of that name wins.
    QQueue<const QObject *> queue;
    queue.enqueue(root);
    QSet<const QObject *> seen;
    while (!queue.isEmpty()) {
        const QObject *o = queue.dequeue();
        if (seen.contains(o))
            continue;
        seen.insert(o);
        if (o != root && o->objectName() == name)
            if (auto *item = qobject_cast<QQuickItem *>(const_cast<QObject *>(o)))
                return item;
        if (auto *it = qobject_cast<const QQuickItem *>(o))
            for (QQuickItem *c : it->childItems())
                queue.enqueue(c);
        for (QObject *c : o->children())
            queue.enqueue(c);
    }
    return nullptr;
}

void SymbolFactory::remove(QQuickItem *item)
{
    if (!item)
        return;
    item->setVisible(false);
    item->setParentItem(nullptr);
    item->deleteLater();
}

namespace Ui {
QString text(const QObject *field)
{
    return field ? field->property("text").toString() : QString();
}

void setText(QObject *field, const QString &t)
{
    if (field)
        field->setProperty("text", t);
}

void setHtmlText(QObject *field, const QString &html)
{
    if (!field)
        return;
    field->setProperty("textFormat", QVariant::fromValue(int(Qt::RichText)));
    field->setProperty("text", html);
}

QQuickItem *newContainer(QQuickItem *parent, qreal x, qreal y)
{
    auto *c = new QQuickItem(parent);
    if (parent)
        c->setParent(parent);
    c->setX(x);
    c->setY(y);
    return c;
}

QQuickItem *find(const QObject *root, const QString &name) { return SymbolFactory::child(root, name); }
}
