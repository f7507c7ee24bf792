#pragma once
#include <QString>

// The account forms' e-mail check: somewhere in the text stand a local part, "@",
// a domain and a dot with two to four letters; lower case only, the rest ignored.
namespace EmailRule {
bool isValid(const QString &text);
}
