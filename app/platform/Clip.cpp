#include "Clip.h"
#include "Accessibility.h"
#include "TimeSource.h"
#include <QCursor>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QQmlListReference>
#include <QQuickItem>

Q_LOGGING_CATEGORY(lcClip, "solvane.clip")

Clip::Clip(QQuickItem *parent) : QQuickItem(parent) {}

Clip::~Clip()
{
    if (m_tick)
        disconnect(m_tick);
}

void Clip::setCurrentFrame(int f)
{
    enterFrame(f, QString());
}

void Clip::setTotalFrames(int n)
{
    n = std::max(1, n);
    if (n == m_total)
        return;
    m_total = n;
    emit totalFramesChanged();
}

void Clip::setFrameLabels(const QVariantMap &m)
{
    m_labels = m;
    emit frameLabelsChanged();
}

QString Clip::labelInEffect(int frame) const
{
    // The label of the frame or of the nearest labelled frame before it.
    QString best;
    int bestFrame = 0;
    for (auto it = m_labels.cbegin(); it != m_labels.cend(); ++it) {
        const int f = it.value().toInt();
        if (f <= frame && f >= bestFrame) {
            bestFrame = f;
            best = it.key();
        }
    }
    return best;
}

QString Clip::currentLabel() const
{
    const QString l = labelInEffect(m_frame);
    return l.isEmpty() ? state() : l;
}

bool Clip::hasState(const QString &name) const
{
    QQmlListReference states(const_cast<Clip *>(this), "states");
    for (qsizetype i = 0; i < states.count(); ++i)
        if (QObject *s = states.at(i); s && s->property("name").toString() == name)
            return true;
    return false;
}

bool Clip::hasLabel(const QString &label) const
{
    return !label.isEmpty() && (m_labels.contains(label) || hasState(label));
}

void Clip::setLoops(bool l)
{
    if (l == m_loops)
        return;
    m_loops = l;
    emit loopsChanged();
}

void Clip::setButtonMode(bool b)
{
    if (b == m_buttonMode)
        return;
    m_buttonMode = b;
    updateInput();
    // A clip made a button in code is a button to a screen reader as well.
    if (b && isComponentComplete())
        Accessibility::describeButton(this);
    emit buttonModeChanged();
}

void Clip::setMouseChildren(bool b)
{
    if (b == m_mouseChildren)
        return;
    m_mouseChildren = b;
    updateInput();
    emit mouseChildrenChanged();
}

void Clip::updateInput()
{
    setAcceptedMouseButtons(m_buttonMode ? Qt::LeftButton : Qt::NoButton);
    setAcceptTouchEvents(false);
#if QT_CONFIG(cursor)
    if (m_buttonMode)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
#endif
    setFiltersChildMouseEvents(!m_mouseChildren);
}

int Clip::resolve(const QVariant &v, QString *label) const
{
    if (v.typeId() == QMetaType::QString) {
        const QString name = v.toString();
        bool isNumber = false;
        const int n = name.toInt(&isNumber);
        if (isNumber)
            return n;
        *label = name;
        return m_labels.contains(name) ? m_labels.value(name).toInt() : m_frame;
    }
    return v.toInt();
}

void Clip::componentComplete()
{
    QQuickItem::componentComplete();
    if (m_buttonMode)
        Accessibility::describeButton(this);
    // The art may set currentFrame before totalFrames; settle the frame now.
    const int f = std::clamp(m_frame, 1, m_total);
    if (f != m_frame || !labelInEffect(f).isEmpty())
        enterFrame(f, QString());
}

void Clip::enterFrame(int f, const QString &label)
{
    // Past either end of the timeline means its first or last frame.
    if (isComponentComplete())
        f = std::clamp(f, 1, m_total);
    const bool changed = f != m_frame;
    m_frame = f;
    if (!isComponentComplete()) {
        if (changed)
            emit currentFrameChanged();
        return;
    }
    // The art draws a label as a state: the one asked for, else the label in effect.
    const QString st = label.isEmpty() ? labelInEffect(f) : label;
    if (!st.isEmpty() && state() != st) {
        if (hasState(st))
            setState(st);
        else if (!label.isEmpty() && !m_labels.contains(label))
            qCWarning(lcClip) << objectName() << "has no frame labelled" << label;
    }
    if (changed || !label.isEmpty())
        emit currentFrameChanged();
    emit frameEntered(m_frame);
}

