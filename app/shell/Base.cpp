#include "Base.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include <QQuickItem>

namespace {
const char *kConnProp = "_solvaneClickConnection";
}

void Base::setUpButton(QQuickItem *button, const QString &labelText, Handler handler)
{
    if (!button)
        return;
    if (QQuickItem *lbl = SymbolFactory::child(button, QStringLiteral("btnLbl")))
        Ui::setText(lbl, labelText);
    const QVariant old = button->property(kConnProp);
    if (old.isValid())
        QObject::disconnect(old.value<QMetaObject::Connection>());
    auto call = [button, handler] {
        if (handler)
            handler(button);
    };
    QMetaObject::Connection conn;
    if (auto *clip = qobject_cast<Clip *>(button)) {
        clip->setButtonMode(true);
        clip->setMouseChildren(false);
        conn = QObject::connect(clip, &Clip::clicked, clip, call);
    } else {
        // A text field has no button settings; only its clicks are wired.
        ClickRelay *relay = ClickRelay::of(button);
        conn = QObject::connect(relay, &ClickRelay::clicked, button, call);
    }
    button->setProperty(kConnProp, QVariant::fromValue(conn));
}
