#include "DialogManager.h"
#include "Mavrin_Activity_MobileApp.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"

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
