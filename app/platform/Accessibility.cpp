#include "Accessibility.h"
#include "Clip.h"
#include "SymbolFactory.h"
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QFont>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMetaType>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <qqml.h>

Q_LOGGING_CATEGORY(lcA11y, "solvane.accessibility")

namespace {
// The last automatic name written, so a later automatic one may replace it while a
// name from the art stays.
const char *kAutoName = "_solvaneA11yAutoName";
const char *kFollows = "_solvaneA11yFollows";
// The name a password field is read by (see PasswordFieldInterface).
const char *kName = "_solvaneA11yName";
const char *kPassword = "_solvaneA11yPassword";
// "art" when the art declared the item's Accessible properties itself, "code" otherwise.
const char *kOwner = "_solvaneA11yOwner";

QQmlAttachedPropertiesFunc attachedFunction(QObject *asker)
{
    static QQmlAttachedPropertiesFunc fn = nullptr;
    static bool tried = false;
    if (tried)
        return fn;
    tried = true;
    // The attached type is private to Qt Quick, but once an engine has imported QtQuick
    // its pointer type is known by name, and with it the factory: no QML to compile.
    if (const QMetaObject *mo = QMetaType::fromName("QQuickAccessibleAttached*").metaObject()) {
        fn = qmlAttachedPropertiesFunction(asker, mo);
        if (fn)
            return fn;
    }
    // Before any QtQuick import (or should the name change): learn the factory from one
    // QML item that uses it, on an engine of its own so the app's engine is left as it is.
    QQmlEngine engine;
    QQmlComponent probe(&engine);
    probe.setData("import QtQuick\nItem { Accessible.ignored: false }\n", QUrl(QStringLiteral("qrc:/a11y-probe.qml")));
    QScopedPointer<QObject> item(probe.create());
    if (!item) {
        qCWarning(lcA11y) << "no attached Accessible type:" << probe.errorString();
        return nullptr;
    }
    QQmlProperty prop(item.data(), QStringLiteral("Accessible.ignored"), qmlContext(item.data()));
    if (QObject *att = prop.object(); att && att != item.data())
        fn = qmlAttachedPropertiesFunction(item.data(), att->metaObject());
    if (!fn)
        qCWarning(lcA11y) << "no attached Accessible type";
    return fn;
}

bool isTextField(const QObject *o) { return o->inherits("QQuickTextInput") || o->inherits("QQuickTextEdit"); }

QString collapse(QString s)
{
    // Most labels are single words with single spaces: no expression needed for them.
    bool plain = true;
    for (qsizetype i = 0; i < s.size() && plain; ++i) {
        const QChar c = s.at(i);
        if (c.isSpace() && (c != QLatin1Char(' ') || i == 0 || i + 1 == s.size() || s.at(i + 1).isSpace()))
            plain = false;
    }
    if (plain)
        return s;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    s.replace(space, QStringLiteral(" "));
    return s.trimmed();
}

// Set on a text that names a field or a control, or draws a button's words: it is read
// through that control, not again as text of its own.
const char *kSpokenBy = "_solvaneA11ySpokenBy";
const char *kArtHeading = "_solvaneA11yArtHeading";
// On a relay named by its field's words: the field it is left out with while empty.
const char *kBlankWhenEmpty = "_solvaneA11yBlankWhenEmpty";

// The caption the art names a field after, among the field's siblings: its words, the
// required mark left out, are the field's name. It is read through the field, not again.
void markCaption(QQuickItem *field, const QString &name)
{
    QQuickItem *parent = field->parentItem();
    if (!parent || name.isEmpty())
        return;
    for (QQuickItem *c : parent->childItems()) {
        if (c == field || !c->inherits("QQuickText"))
            continue;
        // "Password * (6 to 20 characters)": the required mark is for the eye only.
        QString t = Accessibility::plainText(c->property("text").toString());
        t.remove(QLatin1Char('*'));
        if (collapse(t) == name)
            c->setProperty(kSpokenBy, true);
    }
}

bool isPasswordMode(QObject *field)
{
    // TextInput.Password and TextInput.PasswordEchoOnEdit
    const int mode = field->property("echoMode").toInt();
    return mode == 2 || mode == 3;
}

bool hasNotify(QObject *o, const char *property)
{
    const int i = o->metaObject()->indexOfProperty(property);
    return i >= 0 && o->metaObject()->property(i).hasNotifySignal();
}
}

