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

class DialogManager {
public:
    static SingleButtonMessageDialog *createDialogWithSingleButton(
        const QString &title, const QString &message, const QString &okLabel,
        SingleButtonMessageDialog::OkListener okListener = {});
};
