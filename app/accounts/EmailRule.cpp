#include "EmailRule.h"
#include <QRegularExpression>

namespace EmailRule {
bool isValid(const QString &text)
{
    // Searched, not anchored, as the forms have always checked it. Domain names are not
    // case-sensitive ("Riverside-Health.org"); the local part keeps the lower-case rule.
    static const QRegularExpression re(QStringLiteral("([a-z0-9._-]+?)@([A-Za-z0-9.-]+)\\.([A-Za-z]{2,4})"));
    return re.match(text).hasMatch();
}
}
