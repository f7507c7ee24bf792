#pragma once
// The evaluation form's option cells. Each wraps its art and carries what the submit
// step needs: the question id, its group number and its own ids.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QVector>

class Clip;

// Radio buttons in separate clips that still allow one choice: they share one of Qt
// Quick's button groups (radio buttons that share a parent are exclusive by the art itself).
class ExclusiveRadios : public QObject {
    Q_OBJECT
public:
    explicit ExclusiveRadios(QObject *parent = nullptr);
    void add(QQuickItem *radio);
    const QVector<QPointer<QQuickItem>> &radios() const { return m_radios; }
    int checkedIndex() const;  // -1 when none

private:
    QPointer<QObject> m_group;  // the art's ButtonGroup
    QVector<QPointer<QQuickItem>> m_radios;
};

// What a single- and a multiple-choice row share: the option text and the free-text input.
class EvaluationRow : public QObject {
    Q_OBJECT
public:
    EvaluationRow(const QString &symbol, const QString &control, QQuickItem *holder, const QString &questionId,
                  int group, const QString &optionId, QObject *owner);
    Clip *view() const { return m_view; }
    QQuickItem *control() const { return m_control; }   // radioBox or checkBox
    QQuickItem *txtInput() const { return m_input; }   // none unless the option takes free text
    const QString questionId;
    const int group;
    const QString optionId;
    bool hasInput() const { return m_hasInput; }
    void setHasInput(bool on);

    bool isChosen() const;
    void setChosen(bool on);
    QString inputText() const;
    // Empties the input; it takes text again only when asked to.
    void clearInput(bool takesText);
    // Takes text, gets the focus with the caret at its end, asks for the soft keyboard.
    void beginInput();

signals:
    void pressed(EvaluationRow *row);

protected:
    QPointer<Clip> m_view;
    QPointer<QQuickItem> m_control;
    QPointer<QQuickItem> m_input;
    QPointer<QQuickItem> m_inputBg;
    bool m_hasInput = false;
};

// A "Single Choice" row.
class radioOption : public EvaluationRow {
    Q_OBJECT
public:
    radioOption(QQuickItem *holder, const QString &questionId, int group, const QString &optionId, QObject *owner);
};

// A "Multiple Choice" row: the check box itself takes no presses; the row does.
class checkBoxOption : public EvaluationRow {
    Q_OBJECT
public:
    checkBoxOption(QQuickItem *holder, const QString &questionId, int group, const QString &optionId, QObject *owner);
};

// A "Matrix Simple" cell: one radio button; the cells of a row form one group.
class singleRadio : public QObject {
    Q_OBJECT
public:
    singleRadio(QQuickItem *holder, const QString &questionId, int group, const QString &rowId,
                const QString &columnId, QObject *owner);
    QQuickItem *view() const { return m_view; }
    QQuickItem *radio1() const { return m_radio; }
    bool isChosen() const;
    const QString questionId;
    const int group;
    const QString rowId;
    const QString columnId;

private:
    QPointer<QQuickItem> m_view;
    QPointer<QQuickItem> m_radio;
};

// A "Matrix Multiple" cell: five radio buttons, one for each of the question's Contents.
class radioGroup : public QObject {
    Q_OBJECT
public:
    static constexpr int Buttons = 5;
    radioGroup(QQuickItem *holder, const QString &questionId, int group, const QString &rowId, const QString &columnId,
               const QStringList &contentIds, QObject *owner);
    QQuickItem *view() const { return m_view; }
    QQuickItem *radio(int i) const;  // 0 … 4
    QQuickItem *label(int i) const;  // the step label after radio(i)
    int chosenIndex() const;  // -1 when none
    const QString questionId;
    const int group;
    const QString rowId;
    const QString columnId;
    const QStringList contentIds;

private:
    QPointer<QQuickItem> m_view;
    QVector<QPointer<QQuickItem>> m_radios;  // siblings in the art: one choice among them
};
