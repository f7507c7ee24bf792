#pragma once
// Pieces the account forms share: combo boxes with label/value items, password
// overlays, the "Other" field sets, digits-only inputs, focus order and stage presses.
#include "ProfileOption.h"
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <functional>

class QQuickWindow;

// A ready-made combo box of the art with a list of label/value items. The values stay
// here, exactly as received; the box itself only shows the labels.
class OptionCombo : public QObject {
    Q_OBJECT
public:
    explicit OptionCombo(QQuickItem *box, QObject *parent = nullptr);

    QQuickItem *box() const { return m_box; }
    QString name() const;
    // The list name: the instance name without its leading "cmb" ("Degree").
    QString listName() const;

    // A fresh list; its first item is chosen.
    void setItems(const QList<ComboItem> &items);
    const QList<ComboItem> &items() const { return m_items; }
    int selectedIndex() const;
    ComboItem selected() const;
    QString selectedLabel() const { return selected().label; }
    QVariant selectedValue() const { return selected().value; }
    // "-- Select --" is chosen, or the box has no list yet.
    bool nothingChosen() const;
    bool isOther() const { return selectedLabel() == ProfileOptions::otherLabel(); }
    void select(int index);
    // Chooses the first item whose value, as text, equals id as text; otherwise the first item.
    void selectByValueText(const QVariant &id);

    // The forms' text format: "GothamBook", #1F1F1F, 16 px, indent 2, rows 30 high.
    void setUpTextFormat();
    // The app's style of ready-made components: scroll bars 30 wide, arrows 30 high.
    void applyComponentStyle();

signals:
    void changed();  // the participant chose an item

private:
    QPointer<QQuickItem> m_box;
    QList<ComboItem> m_items;
};

// A masked password input and the text field laid over it: the overlay covers the
// input while it has no focus and shows one "*" per typed character.
class PasswordOverlay : public QObject {
    Q_OBJECT
public:
    PasswordOverlay(QQuickItem *input, QQuickItem *overlay, QObject *parent = nullptr);
    QQuickItem *input() const { return m_input; }
    QQuickItem *overlay() const { return m_overlay; }
    // Empties the input and the overlay.
    void clear();

signals:
    void focusChanged();

private:
    void onFocus();
    QPointer<QQuickItem> m_input;
    QPointer<QQuickItem> m_overlay;
};

// Tab moves through the given controls in this order (hidden ones are passed over).
class FocusChain : public QObject {
    Q_OBJECT
public:
    explicit FocusChain(QObject *parent = nullptr) : QObject(parent) {}
    void setOrder(const QList<QQuickItem *> &items);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QPointer<QQuickItem>> m_items;
};

// Reports every press on the stage (before the controls see it), without taking it.
class StagePressWatcher : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QPointF &scenePos)>;
    StagePressWatcher(QQuickWindow *window, Handler handler, QObject *parent = nullptr);
    ~StagePressWatcher() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> m_window;
    Handler m_handler;
};

namespace AccountForm {
// Shows or hides the set of "Other" controls of a list: prefix + list + "Other" for each prefix.
void showOtherSet(QQuickItem *form, const QString &listName, bool show, const QStringList &prefixes);
// The input accepts the digits 0 to 9 only.
void limitToDigits(QQuickItem *input);
// Takes the focus away from the text inputs, which closes the on-screen keyboard.
void dropTextFocus();
// The uppermost shown item under the scene point (what a press there lands on).
QQuickItem *topmostAt(QQuickWindow *window, const QPointF &scenePos);
// item is one of these or lies inside one of them.
bool within(const QQuickItem *item, const QList<QQuickItem *> &candidates);
// The "*" mask of a text.
QString stars(const QString &text);
// Closes the keyboard unless the press landed on one of the form's text inputs or on
// the password inputs beneath the overlays.
void dropTextFocusUnlessOn(const QQuickItem *pressed, QQuickItem *form, const QStringList &textInputs);
// Opens the information popup at its dashboard page, which greets a participant once logged in.
void showWelcomePopup();
// The first password rule broken (the two entries differ, or the length is outside 6 to 20); empty if none.
QString passwordProblem(const QString &password, const QString &confirmation);
}
