// The screen table: one row per screen name. A name without a row is logged and ignored.
#include "Mavrin_Activity_MobileApp.h"
#include "accounts/EditRegistrationClass.h"
#include "accounts/ForgotPasswordClass.h"
#include "accounts/LoginClass.h"
#include "accounts/RegistrationClass.h"
#include "activity/ActivityLoader.h"
#include "assessments/EvaluationClass.h"
#include "assessments/PostResultClass.h"
#include "assessments/TestClass.h"
#include "certificate/CertificateClass.h"
#include "dashboard/DashBoardClass.h"
#include "education/PersonalizedEducation.h"
#include "education/PersonalizedEducationResult.h"

void registerScreens()
{
    using App = Mavrin_Activity_MobileApp;
    App::registerScreen(QStringLiteral("LOGIN"), [] { return new LoginClass; });
    App::registerScreen(QStringLiteral("SIGNUP"), [] { return new RegistrationClass; });
    App::registerScreen(QStringLiteral("FORGOTPASSWORD"), [] { return new ForgotPasswordClass; });
    App::registerScreen(QStringLiteral("EDITSIGNUP"), [] { return new EditRegistrationClass; });
    App::registerScreen(QStringLiteral("DASHBOARD"), [] { return new DashBoardClass; });
    App::registerScreen(QStringLiteral("POSTTEST"), [] { return new TestClass(QStringLiteral("Post")); });
    App::registerScreen(QStringLiteral("POST_RESULT"), [] { return new PostResultClass; });
    App::registerScreen(QStringLiteral("EVALUATION"), [] { return new EvaluationClass; });
    App::registerScreen(QStringLiteral("ACTIVITY"), [] { return new ActivityLoader; });
    App::registerScreen(QStringLiteral("PersonalizedEducation"), [] { return new PersonalizedEducation; });
    App::registerScreen(QStringLiteral("PersonalizedEducationResult"), [] { return new PersonalizedEducationResult; });
    App::registerScreen(QStringLiteral("CERTIFICATE"), [] { return new CertificateClass; });
}
