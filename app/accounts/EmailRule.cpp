#include "EmailRule.h"
#include <QRegularExpression>

namespace EmailRule {
bool isValid(const QString &text)
{
    // Searched, not anchored, and case-sensitive, as the forms have always checked it.
    static const QRegularExpression re(QStringLiteral("([a-z0-9._-]+?)@([a-z0-9.-]+)\\.([a-z]{2,4})"));
    return re.match(text).hasMatch();
}
}