// Keeps an item's accessible description in step with a property of another object
// (a label's text, a field's echo mode, a control's text).
class A11yFollower : public QObject {
    Q_OBJECT
public:
    enum Kind { LabelName, PasswordState, ControlText, CheckedState, RelayText, StaticText, Shown };
    A11yFollower(QQuickItem *item, QObject *source, const char *property, Kind kind)
        : QObject(item), m_item(item), m_source(source), m_property(property), m_kind(kind)
    {
        const QMetaObject *mo = source->metaObject();
        const QMetaProperty p = mo->property(mo->indexOfProperty(property));
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("update()"));
        connect(source, p.notifySignal(), this, slot);
        update();
    }
public slots:
    void update()
    {
        if (!m_item || !m_source)
            return;
        const QVariant v = m_source->property(m_property);
        switch (m_kind) {
        case LabelName: {
            // A label left empty (an icon button) leaves the instance name to speak.
            QString n = Accessibility::plainText(v.toString());
            if (n.isEmpty())
                n = Accessibility::wordsFromInstanceName(m_item->objectName());
            Accessibility::setAutoName(m_item, n);
            break;
        }
        case ControlText:
            Accessibility::setAutoName(m_item, Accessibility::plainText(v.toString()));
            break;
        case RelayText: {
            QString n = Accessibility::plainText(v.toString());
            if (n.isEmpty())
                n = Accessibility::wordsFromInstanceName(m_source->objectName());
            Accessibility::setAutoName(m_item, n);
            Accessibility::updateShown(m_item);
            break;
        }
        case CheckedState:
            Accessibility::setChecked(m_item, v.toBool());
            break;
        case StaticText:
        case Shown:
            Accessibility::updateShown(m_item);
            break;
        case PasswordState:
            if (QObject *att = Accessibility::attached(m_item)) {
                const bool password = isPasswordMode(m_source);
                if (password && !m_item->property(kPassword).toBool()) {
                    // From now on the attached object hides the name: keep it here.
                    m_item->setProperty(kName, att->property("name"));
                    m_item->setProperty(kPassword, true);
                }
                att->setProperty("passwordEdit", password);
            }
            break;
        }
    }

private:
    QPointer<QQuickItem> m_item;
    QPointer<QObject> m_source;
    const char *m_property;
    Kind m_kind;
};

