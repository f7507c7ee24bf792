#include "AccountForm.h"
#include "net/Endpoints.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QGuiApplication>
#include <algorithm>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QRegularExpressionValidator>
#include <QTouchEvent>

OptionCombo::OptionCombo(QQuickItem *box, QObject *parent) : QObject(parent), m_box(box)
{
    if (m_box)
        connect(m_box, SIGNAL(activated(int)), this, SIGNAL(changed()));
}

QString OptionCombo::name() const { return m_box ? m_box->objectName() : QString(); }

QString OptionCombo::listName() const
{
    const QString n = name();
    return n.startsWith(QLatin1String("cmb")) ? n.mid(3) : n;
}

void OptionCombo::setItems(const QList<ComboItem> &items)
{
    m_items = items;
    if (!m_box)
        return;
    QStringList labels;
    for (const ComboItem &i : items)
        labels << i.label;
    m_box->setProperty("model", labels);
    m_box->setProperty("currentIndex", items.isEmpty() ? -1 : 0);
}

int OptionCombo::selectedIndex() const { return m_box ? m_box->property("currentIndex").toInt() : -1; }

ComboItem OptionCombo::selected() const
{
    const int i = selectedIndex();
    return (i >= 0 && i < m_items.size()) ? m_items.at(i) : ComboItem{};
}

bool OptionCombo::nothingChosen() const
{
    const int i = selectedIndex();
    return i < 0 || i >= m_items.size() || m_items.at(i).label == ProfileOptions::selectLabel();
}

void OptionCombo::select(int index)
{
    if (m_box && index >= 0 && index < m_items.size())
        m_box->setProperty("currentIndex", index);
}

void OptionCombo::selectByValueText(const QVariant &id)
{
    const QString wanted = Api::idText(id);
    if (!id.isNull() && id.isValid()) {
        for (int i = 0; i < m_items.size(); ++i)
            if (Api::idText(m_items.at(i).value) == wanted) {
                select(i);
                return;
            }
    }
    select(0);
}

void OptionCombo::setUpTextFormat()
{
    if (!m_box)
        return;
    m_box->setProperty("textFont", QStringLiteral("GothamBook"));
    m_box->setProperty("textColor", QColor(0x1F, 0x1F, 0x1F));
    m_box->setProperty("textSize", 16);
    m_box->setProperty("textIndent", 2);
    m_box->setProperty("rowHeight", 30);
}

void OptionCombo::applyComponentStyle()
{
    if (!m_box)
        return;
    m_box->setProperty("scrollBarWidth", 30);
    m_box->setProperty("scrollArrowHeight", 30);
}

PasswordOverlay::PasswordOverlay(QQuickItem *input, QQuickItem *overlay, QObject *parent)
    : QObject(parent), m_input(input), m_overlay(overlay)
{
    if (m_input)
        connect(m_input, &QQuickItem::activeFocusChanged, this, &PasswordOverlay::onFocus);
}

void PasswordOverlay::onFocus()
{
    if (!m_input || !m_overlay)
        return;
    if (m_input->hasActiveFocus()) {
        m_overlay->setVisible(false);
    } else {
        Ui::setText(m_overlay, AccountForm::stars(Ui::text(m_input)));
        m_overlay->setVisible(true);
    }
    emit focusChanged();
}

void PasswordOverlay::clear()
{
    Ui::setText(m_input, QString());
    Ui::setText(m_overlay, QString());
}

void FocusChain::setOrder(const QList<QQuickItem *> &items)
{
    for (const auto &i : std::as_const(m_items))
        if (i)
            i->removeEventFilter(this);
    m_items.clear();
    for (QQuickItem *i : items) {
        if (!i)
            continue;
        m_items << i;
        i->installEventFilter(this);
    }
}

bool FocusChain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool back = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (key->key() != Qt::Key_Tab && !back)
        return false;
    int at = -1;
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i) == watched)
            at = i;
    if (at < 0)
        return false;
    const int n = int(m_items.size());
    for (int step = 1; step < n; ++step) {
        QQuickItem *next = m_items.at(((back ? at - step : at + step) % n + n) % n);
        if (next && next->isVisible() && next->isEnabled()) {
            next->forceActiveFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            return true;
        }
    }
    return true;
}

StagePressWatcher::StagePressWatcher(QQuickWindow *window, Handler handler, QObject *parent)
    : QObject(parent), m_window(window), m_handler(std::move(handler))
{
    if (m_window)
        m_window->installEventFilter(this);
}

