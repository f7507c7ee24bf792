#pragma once
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <functional>

// A one-button message dialog on top of the screen layer.
class SingleButtonMessageDialog : public QObject {
    Q_OBJECT
public:
    using OkListener = std::function<void()>;
    SingleButtonMessageDialog(const QString &title, const QString &message, const QString &okLabel,
                              OkListener okListener);
    QQuickItem *popupMc() const { return m_popupMc; }
    bool isShowing() const;
    // The same as a tap on the button.
    void pressOk();

signals:
    void closed();

private:
    void onOk();
    QPointer<QQuickItem> m_popupMc;
    QMetaObject::Connection m_click;
    OkListener m_listener;
};

// A question with two answers: the ok button on the right, the other on the left.
class TwoButtonMessageDialog : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void()>;
    TwoButtonMessageDialog(const QString &title, const QString &message, const QString &okLabel,
                           const QString &cancelLabel, Listener okListener, Listener cancelListener);
    QQuickItem *popupMc() const { return m_popupMc; }
    bool isShowing() const;
    void pressOk();
    void pressCancel();

signals:
    void closed();

private:
    void answer(bool ok);
    QPointer<QQuickItem> m_popupMc;
    bool m_answered = false;
    Listener m_ok;
    Listener m_cancel;
};

class DialogManager {
public:
    static TwoButtonMessageDialog *createDialogWithTwoButtons(const QString &title, const QString &message,
                                                             const QString &okLabel, const QString &cancelLabel,
                                                             TwoButtonMessageDialog::Listener okListener,
                                                             TwoButtonMessageDialog::Listener cancelListener);
    static SingleButtonMessageDialog *createDialogWithSingleButton(
        const QString &title, const QString &message, const QString &okLabel,
        SingleButtonMessageDialog::OkListener okListener = {});
};
