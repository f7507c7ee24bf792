#include "ChoiceControl.h"
#include "ExtCheckbox.h"
#include "ExtRadioButton.h"
#include "platform/SymbolFactory.h"
#include <QCursor>

namespace {
const char *const kOwner = "choiceControl";
}

ChoiceControl::ChoiceControl(const QString &symbol, QQuickItem *parent)
{
    m_view = SymbolFactory::create(symbol, parent);
    if (!m_view)
        return;
    // The control lives as long as its view.
    setParent(m_view);
    m_view->setProperty(kOwner, QVariant::fromValue<QObject *>(this));
}

ChoiceControl::~ChoiceControl() = default;

ChoiceControl *ChoiceControl::of(const QQuickItem *view)
{
    return view ? qobject_cast<ChoiceControl *>(view->property(kOwner).value<QObject *>()) : nullptr;
}

QString ChoiceControl::name() const { return m_view ? m_view->objectName() : QString(); }
void ChoiceControl::setName(const QString &n)
{
    if (m_view)
        m_view->setObjectName(n);
}

bool ChoiceControl::selected() const { return m_view && m_view->property("checked").toBool(); }
void ChoiceControl::setSelected(bool on)
{
    if (m_view)
        m_view->setProperty("checked", on);
}

bool ChoiceControl::isEnabled() const { return m_view && m_view->isEnabled(); }
void ChoiceControl::setEnabled(bool on)
{
    if (m_view)
        m_view->setEnabled(on);
}

QString ChoiceControl::label() const { return m_view ? m_view->property("text").toString() : QString(); }
void ChoiceControl::setLabel(const QString &text)
{
    if (m_view)
        m_view->setProperty("text", text);
}

QQuickItem *ChoiceControl::labelField() const { return SymbolFactory::child(m_view, QStringLiteral("labelField")); }
void ChoiceControl::setLabelHtml(const QString &html) { Ui::setText(labelField(), html); }

qreal ChoiceControl::x() const { return m_view ? m_view->x() : 0; }
qreal ChoiceControl::y() const { return m_view ? m_view->y() : 0; }
void ChoiceControl::setPosition(qreal x, qreal y)
{
    if (m_view)
        m_view->setPosition(QPointF(x, y));
}
qreal ChoiceControl::width() const { return m_view ? m_view->width() : 0; }
void ChoiceControl::setWidth(qreal w)
{
    if (!m_view)
        return;
    m_view->setWidth(w);
    if (QQuickItem *f = labelField())
        f->setWidth(w);
}
qreal ChoiceControl::height() const { return m_view ? m_view->height() : 0; }

void ChoiceControl::setWrapping(bool on)
{
    if (m_view)
        m_view->setProperty("wrapLabel", on);
}
bool ChoiceControl::wrapping() const { return m_view && m_view->property("wrapLabel").toBool(); }

void ChoiceControl::setTextFormat(const TextFormat &f)
{
    m_format = f;
    applyFormat();
}

void ChoiceControl::setDisabledTextFormat(const TextFormat &f)
{
    m_disabledFormat = f;
    applyFormat();
}

// The art shows the label in the one format or the other as the control is enabled.
void ChoiceControl::applyFormat()
{
    if (!m_view)
        return;
    if (m_disabledFormat.color.isValid())
        m_view->setProperty("disabledLabelColor", m_disabledFormat.color);
    const TextFormat &f = m_format;
    if (!f.color.isValid())
        return;
    m_view->setProperty("labelColor", f.color);
    if (!f.font.isEmpty())
        m_view->setProperty("labelFont", f.font);
    m_view->setProperty("labelSize", f.size);
    m_view->setProperty("labelBold", f.bold);
    m_view->setProperty("labelLeading", f.leading);
}

void ChoiceControl::setPointerCursor(bool on)
{
#if QT_CONFIG(cursor)
    if (!m_view)
        return;
    if (on)
        m_view->setCursor(Qt::PointingHandCursor);
    else
        m_view->unsetCursor();
#else
    Q_UNUSED(on);
#endif
}

ExtCheckbox::ExtCheckbox(QQuickItem *parent) : ChoiceControl(QStringLiteral("ExtCheckbox"), parent)
{
    if (m_view)
        connect(m_view, SIGNAL(clicked()), this, SLOT(emitClicked()));
}

ExtRadioButton::ExtRadioButton(QQuickItem *parent) : ChoiceControl(QStringLiteral("ExtRadioButton"), parent)
{
    if (m_view)
        connect(m_view, SIGNAL(clicked()), this, SLOT(emitClicked()));
}
