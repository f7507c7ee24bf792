#pragma once
// The ready-made choice controls of the question slides (a Qt Quick Controls check box
// or radio button, drawn by the art), with the one field the slides add: rationaleVal.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>

// A label's look: what a text format carries.
struct TextFormat {
    QString font;
    qreal size = 16;
    QColor color;
    bool bold = false;
    qreal leading = 0;
    bool operator==(const TextFormat &o) const
    {
        return font == o.font && size == o.size && color == o.color && bold == o.bold && leading == o.leading;
    }
};

class ChoiceControl : public QObject {
    Q_OBJECT
public:
    ~ChoiceControl() override;

    // The art's control item; the control's name is its objectName.
    QQuickItem *view() const { return m_view; }
    static ChoiceControl *of(const QQuickItem *view);

    QString name() const;
    void setName(const QString &name);
    QString rationaleVal;
    bool hasRationale() const { return !rationaleVal.isEmpty(); }

    bool selected() const;
    void setSelected(bool on);
    bool isEnabled() const;
    void setEnabled(bool on);
    QString label() const;
    void setLabel(const QString &text);
    // The label field: the text item that shows the label (HTML).
    QQuickItem *labelField() const;
    void setLabelHtml(const QString &html);

    qreal x() const;
    qreal y() const;
    void setPosition(qreal x, qreal y);
    qreal width() const;
    void setWidth(qreal w);
    qreal height() const;
    // Multi-line with word wrap, growing downwards; otherwise one line that does not grow.
    void setWrapping(bool on);
    bool wrapping() const;

    void setTextFormat(const TextFormat &f);
    void setDisabledTextFormat(const TextFormat &f);
    TextFormat textFormat() const { return m_format; }
    TextFormat disabledTextFormat() const { return m_disabledFormat; }
    void setPointerCursor(bool on);

signals:
    // A participant's tap on the control (not a change made in code).
    void clicked(ChoiceControl *self);

protected slots:
    void emitClicked() { emit clicked(this); }

protected:
    ChoiceControl(const QString &symbol, QQuickItem *parent);
    void applyFormat();

    QPointer<QQuickItem> m_view;
    TextFormat m_format;
    TextFormat m_disabledFormat;
};
