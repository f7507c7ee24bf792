#pragma once
// The app's clip: a Qt Quick item with numbered frames and frame labels.
// A labelled frame is a QML state; gotoAndStop("label") moves both. Clips with a
// timeline (walk-outs, animations) advance one frame per tick of the time source.
// Taps: a clip with buttonMode shows the pointing hand and reports clicked();
// with mouseChildren off its children never see a press, so the clip is the target.
#include <QQuickItem>
#include <QVariantMap>

class Clip : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(int currentFrame READ currentFrame WRITE setCurrentFrame NOTIFY currentFrameChanged)
    Q_PROPERTY(int totalFrames READ totalFrames WRITE setTotalFrames NOTIFY totalFramesChanged)
    Q_PROPERTY(QVariantMap frameLabels READ frameLabels WRITE setFrameLabels NOTIFY frameLabelsChanged)
    Q_PROPERTY(QString currentLabel READ currentLabel NOTIFY currentFrameChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool loops READ loops WRITE setLoops NOTIFY loopsChanged)
    Q_PROPERTY(bool buttonMode READ buttonMode WRITE setButtonMode NOTIFY buttonModeChanged)
    Q_PROPERTY(bool mouseChildren READ mouseChildren WRITE setMouseChildren NOTIFY mouseChildrenChanged)
    Q_PROPERTY(bool pressed READ isPressed NOTIFY pressedChanged)
public:
    explicit Clip(QQuickItem *parent = nullptr);
    ~Clip() override;

    int currentFrame() const { return m_frame; }
    void setCurrentFrame(int f);
    int totalFrames() const { return m_total; }
    void setTotalFrames(int n);
    QVariantMap frameLabels() const { return m_labels; }
    void setFrameLabels(const QVariantMap &m);
    QString currentLabel() const;
    bool isPlaying() const { return m_playing; }
    bool loops() const { return m_loops; }
    void setLoops(bool l);
    bool buttonMode() const { return m_buttonMode; }
    void setButtonMode(bool b);
    bool mouseChildren() const { return m_mouseChildren; }
    void setMouseChildren(bool b);
    bool isPressed() const { return m_pressed; }

    Q_INVOKABLE void gotoAndStop(const QVariant &frameOrLabel);
    Q_INVOKABLE void gotoAndPlay(const QVariant &frameOrLabel);
    Q_INVOKABLE void play();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void nextFrame();
    Q_INVOKABLE void prevFrame();
    // A frame label of the timeline or a state of the art by that name.
    Q_INVOKABLE bool hasLabel(const QString &label) const;
    // Delivers a click as a tap would; tests and code that "press" a button use it.
    Q_INVOKABLE void click();

signals:
    void currentFrameChanged();
    void totalFramesChanged();
    void frameLabelsChanged();
    void playingChanged();
    void loopsChanged();
    void buttonModeChanged();
    void mouseChildrenChanged();
    void pressedChanged();
    void frameEntered(int frame);
    void clicked();
    void pressedAt(QPointF pos);
    void releasedAt(QPointF pos);
    void draggedAt(QPointF pos);  // pointer moves while pressed, in the clip's coordinates

protected:
    void componentComplete() override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseUngrabEvent() override;
    bool childMouseEventFilter(QQuickItem *item, QEvent *e) override;

private:
    int resolve(const QVariant &frameOrLabel, QString *label) const;
    QString labelInEffect(int frame) const;
    bool hasState(const QString &name) const;
    void enterFrame(int f, const QString &label);
    void tick();
    void updateInput();

    int m_frame = 1;
    int m_total = 1;
    QVariantMap m_labels;
    bool m_playing = false;
    bool m_loops = true;
    bool m_buttonMode = false;
    bool m_mouseChildren = true;
    bool m_pressed = false;
    QMetaObject::Connection m_tick;
};

// Clicks on an item that is not a clip, such as a text field used as a tap target:
// a transparent child laid over the item. It sets no cursor and leaves the item's
// children alone, because such an item has no button settings.
class ClickRelay : public QQuickItem {
    Q_OBJECT
public:
    // The item's relay, made on first use.
    static ClickRelay *of(QQuickItem *item);
    Q_INVOKABLE void click();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseUngrabEvent() override;

private:
    explicit ClickRelay(QQuickItem *item);
    void fit();
    bool m_pressed = false;
};
