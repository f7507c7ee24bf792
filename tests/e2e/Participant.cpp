#include "Participant.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQueue>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <algorithm>

namespace {
const QString kScrollerWindow = QStringLiteral("touchScrollerWindow");

QList<QQuickItem *> sortedChildren(QQuickItem *item)
{
    // Paint order: by z, then by position in the child list.
    QList<QQuickItem *> kids = item->childItems();
    std::stable_sort(kids.begin(), kids.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() < b->z(); });
    return kids;
}

// The item a press at this scene point goes to first: the topmost shown item that takes
// mouse buttons. Only used to explain a tap that did nothing.
QQuickItem *pressTarget(QQuickItem *item, const QPointF &scenePos)
{
    if (!item->isVisible() || item->opacity() <= 0.0 || !item->isEnabled())
        return nullptr;
    const QPointF p = item->mapFromScene(scenePos);
    if (item->clip() && !item->contains(p))
        return nullptr;
    const QList<QQuickItem *> kids = sortedChildren(item);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (QQuickItem *hit = pressTarget(*it, scenePos))
            return hit;
    if (item->acceptedMouseButtons() & Qt::LeftButton && item->contains(p))
        return item;
    return nullptr;
}

bool isWithin(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (i == ancestor)
            return true;
    return false;
}

QString describe(const QQuickItem *item)
{
    if (!item)
        return QStringLiteral("nothing");
    QString s = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
    const QString sym = item->property("symbol").toString();
    if (!sym.isEmpty())
        s += QStringLiteral(" (") + sym + QLatin1Char(')');
    return s;
}
}

Participant::Participant(QQuickView *view) : m_view(view)
{
    QObject::connect(view, &QQuickWindow::frameSwapped, view, [this] { ++m_frames; });
}

QQuickItem *Participant::stage() const { return Mavrin_Activity_MobileApp::getInstance(); }
QQuickItem *Participant::layer() const { return Mavrin_Activity_MobileApp::getInstance()->clipHolder(); }
QString Participant::screen() const { return Mavrin_Activity_MobileApp::getInstance()->currentScreenName(); }

QList<QQuickItem *> Participant::findAll(const QString &name, const QQuickItem *root) const
{
    QList<QQuickItem *> out;
    const QObject *start = root ? static_cast<const QObject *>(root) : m_view->contentItem();
    QQueue<const QObject *> queue;
    QSet<const QObject *> seen;
    queue.enqueue(start);
    while (!queue.isEmpty()) {
        const QObject *o = queue.dequeue();
        if (seen.contains(o))
            continue;
        seen.insert(o);
        if (o != start && o->objectName() == name)
            if (auto *item = qobject_cast<QQuickItem *>(const_cast<QObject *>(o)))
                out << item;
        if (auto *it = qobject_cast<const QQuickItem *>(o))
            for (QQuickItem *c : it->childItems())
                queue.enqueue(c);
        for (QObject *c : o->children())
            queue.enqueue(c);
    }
    return out;
}

QQuickItem *Participant::find(const QString &name, const QQuickItem *root) const
{
    const QList<QQuickItem *> all = findAll(name, root);
    for (QQuickItem *i : all)
        if (isShown(i))
            return i;
    return all.isEmpty() ? nullptr : all.first();
}

QList<QQuickItem *> Participant::instances(const QString &symbol, const QQuickItem *root) const
{
    QList<QQuickItem *> out;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
        for (QQuickItem *c : i->childItems()) {
            if (c->property("symbol").toString() == symbol)
                out << c;
            walk(c);
        }
    };
    walk(const_cast<QQuickItem *>(root ? root : layer()));
    return out;
}

bool Participant::isShown(const QQuickItem *item)
{
    if (!item || !item->window())
        return false;
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    return true;
}

QString Participant::textOf(const QQuickItem *item)
{
    if (!item)
        return {};
    const QVariant t = item->property("text");
    if (t.isValid() && !t.toString().isEmpty())
        return t.toString();
    // A control that draws its text in its content item (list rows, delegates).
    if (auto *content = item->property("contentItem").value<QQuickItem *>())
        if (content != item && !content->property("text").toString().isEmpty())
            return content->property("text").toString();
    if (t.isValid())
        return t.toString();
    const QVariant d = item->property("displayText");
    if (d.isValid())
        return d.toString();
    // A button clip: its label field (btnLbl; lblTxt on the question slides).
    QQueue<const QQuickItem *> queue;
    queue.enqueue(item);
    while (!queue.isEmpty()) {
        const QQuickItem *i = queue.dequeue();
        if (i != item && (i->objectName() == QLatin1String("btnLbl") || i->objectName() == QLatin1String("lblTxt")))
            return i->property("text").toString();
        for (QQuickItem *c : i->childItems())
            queue.enqueue(c);
    }
    return {};
}

