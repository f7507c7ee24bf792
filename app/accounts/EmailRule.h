#pragma once
#include <QString>

// The account forms' e-mail check: somewhere in the text stand a local part, "@",
// a domain and a dot with two to four letters; the local part in lower case, the domain
// in any case, the rest ignored. The address is stored as typed.
namespace EmailRule {
bool isValid(const QString &text);
}