void Clip::gotoAndStop(const QVariant &frameOrLabel)
{
    stop();
    QString label;
    const int f = resolve(frameOrLabel, &label);
    enterFrame(f, label);
}

void Clip::gotoAndPlay(const QVariant &frameOrLabel)
{
    QString label;
    const int f = resolve(frameOrLabel, &label);
    enterFrame(f, label);
    play();
}

void Clip::play()
{
    if (m_playing)
        return;
    m_playing = true;
    m_tick = TimeSource::instance()->onFrame(this, [this] { tick(); });
    emit playingChanged();
}

void Clip::stop()
{
    if (!m_playing)
        return;
    m_playing = false;
    disconnect(m_tick);
    emit playingChanged();
}

void Clip::nextFrame()
{
    stop();
    if (m_frame < m_total)
        enterFrame(m_frame + 1, QString());
}

void Clip::prevFrame()
{
    stop();
    if (m_frame > 1)
        enterFrame(m_frame - 1, QString());
}

void Clip::tick()
{
    if (m_frame >= m_total) {
        if (!m_loops) {
            stop();
            return;
        }
        enterFrame(1, QString());
        return;
    }
    enterFrame(m_frame + 1, QString());
}

void Clip::click()
{
    if (isEnabled() && isVisible())
        emit clicked();
}

void Clip::mousePressEvent(QMouseEvent *e)
{
    if (!m_buttonMode) {
        e->ignore();
        return;
    }
    m_pressed = true;
    emit pressedChanged();
    emit pressedAt(e->position());
    e->accept();
}

void Clip::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_pressed) {
        e->ignore();
        return;
    }
    m_pressed = false;
    emit pressedChanged();
    emit releasedAt(e->position());
    if (contains(e->position()))
        click();
    e->accept();
}

void Clip::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_pressed) {
        e->ignore();
        return;
    }
    emit draggedAt(e->position());
    e->accept();
}

void Clip::mouseUngrabEvent()
{
    if (m_pressed) {
        m_pressed = false;
        emit pressedChanged();
    }
}

bool Clip::childMouseEventFilter(QQuickItem *, QEvent *e)
{
    // With mouseChildren off the clip itself takes every press meant for its children;
    // a clip that is no button just keeps them from its children.
    if (m_mouseChildren)
        return false;
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        if (!m_buttonMode)
            return true;
        auto *me = static_cast<QMouseEvent *>(e);
        QMouseEvent local(me->type(), mapFromScene(me->scenePosition()), me->scenePosition(),
                          me->globalPosition(), me->button(), me->buttons(), me->modifiers());
        if (e->type() == QEvent::MouseButtonRelease)
            mouseReleaseEvent(&local);
        else
            mousePressEvent(&local);
        if (e->type() == QEvent::MouseButtonPress && window())
            grabMouse();
        return true;
    }
    default:
        return false;
    }
}

ClickRelay::ClickRelay(QQuickItem *item) : QQuickItem(item)
{
    setParent(item);
    setObjectName(QStringLiteral("clickRelay"));
    setAcceptedMouseButtons(Qt::LeftButton);
    setZ(1e6);  // above anything the item holds
    connect(item, &QQuickItem::widthChanged, this, &ClickRelay::fit);
    connect(item, &QQuickItem::heightChanged, this, &ClickRelay::fit);
    fit();
}

ClickRelay *ClickRelay::of(QQuickItem *item)
{
    if (!item)
        return nullptr;
    for (QQuickItem *c : item->childItems())
        if (auto *r = qobject_cast<ClickRelay *>(c))
            return r;
    return new ClickRelay(item);
}

void ClickRelay::fit()
{
    if (QQuickItem *p = parentItem())
        setSize(p->size());
}

void ClickRelay::click()
{
    if (parentItem() && parentItem()->isEnabled() && parentItem()->isVisible())
        emit clicked();
}

void ClickRelay::mousePressEvent(QMouseEvent *e)
{
    m_pressed = true;
    e->accept();
}

void ClickRelay::mouseReleaseEvent(QMouseEvent *e)
{
    const bool was = m_pressed;
    m_pressed = false;
    if (was && contains(e->position()))
        click();
    e->accept();
}

void ClickRelay::mouseUngrabEvent() { m_pressed = false; }
