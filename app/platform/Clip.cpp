#include "Clip.h"
#include "TimeSource.h"
#include <QCursor>
#include <QMouseEvent>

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

QString Clip::currentLabel() const
{
    // The label of the current frame or of the nearest labelled frame before it.
    QString best;
    int bestFrame = 0;
    for (auto it = m_labels.cbegin(); it != m_labels.cend(); ++it) {
        const int f = it.value().toInt();
        if (f <= m_frame && f >= bestFrame) {
            bestFrame = f;
            best = it.key();
        }
    }
    return best.isEmpty() ? state() : best;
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

void Clip::enterFrame(int f, const QString &label)
{
    f = std::clamp(f, 1, std::max(m_total, f));
    const bool changed = f != m_frame;
    m_frame = f;
    // A label that is a state of the art wins; otherwise the frame's own label.
    QString st = label;
    if (st.isEmpty()) {
        for (auto it = m_labels.cbegin(); it != m_labels.cend(); ++it)
            if (it.value().toInt() == f)
                st = it.key();
    }
    if (!st.isEmpty() && state() != st)
        setState(st);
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
    // With mouseChildren off the clip itself takes every press meant for its children.
    if (m_mouseChildren || !m_buttonMode)
        return false;
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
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
