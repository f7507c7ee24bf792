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
    auto *clip = qobject_cast<Clip *>(button);
    if (!clip)
        return;
    clip->setButtonMode(true);
    clip->setMouseChildren(false);
    const QVariant old = clip->property(kConnProp);
    if (old.isValid())
        QObject::disconnect(old.value<QMetaObject::Connection>());
    auto conn = QObject::connect(clip, &Clip::clicked, clip, [clip, handler] {
        if (handler)
            handler(clip);
    });
    clip->setProperty(kConnProp, QVariant::fromValue(conn));
}
