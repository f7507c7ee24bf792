#include "Base.h"
#include "platform/Accessibility.h"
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
    QQuickItem *lbl = SymbolFactory::child(button, QStringLiteral("btnLbl"));
    if (lbl)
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
        // A clip with a label field is named after it (and follows it); one without
        // is named after the label it is given.
        if (!lbl)
            Accessibility::setAutoName(clip, Accessibility::plainText(labelText));
    } else {
        // A text field has no button settings; only its clicks are wired. The relay
        // over it takes the taps, so it is the button, named as the field reads.
        ClickRelay *relay = ClickRelay::of(button);
        conn = QObject::connect(relay, &ClickRelay::clicked, button, call);
        Accessibility::describeRelay(relay, button, labelText);
    }
    button->setProperty(kConnProp, QVariant::fromValue(conn));
}