QQuickItem *Participant::need(const QString &name, const QQuickItem *root, int timeoutMs)
{
    QQuickItem *found = nullptr;
    const bool ok = waitUntil(
        [&] {
            found = find(name, root);
            return isShown(found);
        },
        timeoutMs);
    if (!ok)
        fail(found ? QStringLiteral("%1 is on the stage but not shown").arg(name)
                   : QStringLiteral("no control named %1").arg(name));
    return found;
}

QQuickItem *Participant::needSymbol(const QString &symbol, int timeoutMs)
{
    QQuickItem *found = nullptr;
    expect(
        [&] {
            for (QQuickItem *i : instances(symbol))
                if (isShown(i)) {
                    found = i;
                    return true;
                }
            return false;
        },
        timeoutMs, QStringLiteral("the %1 on screen").arg(symbol));
    return found;
}

void Participant::waitForFrame(int timeoutMs)
{
    const int before = m_frames;
    m_view->update();
    QElapsedTimer t;
    t.start();
    while (m_frames == before && t.elapsed() < timeoutMs)
        QTest::qWait(5);
}

void Participant::pause(int ms) { QTest::qWait(ms); }

void Participant::tap(QQuickItem *item, const QString &what)
{
    const QString label = what.isEmpty() ? describe(item) : what;
    if (!isShown(item))
        fail(QStringLiteral("cannot tap %1: it is not shown").arg(label));
    bringIntoView(item);
    waitForFrame();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QRectF window(0, 0, m_view->width(), m_view->height());
    if (!window.contains(centre))
        fail(QStringLiteral("cannot tap %1: its centre (%2, %3) is outside the window")
                 .arg(label)
                 .arg(centre.x())
                 .arg(centre.y()));
    QQuickItem *target = pressTarget(m_view->contentItem(), centre);
    if (target && !isWithin(target, item) && !isWithin(item, target))
        qInfo("e2e: a tap on %s lands on %s", qPrintable(label), qPrintable(describe(target)));
    QTest::mouseClick(m_view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QTest::qWait(30);
}

void Participant::tapAt(const QPointF &scenePos)
{
    waitForFrame();
    QTest::mouseClick(m_view, Qt::LeftButton, Qt::NoModifier, scenePos.toPoint());
    QTest::qWait(30);
}

void Participant::tapAtItem(QQuickItem *item, const QPointF &local)
{
    if (!isShown(item))
        fail(QStringLiteral("cannot tap %1: it is not shown").arg(describe(item)));
    const QPointF at = item->mapToScene(local);
    QQuickItem *target = pressTarget(m_view->contentItem(), at);
    if (target && !isWithin(target, item) && !isWithin(item, target))
        qInfo("e2e: a tap on %s at (%.0f, %.0f) lands on %s", qPrintable(describe(item)), at.x(), at.y(),
              qPrintable(describe(target)));
    tapAt(at);
}

void Participant::typeInto(QQuickItem *field, const QString &text, const QString &what)
{
    const QString label = what.isEmpty() ? describe(field) : what;
    tap(field, label);
    if (!waitUntil([&] { return field->hasActiveFocus(); }, 3000))
        fail(QStringLiteral("a tap on %1 does not put the caret in it").arg(label));
    // Replace whatever the field holds, as a participant selecting all and typing over it.
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) {
        const Qt::Key key = c.isLetterOrNumber() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        const Qt::KeyboardModifiers mods = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::sendKeyEvent(QTest::Press, m_view, key, QString(c), mods);
        QTest::sendKeyEvent(QTest::Release, m_view, key, QString(c), mods);
        QTest::qWait(5);
    }
    QTest::qWait(30);
    const QString now = field->property("text").toString();
    if (now != text)
        fail(QStringLiteral("typed \"%1\" into %2, which then holds \"%3\"").arg(text, label, now));
}

void Participant::dragBy(const QPointF &from, const QPointF &by, int steps, bool settleBeforeRelease)
{
    waitForFrame();
    const QPoint start = from.toPoint();
    QTest::mousePress(m_view, Qt::LeftButton, Qt::NoModifier, start);
    QTest::qWait(20);
    for (int i = 1; i <= steps; ++i) {
        const QPoint p = (from + by * (qreal(i) / steps)).toPoint();
        QTest::mouseMove(m_view, p, 20);
    }
    const QPoint end = (from + by).toPoint();
    if (settleBeforeRelease) {
        // Held still before letting go: no fling.
        QTest::qWait(250);
        QTest::mouseMove(m_view, end, 250);
    }
    QTest::mouseRelease(m_view, Qt::LeftButton, Qt::NoModifier, end, 20);
    QTest::qWait(30);
}

