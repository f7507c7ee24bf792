#include "EvaluationCells.h"
#include "platform/Accessibility.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include <QGuiApplication>
#include <QInputMethod>
#include <QQmlComponent>
#include <QQmlEngine>

namespace {
// One button group of the art's controls, from the app's engine.
QObject *newButtonGroup(QObject *owner)
{
    static QPointer<QQmlEngine> engine;
    static QQmlComponent *component = nullptr;
    if (engine != SymbolFactory::engine()) {
        engine = SymbolFactory::engine();
        component = nullptr;
        if (engine) {
            component = new QQmlComponent(engine, engine);
            component->setData("import QtQuick.Templates as T\nT.ButtonGroup {}", QUrl());
        }
    }
    QObject *group = component ? component->create() : nullptr;
    if (group)
        group->setParent(owner);
    return group;
}
}

ExclusiveRadios::ExclusiveRadios(QObject *parent) : QObject(parent), m_group(newButtonGroup(this)) {}

void ExclusiveRadios::add(QQuickItem *radio)
{
    if (!radio)
        return;
    m_radios.append(radio);
    radio->setProperty("exclusiveGroup", QVariant::fromValue<QObject *>(m_group));
}

int ExclusiveRadios::checkedIndex() const
{
    for (int i = 0; i < m_radios.size(); ++i)
        if (m_radios[i] && m_radios[i]->property("checked").toBool())
            return i;
    return -1;
}

EvaluationRow::EvaluationRow(const QString &symbol, const QString &control, QQuickItem *holder,
                             const QString &qid, int g, const QString &oid, QObject *owner)
    : QObject(owner), questionId(qid), group(g), optionId(oid)
{
    m_view = SymbolFactory::createClip(symbol, holder);
    if (!m_view)
        return;
    m_control = SymbolFactory::child(m_view, control);
    // The whole row takes the presses, its input included.
    m_view->setButtonMode(true);
    m_view->setMouseChildren(false);
    connect(m_view, &Clip::clicked, this, [this] { emit pressed(this); });
    Accessibility::describeChoice(m_view, m_control, SymbolFactory::child(m_view, QStringLiteral("txt")));
}

void EvaluationRow::setHasInput(bool on)
{
    m_hasInput = on;
    if (!m_view)
        return;
    // The row makes its input only when it is shown.
    m_view->setProperty("inputShown", on);
    m_input = on ? SymbolFactory::child(m_view, QStringLiteral("txtInput")) : nullptr;
    m_inputBg = on ? SymbolFactory::child(m_view, QStringLiteral("txtBg")) : nullptr;
    if (m_input) {
        m_input->setVisible(true);
        m_input->setProperty("readOnly", true);
        // Made by the row's loader, after the factory's pass; named for the option it explains.
        Accessibility::describeTree(m_input);
        const QString option = Ui::text(SymbolFactory::child(m_view, QStringLiteral("txt")));
        Accessibility::setName(m_input, option.isEmpty() ? QStringLiteral("Please describe")
                                                         : option + QStringLiteral(": please describe"));
    }
    if (m_inputBg)
        m_inputBg->setVisible(true);
}

bool EvaluationRow::isChosen() const { return m_control && m_control->property("checked").toBool(); }

void EvaluationRow::setChosen(bool on)
{
    if (m_control)
        m_control->setProperty("checked", on);
}

QString EvaluationRow::inputText() const { return m_input ? m_input->property("text").toString() : QString(); }

void EvaluationRow::clearInput(bool takesText)
{
    if (!m_input)
        return;
    m_input->setProperty("text", QString());
    m_input->setProperty("readOnly", !takesText);
    if (!takesText && m_input->hasActiveFocus())
        m_input->setFocus(false);
}

void EvaluationRow::beginInput()
{
    if (!m_input || !m_hasInput)
        return;
    m_input->setProperty("readOnly", false);
    m_input->forceActiveFocus(Qt::MouseFocusReason);
    m_input->setProperty("cursorPosition", m_input->property("text").toString().size());
    if (QInputMethod *im = QGuiApplication::inputMethod())
        im->show();
}

radioOption::radioOption(QQuickItem *holder, const QString &qid, int g, const QString &oid, QObject *owner)
    : EvaluationRow(QStringLiteral("radioOption"), QStringLiteral("radioBox"), holder, qid, g, oid, owner)
{
}

checkBoxOption::checkBoxOption(QQuickItem *holder, const QString &qid, int g, const QString &oid, QObject *owner)
    : EvaluationRow(QStringLiteral("checkBoxOption"), QStringLiteral("checkBox"), holder, qid, g, oid, owner)
{
    if (m_control) {
        m_control->setAcceptedMouseButtons(Qt::NoButton);
        m_control->unsetCursor();
    }
}

singleRadio::singleRadio(QQuickItem *holder, const QString &qid, int g, const QString &row, const QString &column,
                         QObject *owner)
    : QObject(owner), questionId(qid), group(g), rowId(row), columnId(column)
{
    m_view = SymbolFactory::create(QStringLiteral("singleRadio"), holder);
    m_radio = SymbolFactory::child(m_view, QStringLiteral("radio1"));
}

bool singleRadio::isChosen() const { return m_radio && m_radio->property("checked").toBool(); }

radioGroup::radioGroup(QQuickItem *holder, const QString &qid, int g, const QString &row, const QString &column,
                       const QStringList &contents, QObject *owner)
    : QObject(owner), questionId(qid), group(g), rowId(row), columnId(column), contentIds(contents)
{
    m_view = SymbolFactory::create(QStringLiteral("radioGroup"), holder);
    for (int i = 0; i < Buttons; ++i) {
        QQuickItem *r = SymbolFactory::child(m_view, QStringLiteral("radio") + QString::number(i + 1));
        if (!r)
            continue;
        // A button with no step to stand for could only send a value the server cannot read.
        const bool used = i < contentIds.size();
        r->setVisible(used);
        // Its step label (orange, 14 pixels, bold, as drawn) goes with it.
        if (QQuickItem *label = SymbolFactory::child(m_view, QStringLiteral("label") + QString::number(i + 1)))
            label->setVisible(used);
        m_radios.append(r);
    }
}

int radioGroup::chosenIndex() const
{
    for (int i = 0; i < m_radios.size(); ++i)
        if (m_radios[i] && m_radios[i]->property("checked").toBool())
            return i;
    return -1;
}

QQuickItem *radioGroup::label(int i) const
{
    return SymbolFactory::child(m_view, QStringLiteral("label") + QString::number(i + 1));
}

QQuickItem *radioGroup::radio(int i) const
{
    return (i >= 0 && i < m_radios.size()) ? m_radios[i].data() : nullptr;
}