StagePressWatcher::~StagePressWatcher()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

bool StagePressWatcher::eventFilter(QObject *, QEvent *event)
{
    if (!m_handler)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        m_handler(static_cast<QMouseEvent *>(event)->scenePosition());
    } else if (event->type() == QEvent::TouchBegin) {
        const auto *t = static_cast<QTouchEvent *>(event);
        if (!t->points().isEmpty())
            m_handler(t->points().first().scenePosition());
    }
    return false;
}

namespace AccountForm {
void showOtherSet(QQuickItem *form, const QString &listName, bool show, const QStringList &prefixes)
{
    for (const QString &p : prefixes)
        if (QQuickItem *c = SymbolFactory::child(form, p + listName + QStringLiteral("Other")))
            c->setVisible(show);
}

void limitToDigits(QQuickItem *input)
{
    if (!input)
        return;
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    auto *v = new QRegularExpressionValidator(digits, input);
    input->setProperty("validator", QVariant::fromValue<QValidator *>(v));
    input->setProperty("inputMethodHints", int(Qt::ImhDigitsOnly));
}

void dropTextFocus()
{
    if (!Mavrin_Activity_MobileApp::exists())
        return;
    Mavrin_Activity_MobileApp *app = Mavrin_Activity_MobileApp::getInstance();
    // Only a text input gives the focus up; an open combo box keeps its list.
    QQuickWindow *w = app->window();
    QQuickItem *focused = w ? w->activeFocusItem() : nullptr;
    if (!focused || !(focused->inherits("QQuickTextInput") || focused->inherits("QQuickTextEdit")))
        return;
    app->forceActiveFocus(Qt::OtherFocusReason);
    if (QInputMethod *im = QGuiApplication::inputMethod())
        im->hide();
}

// The uppermost item under the point that draws something or takes presses; empty
// holders (the screen layer, containers) let the point through to what lies beneath.
static QQuickItem *hitAt(QQuickItem *item, const QPointF &scenePos)
{
    if (!item->isVisible() || !item->isEnabled() || item->opacity() <= 0)
        return nullptr;
    const QPointF p = item->mapFromScene(scenePos);
    if (item->clip() && !item->contains(p))
        return nullptr;
    // Children in the order they are painted: by z, then as placed.
    QList<QQuickItem *> kids = item->childItems();
    std::stable_sort(kids.begin(), kids.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() < b->z(); });
    for (auto it = kids.crbegin(); it != kids.crend(); ++it)
        if (QQuickItem *hit = hitAt(*it, scenePos))
            return hit;
    const bool solid = (item->flags() & QQuickItem::ItemHasContents) || item->acceptedMouseButtons() != Qt::NoButton;
    return solid && item->contains(p) ? item : nullptr;
}

QQuickItem *topmostAt(QQuickWindow *window, const QPointF &scenePos)
{
    return window ? hitAt(window->contentItem(), scenePos) : nullptr;
}

bool within(const QQuickItem *item, const QList<QQuickItem *> &candidates)
{
    if (!item)
        return false;
    for (const QQuickItem *c : candidates)
        if (c && (c == item || c->isAncestorOf(item)))
            return true;
    return false;
}

QString stars(const QString &text) { return QString(text.size(), QLatin1Char('*')); }

void dropTextFocusUnlessOn(const QQuickItem *pressed, QQuickItem *form, const QStringList &textInputs)
{
    QList<QQuickItem *> inputs;
    const auto control = [form](const QString &n) { return form ? SymbolFactory::child(form, n) : nullptr; };
    for (const QString &n : textInputs)
        inputs << control(n);
    inputs << control(QStringLiteral("txtPasswordDummy")) << control(QStringLiteral("txtConfirmPasswordDummy"));
    if (!within(pressed, inputs))
        dropTextFocus();
}

void showWelcomePopup()
{
    auto *app = Mavrin_Activity_MobileApp::getInstance();
    if (QQuickItem *popup = app->child(QStringLiteral("popupMc"))) {
        popup->setVisible(true);
        if (auto *content = SymbolFactory::childAs<Clip>(popup, QStringLiteral("scrollingContentMC")))
            content->gotoAndStop(QStringLiteral("dashboard"));
        app->scrollbarPopup();
    }
}

QString passwordProblem(const QString &password, const QString &confirmation)
{
    if (password != confirmation)
        return QStringLiteral("Password and confirm password does not match.");
    if (password.size() < 6 || password.size() > 20)
        return QStringLiteral("Password must be between 6 and 20 characters.");
    return {};
}
}