void Participant::bringIntoView(QQuickItem *item)
{
    QQuickItem *flick = nullptr;
    for (QQuickItem *i = item->parentItem(); i; i = i->parentItem())
        if (i->objectName() == kScrollerWindow) {
            flick = i;
            break;
        }
    if (!flick)
        return;
    auto inView = [&] {
        const QRectF r = item->mapRectToItem(flick, QRectF(0, 0, item->width(), item->height()));
        const qreal margin = std::min<qreal>(20, flick->height() / 8);
        const qreal cy = r.center().y();
        return cy >= margin && cy <= flick->height() - margin;
    };
    bool rightEdge = false;
    for (int attempt = 0; attempt < 20 && !inView(); ++attempt) {
        const QRectF r = item->mapRectToItem(flick, QRectF(0, 0, item->width(), item->height()));
        const qreal h = flick->height();
        qreal dy = h / 2 - r.center().y();  // how far the content has to move
        dy = std::clamp(dy, -h * 0.7, h * 0.7);
        const qreal x = rightEdge ? flick->width() - 6 : 6;
        const qreal y = dy < 0 ? h * 0.85 : h * 0.15;
        const qreal before = flick->property("contentY").toReal();
        dragBy(flick->mapToScene(QPointF(x, y)), QPointF(0, dy));
        waitUntil([&] { return !flick->property("moving").toBool(); }, 4000);
        if (qFuzzyCompare(1 + before, 1 + flick->property("contentY").toReal()))
            rightEdge = !rightEdge;  // the press was taken by a control: try the other edge
    }
    if (!inView())
        fail(QStringLiteral("could not scroll %1 into view").arg(describe(item)));
}

void Participant::choose(const QString &comboName, const QString &label, const QQuickItem *root)
{
    QQuickItem *combo = need(comboName, root);
    tap(combo, comboName);
    const QString rowPrefix = comboName + QStringLiteral("_row");
    auto rows = [&] {
        QList<QQuickItem *> out;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
            for (QQuickItem *c : i->childItems()) {
                if (c->objectName().startsWith(rowPrefix) && isShown(c))
                    out << c;
                walk(c);
            }
        };
        walk(m_view->contentItem());
        return out;
    };
    expect([&] { return !rows().isEmpty(); }, 5000, QStringLiteral("the list of %1 opens").arg(comboName));
    auto listOf = [](QQuickItem *row) -> QQuickItem * {
        for (QQuickItem *i = row->parentItem(); i; i = i->parentItem())
            if (i->inherits("QQuickListView"))
                return i;
        return nullptr;
    };
    // Flicks the list by dy (negative: the rows move up) and waits for it to rest.
    auto flick = [&](QQuickItem *list, qreal dy) {
        const qreal before = list->property("contentY").toReal();
        const qreal y = dy < 0 ? list->height() * 0.85 : list->height() * 0.15;
        dragBy(list->mapToScene(QPointF(list->width() / 3, y)), QPointF(0, dy));
        waitUntil([&] { return !list->property("moving").toBool(); }, 3000);
        return !qFuzzyCompare(1 + before, 1 + list->property("contentY").toReal());
    };
    for (int attempt = 0; attempt < 80; ++attempt) {
        const QList<QQuickItem *> shown = rows();
        if (shown.isEmpty())
            fail(QStringLiteral("the list of %1 closed before \"%2\" was chosen").arg(comboName, label));
        QQuickItem *list = listOf(shown.first());
        QQuickItem *wanted = nullptr;
        for (QQuickItem *r : shown)
            if (textOf(r) == label)
                wanted = r;
        if (!list)
            fail(QStringLiteral("the list of %1 is not a list view").arg(comboName));
        if (!wanted) {
            if (!flick(list, -list->height() * 0.6))
                break;  // at the end of the list
            continue;
        }
        // Fully inside the list's window, or the tap may land on its neighbour or outside.
        const QRectF rr = wanted->mapRectToItem(list, QRectF(0, 0, wanted->width(), wanted->height()));
        if (rr.top() < 0 || rr.bottom() > list->height()) {
            const qreal dy = rr.top() < 0 ? -rr.top() + 4 : list->height() - rr.bottom() - 4;
            flick(list, dy < 0 ? std::min<qreal>(dy, -20) : std::max<qreal>(dy, 20));
            continue;
        }
        tap(wanted, comboName + QStringLiteral(" \"") + label + QLatin1Char('"'));
        expect([&] { return rows().isEmpty(); }, 5000, QStringLiteral("the list of %1 closes").arg(comboName));
        const QString now = combo->property("currentText").toString();
        if (now != label)
            fail(QStringLiteral("chose \"%1\" in %2, which then shows \"%3\"").arg(label, comboName, now));
        return;
    }
    fail(QStringLiteral("%1 offers no \"%2\"").arg(comboName, label));
}

