#include "DialogManager.h"
#include "Mavrin_Activity_MobileApp.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include <tuple>

SingleButtonMessageDialog::SingleButtonMessageDialog(const QString &title, const QString &message,
                                                     const QString &okLabel, OkListener okListener)
    : m_listener(std::move(okListener))
{
    // Over the screens and the information popup: a dialog left as the screen changes
    // stays on top, where its backdrop is seen and its button answered.
    QQuickItem *layer = Mavrin_Activity_MobileApp::getInstance()->dialogLayer();
    m_popupMc = SymbolFactory::create(QStringLiteral("DialogPopup_Ipad2"), layer);
    if (!m_popupMc)
        return;
    // The dialog object lives as long as its view.
    setParent(m_popupMc);
    m_popupMc->setZ(0);  // added last, so on top of the dialogs already there
    Ui::setHtmlText(SymbolFactory::child(m_popupMc, QStringLiteral("txtPopupTitle")), title);
    Ui::setHtmlText(SymbolFactory::child(m_popupMc, QStringLiteral("txtPopupContent")), message);
    auto *ok = SymbolFactory::childAs<Clip>(m_popupMc, QStringLiteral("btnPopupOk"));
    if (ok) {
        Ui::setHtmlText(SymbolFactory::child(ok, QStringLiteral("btnLbl")), okLabel);
        // At half the view's width: the button's centre, as its art is drawn about it.
        ok->setX(m_popupMc->width() / 2 - ok->width() / 2);
        ok->setButtonMode(true);
        ok->setMouseChildren(false);
        m_click = connect(ok, &Clip::clicked, this, &SingleButtonMessageDialog::onOk);
    }
    if (QQuickItem *cancel = SymbolFactory::child(m_popupMc, QStringLiteral("btnPopupCancel")))
        cancel->setVisible(false);
}

bool SingleButtonMessageDialog::isShowing() const
{
    return m_popupMc && m_popupMc->parentItem() && m_click;
}

void SingleButtonMessageDialog::pressOk()
{
    if (auto *ok = m_popupMc ? SymbolFactory::childAs<Clip>(m_popupMc, QStringLiteral("btnPopupOk")) : nullptr)
        ok->click();
}

void SingleButtonMessageDialog::onOk()
{
    if (!m_click)
        return;  // a second tap does nothing
    disconnect(m_click);
    m_click = {};
    OkListener listener = std::move(m_listener);
    QPointer<QQuickItem> view = m_popupMc;
    emit closed();
    if (view)
        SymbolFactory::remove(view);
    if (listener)
        listener();
}

SingleButtonMessageDialog *DialogManager::createDialogWithSingleButton(const QString &title, const QString &message,
                                                                       const QString &okLabel,
                                                                       SingleButtonMessageDialog::OkListener okListener)
{
    return new SingleButtonMessageDialog(title, message, okLabel, std::move(okListener));
}

TwoButtonMessageDialog::TwoButtonMessageDialog(const QString &title, const QString &message, const QString &okLabel,
                                               const QString &cancelLabel, Listener okListener,
                                               Listener cancelListener)
    : m_ok(std::move(okListener)), m_cancel(std::move(cancelListener))
{
    QQuickItem *layer = Mavrin_Activity_MobileApp::getInstance()->dialogLayer();
    m_popupMc = SymbolFactory::create(QStringLiteral("DialogPopup_Ipad2"), layer);
    if (!m_popupMc)
        return;
    setParent(m_popupMc);
    m_popupMc->setZ(0);
    Ui::setHtmlText(SymbolFactory::child(m_popupMc, QStringLiteral("txtPopupTitle")), title);
    Ui::setHtmlText(SymbolFactory::child(m_popupMc, QStringLiteral("txtPopupContent")), message);
    auto *ok = SymbolFactory::childAs<Clip>(m_popupMc, QStringLiteral("btnPopupOk"));
    auto *cancel = SymbolFactory::childAs<Clip>(m_popupMc, QStringLiteral("btnPopupCancel"));
    for (auto [button, label, isOk] : {std::tuple{ok, okLabel, true}, std::tuple{cancel, cancelLabel, false}}) {
        if (!button)
            continue;
        Ui::setHtmlText(SymbolFactory::child(button, QStringLiteral("btnLbl")), label);
        button->setVisible(true);
        button->setButtonMode(true);
        button->setMouseChildren(false);
        connect(button, &Clip::clicked, this, [this, ok = isOk] { answer(ok); });
    }
    // Side by side, about the middle of the box.
    if (ok && cancel) {
        const qreal mid = m_popupMc->width() / 2;
        cancel->setX(mid - 12 - cancel->width());
        ok->setX(mid + 12);
    }
}

bool TwoButtonMessageDialog::isShowing() const { return m_popupMc && m_popupMc->parentItem() && !m_answered; }

void TwoButtonMessageDialog::pressOk()
{
    if (auto *b = m_popupMc ? SymbolFactory::childAs<Clip>(m_popupMc, QStringLiteral("btnPopupOk")) : nullptr)
        b->click();
}

void TwoButtonMessageDialog::pressCancel()
{
    if (auto *b = m_popupMc ? SymbolFactory::childAs<Clip>(m_popupMc, QStringLiteral("btnPopupCancel")) : nullptr)
        b->click();
}

void TwoButtonMessageDialog::answer(bool ok)
{
    if (m_answered)
        return;
    m_answered = true;
    Listener listener = ok ? std::move(m_ok) : std::move(m_cancel);
    QPointer<QQuickItem> view = m_popupMc;
    emit closed();
    if (view)
        SymbolFactory::remove(view);
    if (listener)
        listener();
}

TwoButtonMessageDialog *DialogManager::createDialogWithTwoButtons(const QString &title, const QString &message,
                                                                  const QString &okLabel, const QString &cancelLabel,
                                                                  TwoButtonMessageDialog::Listener okListener,
                                                                  TwoButtonMessageDialog::Listener cancelListener)
{
    return new TwoButtonMessageDialog(title, message, okLabel, cancelLabel, std::move(okListener),
                                      std::move(cancelListener));
}
