#pragma once
// Shared by the account screen tests: realistic option lists and a participant's way
// of choosing in a combo box (open the list, tap the row).
#include "AppFixture.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QTest>

namespace kit {

inline QJsonObject option(const QJsonValue &type, const QString &text, const QJsonValue &id)
{
    return {{"OptionTypeId", type}, {"Text", text}, {"Id", id}};
}

// The lists as the course server sends them; the type of one degree comes as text.
inline QJsonArray options()
{
    QJsonArray a;
    const QList<QPair<QString, int>> degrees = {{"MD", 1}, {"DO", 2}, {"PharmD", 3}, {"NP", 4}, {"PA", 5}, {"RN", 6}, {"Other", 7}};
    for (const auto &d : degrees)
        a << option(d.first == "PharmD" ? QJsonValue("1") : QJsonValue(1), d.first, d.second);
    const QStringList specialities = {"Family Medicine", "Internal Medicine", "Endocrinology", "Cardiology", "Nephrology", "Other"};
    for (int i = 0; i < specialities.size(); ++i)
        a << option(2, specialities[i], 20 + i);
    const QStringList states = {"Alabama", "Alaska", "Arizona", "California", "New York", "Texas", "Washington"};
    for (int i = 0; i < states.size(); ++i)
        a << option(3, states[i], 100 + i);
    const QStringList countries = {"USA", "Canada", "Mexico", "United Kingdom", "India", "Other"};
    for (int i = 0; i < countries.size(); ++i)
        a << option(4, countries[i], 200 + i);
    const QStringList practicing = {"Physician", "Nurse Practitioner", "Physician Assistant", "Pharmacist", "Dietitian", "Other"};
    for (int i = 0; i < practicing.size(); ++i)
        a << option(5, practicing[i], 300 + i);
    const QStringList affiliations = {"Private Practice", "Hospital", "Academic Medical Center", "Community Health Center", "Other"};
    for (int i = 0; i < affiliations.size(); ++i)
        a << option(6, affiliations[i], 400 + i);
    return a;
}

inline QByteArray optionsBody(const QJsonArray &a = options()) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }

inline QStringList labels(QQuickItem *combo)
{
    return combo ? combo->property("model").toStringList() : QStringList();
}

inline QQuickItem *findInWindow(const QString &name)
{
    return SymbolFactory::child(AppFixture::view()->contentItem(), name);
}

// Scrolls the window of a touch scroller that holds the item until the item stands
// in its upper third, as a participant would before tapping it.
inline void reveal(AppFixture &f, QQuickItem *item)
{
    for (QQuickItem *p = item ? item->parentItem() : nullptr; p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable"))
            continue;
        QQuickItem *content = p->property("contentItem").value<QQuickItem *>();
        const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal most = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
        p->setProperty("contentY", std::clamp<qreal>(y - p->height() / 3, 0, most));
        f.settle();
        return;
    }
}

// Opens the combo box by a tap and taps the row with this label; false when it is not there.
inline bool choose(AppFixture &f, const QString &combo, const QString &label)
{
    QQuickItem *box = f.find(combo);
    if (!box)
        return false;
    const int index = int(labels(box).indexOf(label));
    if (index < 0)
        return false;
    reveal(f, box);
    if (!f.tap(box)) {
        qWarning("choose: %s cannot be tapped", qPrintable(combo));
        return false;
    }
    f.advance(500);  // the list opens
    // Long lists scroll; bring the row into view first.
    QObject *popupObj = box->property("popup").value<QObject *>();
    QQuickItem *list = popupObj ? popupObj->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!list)
        return false;
    // The list makes its rows when it is laid out, which a frame does.
    AppFixture::view()->grabWindow();
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0 /*Beginning*/));
    AppFixture::view()->grabWindow();
    f.settle();
    QQuickItem *row = SymbolFactory::child(list, combo + "_row" + QString::number(index));
    if (!row || !f.tap(row)) {
        qWarning("choose: no row %d in %s (popup open: %d)", index, qPrintable(combo),
                 popupObj ? popupObj->property("visible").toBool() : -1);
        return false;
    }
    f.advance(500);
    if (box->property("currentIndex").toInt() != index)
        qWarning("choose: %s shows %d, not %d", qPrintable(combo), box->property("currentIndex").toInt(), index);
    return box->property("currentIndex").toInt() == index;
}

}