QList<QQuickItem *> Participant::dialogs() const
{
    QList<QQuickItem *> out;
    QQuickItem *l = Mavrin_Activity_MobileApp::getInstance()->dialogLayer();
    if (!l)
        return out;
    for (QQuickItem *c : l->childItems())
        if (c->property("symbol").toString() == QLatin1String("DialogPopup_Ipad2") && c->isVisible())
            out << c;
    return out;
}

static QString plain(const QString &html)
{
    if (!html.contains(QLatin1Char('<')) && !html.contains(QLatin1Char('&')))
        return html;
    QString s = html;
    s.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QString());
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s;
}

QString Participant::dialogTitle(QQuickItem *d) const { return plain(text(QStringLiteral("txtPopupTitle"), d)); }
QString Participant::dialogMessage(QQuickItem *d) const { return plain(text(QStringLiteral("txtPopupContent"), d)); }

QString Participant::describeDialogs() const
{
    QStringList out;
    for (QQuickItem *d : dialogs())
        out << QStringLiteral("\"%1\" / \"%2\"").arg(dialogTitle(d), dialogMessage(d));
    return out.join(QStringLiteral("; "));
}

void Participant::answerDialog(const QString &title, const QString &message, int timeoutMs)
{
    QQuickItem *top = nullptr;
    expect(
        [&] {
            const QList<QQuickItem *> ds = dialogs();
            top = ds.isEmpty() ? nullptr : ds.last();
            return top && dialogTitle(top) == title;
        },
        timeoutMs, QStringLiteral("the dialog \"%1\"").arg(title), {title});
    if (!message.isEmpty() && dialogMessage(top) != message)
        fail(QStringLiteral("the dialog \"%1\" says \"%2\" instead of \"%3\"").arg(title, dialogMessage(top), message));
    look(QStringLiteral("dialog-") + title.toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
    QPointer<QQuickItem> d = top;
    tap(need(QStringLiteral("btnPopupOk"), top), QStringLiteral("Ok of \"%1\"").arg(title));
    expect([&] { return d.isNull() || !d->parentItem() || !d->isVisible(); }, 5000,
           QStringLiteral("the dialog \"%1\" closes").arg(title), {title});
}

bool Participant::waitUntil(const std::function<bool()> &cond, int timeoutMs, const QStringList &expected)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (cond())
            return true;
        for (QQuickItem *d : dialogs()) {
            const QString title = dialogTitle(d);
            if (!expected.contains(title))
                fail(QStringLiteral("the dialog \"%1\" / \"%2\" appeared").arg(title, dialogMessage(d)));
        }
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
}

void Participant::expect(const std::function<bool()> &cond, int timeoutMs, const QString &what,
                         const QStringList &expected)
{
    if (!waitUntil(cond, timeoutMs, expected))
        fail(QStringLiteral("waited %1 s in vain for %2").arg(timeoutMs / 1000.0).arg(what));
}

void Participant::waitForScreen(const QString &name, int timeoutMs)
{
    expect([&] { return screen() == name; }, timeoutMs, QStringLiteral("the screen %1").arg(name));
}

QImage Participant::grab()
{
    // The frame that was being drawn may predate the last change: wait for the next
    // one, and give the display a moment to show it.
    waitForFrame();
    waitForFrame();
    QTest::qWait(80);
    // What the display shows: the web view and the video plane included.
    QImage img;
    if (QScreen *s = m_view->screen()) {
        const QPoint tl = m_view->mapToGlobal(QPoint(0, 0));
        img = s->grabWindow(0, tl.x(), tl.y(), m_view->width(), m_view->height()).toImage();
    }
    if (img.isNull() || img.width() == 0)
        img = m_view->grabWindow();
    return img;
}

QString Participant::look(const QString &name)
{
    if (m_shotDir.isEmpty())
        return {};
    QDir().mkpath(m_shotDir);
    QString safe = name;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("-"));
    const QString file =
        QDir(m_shotDir).filePath(QStringLiteral("%1-%2.png").arg(++m_shotCount, 2, 10, QLatin1Char('0')).arg(safe));
    grab().save(file);
    return file;
}

void Participant::fail(const QString &why)
{
    const QString file = look(QStringLiteral("FAILED-") + screen());
    QString msg = why + QStringLiteral(" [screen ") + screen();
    const QString ds = describeDialogs();
    if (!ds.isEmpty())
        msg += QStringLiteral("; dialogs ") + ds;
    if (!file.isEmpty())
        msg += QStringLiteral("; see ") + QFileInfo(file).fileName();
    msg += QLatin1Char(']');
    throw WalkFailure{msg};
}