// Qt Quick hides the whole name of a field marked as a password, and reads a plain
// field's text as its value. A password field here is read by its caption, as a
// password, its value one bullet per character: the name stays, the text never shows.
class PasswordFieldInterface : public QAccessibleObject {
public:
    explicit PasswordFieldInterface(QQuickItem *field) : QAccessibleObject(field) {}
    QQuickItem *field() const { return static_cast<QQuickItem *>(object()); }
    QWindow *window() const override { return field()->window(); }
    QAccessibleInterface *parent() const override
    {
        for (QQuickItem *p = field()->parentItem(); p; p = p->parentItem())
            if (QAccessibleInterface *i = QAccessible::queryAccessibleInterface(p))
                return i;
        return field()->window() ? QAccessible::queryAccessibleInterface(field()->window()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QRect rect() const override
    {
        QQuickItem *f = field();
        if (!f->window())
            return {};
        const QRectF scene = f->mapRectToScene(QRectF(0, 0, f->width(), f->height()));
        return QRect(f->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }
    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return field()->property(kName).toString();
        case QAccessible::Value: return QString(field()->property("text").toString().size(), QChar(0x2022));
        default: return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        QQuickItem *f = field();
        s.passwordEdit = isPasswordMode(f);
        s.editable = !f->property("readOnly").toBool();
        s.readOnly = !s.editable;
        s.focusable = true;
        s.focused = f->hasActiveFocus();
        s.invisible = !f->isVisible();
        s.disabled = !f->isEnabled();
        return s;
    }
};

QAccessibleInterface *passwordFieldFactory(const QString &, QObject *o)
{
    if (o && o->isQuickItemType() && o->property(kPassword).toBool())
        return new PasswordFieldInterface(static_cast<QQuickItem *>(o));
    return nullptr;
}

// A screen reader's press (or toggle) of a control delivers the click a tap delivers.
class A11yPress : public QObject {
    Q_OBJECT
public:
    explicit A11yPress(QQuickItem *target) : QObject(target), m_target(target) {}
public slots:
    void press()
    {
        if (auto *clip = qobject_cast<Clip *>(m_target.data()))
            clip->click();
        else if (auto *relay = qobject_cast<ClickRelay *>(m_target.data()))
            relay->click();
        else if (m_target && m_target->inherits("QQuickComboBox") && m_target->isEnabled())
            // A tap opens the list, or closes it when open.
            if (QObject *popup = m_target->property("popup").value<QObject *>())
                QMetaObject::invokeMethod(popup, popup->property("visible").toBool() ? "close" : "open");
    }

private:
    QPointer<QQuickItem> m_target;
};

namespace Accessibility {

QObject *attached(QQuickItem *item, bool create)
{
    QQmlAttachedPropertiesFunc fn = item ? attachedFunction(item) : nullptr;
    if (!fn)
        return nullptr;
    if (!item->property(kOwner).isValid()) {
        // An attached object that exists before the code first asks comes from the art.
        const bool art = qmlAttachedPropertiesObject(item, fn, false) && !item->inherits("QQuickControl");
        item->setProperty(kOwner, art ? "art" : "code");
    }
    return qmlAttachedPropertiesObject(item, fn, create);
}

static void keepPasswordName(QQuickItem *item, const QString &n)
{
    if (item->property(kPassword).toBool())
        item->setProperty(kName, n);
}

// The art's own description is left as it is: a write from here would undo its bindings.
static bool describedByArt(QQuickItem *item)
{
    attached(item, false);
    return item->property(kOwner).toString() == QLatin1String("art");
}

QAccessible::Role role(QQuickItem *item)
{
    QObject *att = attached(item, false);
    return att ? QAccessible::Role(att->property("role").toInt()) : QAccessible::NoRole;
}

static void markSpokenTexts(QQuickItem *item);
static bool isControlRole(QAccessible::Role r);

void setRole(QQuickItem *item, QAccessible::Role r)
{
    if (QObject *att = attached(item))
        if (!att->setProperty("role", QVariant::fromValue(r)))
            att->setProperty("role", int(r));
    // A control is read by its name; the words it draws are that name.
    if (isControlRole(r))
        markSpokenTexts(item);
}

void setDefaultRole(QQuickItem *item, QAccessible::Role r)
{
    // Ready-made controls know their own role.
    if (!item || item->inherits("QQuickControl") || describedByArt(item))
        return;
    if (role(item) == QAccessible::NoRole)
        setRole(item, r);
}

QString name(QQuickItem *item)
{
    QObject *att = attached(item, false);
    return att ? att->property("name").toString() : QString();
}

void setName(QQuickItem *item, const QString &n)
{
    QObject *att = attached(item);
    if (!att)
        return;
    item->setProperty(kAutoName, QVariant());
    keepPasswordName(item, n);
    att->setProperty("name", n);
}

void setAutoName(QQuickItem *item, const QString &n)
{
    if (!item || n.isEmpty() || describedByArt(item))
        return;
    QObject *att = attached(item);
    if (!att)
        return;
    const bool password = item->property(kPassword).toBool();
    // A password field's attached object hides its name; it is kept on the field.
    const QString now = password ? item->property(kName).toString() : att->property("name").toString();
    const QVariant lastAuto = item->property(kAutoName);
    if (!now.isEmpty() && (!lastAuto.isValid() || lastAuto.toString() != now))
        return;  // named by the art or by the code
    item->setProperty(kAutoName, n);
    keepPasswordName(item, n);
    att->setProperty("name", n);
}

void setChecked(QQuickItem *item, bool checked)
{
    if (QObject *att = attached(item)) {
        att->setProperty("checkable", true);
        att->setProperty("checked", checked);
    }
}

void setIgnored(QQuickItem *item, bool ignored)
{
    if (QObject *att = attached(item))
        att->setProperty("ignored", ignored);
}

bool isIgnored(QQuickItem *item)
{
    QObject *att = attached(item, false);
    return att && att->property("ignored").toBool();
}

static bool follows(QQuickItem *item, const char *what)
{
    QStringList list = item->property(kFollows).toStringList();
    if (list.contains(QLatin1String(what)))
        return true;
    list << QLatin1String(what);
    item->setProperty(kFollows, list);
    return false;
}

static bool isControlRole(QAccessible::Role r)
{
    switch (r) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

static void describeTexts(QQuickItem *item, QQuickItem *control);

// Items made after their instance (a Loader's page, a Repeater's rows) are described
// once the event that made them is over, when they are complete.
class A11ySweeper : public QObject {
    Q_OBJECT
public:
    static A11ySweeper *instance()
    {
        static QPointer<A11ySweeper> one;
        if (!one)
            one = new A11ySweeper(QCoreApplication::instance());
        return one;
    }
    void add(QQuickItem *item)
    {
        if (!m_pending.contains(item))
            m_pending << item;
        if (!m_queued) {
            m_queued = true;
            QMetaObject::invokeMethod(this, "run", Qt::QueuedConnection);
        }
    }
public slots:
    void run()
    {
        m_queued = false;
        const QList<QPointer<QQuickItem>> items = std::exchange(m_pending, {});
        for (const QPointer<QQuickItem> &item : items) {
            if (!item)
                continue;
            QQuickItem *control = nullptr;
            for (QQuickItem *p = item->parentItem(); p && !control; p = p->parentItem())
                if (speaksForItsTextsAt(p))
                    control = p;
            describeTree(item);
            describeTexts(item, control);
        }
    }

private:
    using QObject::QObject;
    static bool speaksForItsTextsAt(QQuickItem *item);
    QList<QPointer<QQuickItem>> m_pending;
    bool m_queued = false;
};

static void watchChildren(QQuickItem *item)
{
    if (follows(item, "children"))
        return;
    QObject::connect(item, &QQuickItem::childrenChanged, A11ySweeper::instance(),
                     [item] { A11ySweeper::instance()->add(item); });
}

static bool isDescribedText(QQuickItem *item)
{
    return item->inherits("QQuickText") && item->property(kFollows).toStringList().contains(QLatin1String("text"));
}

// A text drawn by a control is left to the control while the control's name says its
// words (its label); other words it draws (a step's state) are read after it.
static void speakBy(QQuickItem *text, QQuickItem *control)
{
    if (text->property(kSpokenBy).isValid())
        return;
    text->setProperty(kSpokenBy, QVariant::fromValue<QObject *>(control));
    if (QObject *att = attached(control); att && !follows(text, "speaker"))
        new A11yFollower(text, att, "name", A11yFollower::Shown);
    if (isDescribedText(text))
        updateShown(text);
}

static void markSpokenTexts(QQuickItem *item, QQuickItem *control)
{
    for (QQuickItem *c : item->childItems()) {
        if (c->inherits("QQuickText"))
            speakBy(c, control);
        markSpokenTexts(c, control);
    }
}

static void markSpokenTexts(QQuickItem *control) { markSpokenTexts(control, control); }

static void connectPress(QQuickItem *item, QQuickItem *target, bool checkable = false)
{
    QObject *att = attached(item);
    if (!att)
        return;
    auto hook = [&](const char *key, const char *signal) {
        if (follows(item, key))
            return;
        const int i = att->metaObject()->indexOfSignal(signal);
        if (i < 0)
            return;
        auto *press = new A11yPress(target);
        QObject::connect(att, att->metaObject()->method(i), press,
                         press->metaObject()->method(press->metaObject()->indexOfSlot("press()")));
    };
    hook("press", "pressAction()");
    // A check box or radio button is toggled as it is tapped.
    if (checkable)
        hook("toggle", "toggleAction()");
}

// Left out of what a screen reader reads while hidden, back when shown again.
static void followShown(QQuickItem *item)
{
    if (!follows(item, "shown"))
        new A11yFollower(item, item, "visible", A11yFollower::Shown);
}

void describeButton(QQuickItem *button)
{
    if (!button)
        return;
    setDefaultRole(button, QAccessible::Button);
    if (!qobject_cast<Clip *>(button) || !static_cast<Clip *>(button)->mouseChildren())
        markSpokenTexts(button);
    connectPress(button, button);
    if (!describedByArt(button))
        followShown(button);
    if (follows(button, "label"))
        return;
    QQuickItem *label = SymbolFactory::child(button, QStringLiteral("btnLbl"));
    if (label && hasNotify(label, "text"))
        new A11yFollower(button, label, "text", A11yFollower::LabelName);
    else
        setAutoName(button, wordsFromInstanceName(button->objectName()));
}

void describeRelay(QQuickItem *relay, QQuickItem *field, const QString &label)
{
    if (!relay || !field)
        return;
    setDefaultRole(relay, QAccessible::Button);
    connectPress(relay, relay);
    if (label.isEmpty())
        relay->setProperty(kBlankWhenEmpty, QVariant::fromValue(field));
    followShown(relay);
    speakBy(field, relay);
    if (!label.isEmpty()) {
        setAutoName(relay, plainText(label));
        return;
    }
    // A text field used as a tap target reads as it shows, its instance name while empty.
    if (hasNotify(field, "text") && !follows(relay, "label"))
        new A11yFollower(relay, field, "text", A11yFollower::RelayText);
}

static void describeField(QQuickItem *field)
{
    if (field->inherits("QQuickTextEdit") && field->property("readOnly").toBool())
        return;  // a text view, not an input
    if (isPasswordMode(field)) {
        field->setProperty(kPassword, true);
        // The art's name is kept on the field: the attached object hides a password's name.
        if (!field->property(kName).isValid())
            if (QObject *att = attached(field, false))
                field->setProperty(kName, att->property("name"));
        // The art's Accessible.name made the attached object, and with it an interface,
        // before the field was known as a password: that one goes, the next is ours.
        QAccessibleInterface *now = QAccessible::queryAccessibleInterface(field);
        if (now && !dynamic_cast<PasswordFieldInterface *>(now))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(now));
    }
    setDefaultRole(field, QAccessible::EditableText);
    // The art names every field where it draws it (Accessible.name); the code names those
    // it makes or labels itself. Nothing here guesses a name from the layout.
    markCaption(field, name(field));
    if (hasNotify(field, "echoMode") && !follows(field, "echo"))
        new A11yFollower(field, field, "echoMode", A11yFollower::PasswordState);
}

static void describeControl(QQuickItem *control)
{
    if (control->inherits("QQuickAbstractButton")) {
        if (hasNotify(control, "text") && !follows(control, "text"))
            new A11yFollower(control, control, "text", A11yFollower::ControlText);
        // Check boxes and radio buttons tell their state.
        if (control->property("checkable").toBool() && hasNotify(control, "checked") && !follows(control, "checked"))
            new A11yFollower(control, control, "checked", A11yFollower::CheckedState);
        return;
    }
    if (control->inherits("QQuickComboBox")) {
        // Named by the art after its caption; the choice it shows reads as its value.
        markCaption(control, name(control));
        connectPress(control, control);
    }
}

void describeChoice(QQuickItem *row, QQuickItem *control, QQuickItem *label)
{
    if (!row)
        return;
    const bool radio = control && control->inherits("QQuickRadioButton");
    setRole(row, radio ? QAccessible::RadioButton : QAccessible::CheckBox);
    setChecked(row, control && control->property("checked").toBool());
    if (control) {
        // The row is the one control a screen reader meets.
        setIgnored(control, true);
        if (hasNotify(control, "checked") && !follows(row, "checked"))
            new A11yFollower(row, control, "checked", A11yFollower::CheckedState);
    }
    if (label && hasNotify(label, "text") && !follows(row, "caption"))
        new A11yFollower(row, label, "text", A11yFollower::ControlText);
    markSpokenTexts(row);
    connectPress(row, row, true);
}

static bool isHeadingFont(const QFont &f)
{
    // Titles are drawn large and bold; body text, captions and labels are not.
    const qreal px = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * 4.0 / 3.0;
    return px >= 18 && f.weight() >= QFont::DemiBold;
}

static void describeText(QQuickItem *text)
{
    if (text->property(kFollows).toStringList().contains(QLatin1String("text")))
        return;
    if (describedByArt(text)) {
        // The art may mark a text as a heading; its own name and role then stay.
        const QAccessible::Role r = role(text);
        if (r != QAccessible::NoRole && r != QAccessible::StaticText)
            return;
    }
    QObject *att = attached(text);
    if (!att)
        return;
    // Marked by the art as a heading: it stays one whatever it says.
    if (role(text) == QAccessible::Heading)
        text->setProperty(kArtHeading, true);
    else
        setRole(text, QAccessible::StaticText);
    follows(text, "text");
    new A11yFollower(text, text, "text", A11yFollower::StaticText);
    new A11yFollower(text, text, "visible", A11yFollower::StaticText);
}

// Every text shown below root, in the order the art draws it (the reading order of the
// screens: top to bottom, left to right), except the words of controls.
static bool speaksForItsTexts(QQuickItem *item)
{
    if (auto *clip = qobject_cast<Clip *>(item); clip && clip->buttonMode() && !clip->mouseChildren())
        return true;
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox"))
        return true;
    return isControlRole(role(item));
}

static void describeTexts(QQuickItem *item, QQuickItem *control)
{
    if (speaksForItsTexts(item))
        control = item;
    watchChildren(item);
    if (item->inherits("QQuickText")) {
        // A text the art leaves out (a field's placeholder or mask laid over it) stays out.
        if (describedByArt(item) && isIgnored(item))
            item->setProperty(kSpokenBy, true);
        else if (control)
            speakBy(item, control);
        describeText(item);
    }
    for (QQuickItem *c : item->childItems())
        describeTexts(c, control);
}

bool A11ySweeper::speaksForItsTextsAt(QQuickItem *item) { return speaksForItsTexts(item); }

static bool isSpokenByAnother(QQuickItem *text, const QString &words)
{
    const QVariant by = text->property(kSpokenBy);
    if (!by.isValid())
        return false;
    if (by.metaType() != QMetaType::fromType<QObject *>())
        return by.toBool();  // a caption or an overlay: always through its field
    auto *control = qobject_cast<QQuickItem *>(by.value<QObject *>());
    if (!control)
        return false;
    // A combo box reads the choice it shows as its value.
    if (control->inherits("QQuickComboBox"))
        return true;
    const QString name = plainText(Accessibility::name(control));
    return name.contains(words, Qt::CaseInsensitive);
}

void updateShown(QQuickItem *item)
{
    QObject *att = attached(item, false);
    if (!att)
        return;
    bool ignored = !item->isVisible();
    if (item->inherits("QQuickText") && item->property(kFollows).toStringList().contains(QLatin1String("text"))) {
        const QString n = plainText(item->property("text").toString());
        // A monogram or an icon drawn as a letter says nothing.
        int letters = 0;
        bool words = false;
        for (const QChar c : n) {
            words = words || c.isNumber();
            letters += c.isLetter();
        }
        words = words || letters > 1;
        // Large bold words are a title; a step number drawn large is none.
        if (!item->property(kArtHeading).toBool()) {
            const bool heading = letters > 1 && isHeadingFont(item->property("font").value<QFont>());
            const QAccessible::Role r = heading ? QAccessible::Heading : QAccessible::StaticText;
            if (role(item) != r)
                setRole(item, r);
        }
        ignored = ignored || !words || isSpokenByAnother(item, n);
        if (att->property("name").toString() != n)
            att->setProperty("name", n);
    }
    // A text field used as a tap target draws nothing to tap while it is empty.
    if (QObject *field = item->property(kBlankWhenEmpty).value<QObject *>())
        ignored = ignored || plainText(field->property("text").toString()).isEmpty();
    if (att->property("ignored").toBool() != ignored)
        att->setProperty("ignored", ignored);
}

void describeTree(QQuickItem *root)
{
    if (!root)
        return;
    if (isTextField(root))
        describeField(root);
    else if (root->inherits("QQuickControl"))
        describeControl(root);
    else if (auto *clip = qobject_cast<Clip *>(root); clip && clip->buttonMode())
        describeButton(clip);
    for (QQuickItem *c : root->childItems())
        describeTree(c);
}

// Without a screen reader no one reads the texts: they are described when the platform's
// bridge comes on, the screen already shown at once, the ones made later as they come.
static bool s_readerOn = false;

class A11yActivation : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        s_readerOn = active;
        if (!active || !qGuiApp)
            return;
        for (QWindow *w : QGuiApplication::topLevelWindows())
            if (auto *qw = qobject_cast<QQuickWindow *>(w)) {
                describeTree(qw->contentItem());
                describeTexts(qw->contentItem(), nullptr);
            }
    }
};

// Listening before the first window exists: the bridge may come on at any time. The password
// fields' interface is in place before any field is made.
static void installActivationObserver()
{
    // Never freed: the observer list outlives every static of this file.
    QAccessible::installActivationObserver(new A11yActivation);
    QAccessible::installFactory(passwordFieldFactory);
}
Q_CONSTRUCTOR_FUNCTION(installActivationObserver)

void describeScreenTexts(QQuickItem *root)
{
    if (root && (s_readerOn || QAccessible::isActive()))
        describeTexts(root, nullptr);
}

QString plainText(const QString &s)
{
    if (!s.contains(QLatin1Char('<')) && !s.contains(QLatin1Char('&')))
        return collapse(s);
    // Labels hold a small subset of HTML; a whole document parse would cost more than
    // every other step of naming a control together. A style sheet's rules are not words.
    static const QRegularExpression tag(QStringLiteral("<style[^>]*>.*?</style\\s*>|<br\\s*/?>|</(?:p|h\\d|li|td|tr|div)\\s*>|<[^>]*>"),
                                        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString out;
    out.reserve(s.size());
    qsizetype from = 0;
    for (auto it = tag.globalMatch(s); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(s).mid(from, m.capturedStart() - from);
        const QStringView t = m.capturedView();
        // Line and block ends part words; a style block and inline tags do not.
        static const QRegularExpression parting(QStringLiteral("^(?:<br\\s*/?>|</(?:p|h\\d|li|td|tr|div)\\s*>)$"),
                                                QRegularExpression::CaseInsensitiveOption);
        if (parting.match(t).hasMatch())
            out += QLatin1Char(' ');
        from = m.capturedEnd();
    }
    out += QStringView(s).mid(from);
    if (out.contains(QLatin1Char('&'))) {
        static const QRegularExpression entity(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
        static const QHash<QString, QChar> named{{QStringLiteral("amp"), u'&'},  {QStringLiteral("lt"), u'<'},
                                                 {QStringLiteral("gt"), u'>'},   {QStringLiteral("quot"), u'"'},
                                                 {QStringLiteral("apos"), u'\''}, {QStringLiteral("nbsp"), u' '}};
        QString decoded;
        qsizetype at = 0;
        for (auto it = entity.globalMatch(out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString e = m.captured(1);
            QChar c;
            bool ok = true;
            if (e.startsWith(QLatin1String("#x")))
                c = QChar(e.mid(2).toUShort(&ok, 16));
            else if (e.startsWith(QLatin1Char('#')))
                c = QChar(e.mid(1).toUShort(&ok, 10));
            else if (named.contains(e))
                c = named.value(e);
            else
                ok = false;
            if (!ok)
                continue;  // left as written
            decoded += QStringView(out).mid(at, m.capturedStart() - at);
            decoded += c;
            at = m.capturedEnd();
        }
        decoded += QStringView(out).mid(at);
        out = decoded;
    }
    return collapse(out);
}

QString wordsFromInstanceName(const QString &objectName)
{
    // A type mark before, a clip mark after: btnSendEmailMc, chkCondition, pause_mc.
    static const QRegularExpression shape(
        QStringLiteral("^(?:btn|chk|cmb|txt|lbl|rdo|rb)?_?([A-Za-z]+?)(?:_?[Mm][Cc]|Btn|Button)?$"));
    const QRegularExpressionMatch m = shape.match(objectName);
    if (!m.hasMatch())
        return {};
    QString core = m.captured(1);
    // Split camel case, keeping runs of capitals together: "CMELink" -> "CME Link".
    static const QRegularExpression lowerUpper(QStringLiteral("([a-z])([A-Z])"));
    static const QRegularExpression capitalsWord(QStringLiteral("([A-Z]+)([A-Z][a-z])"));
    core.replace(lowerUpper, QStringLiteral("\\1 \\2"));
    core.replace(capitalsWord, QStringLiteral("\\1 \\2"));
    if (core.isEmpty())
        return {};
    core[0] = core[0].toUpper();
    return core;
}
}

#include "Accessibility.moc"
