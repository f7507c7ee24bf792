// The screen table: one row per screen name. A name without a row is logged and ignored.
#include "Mavrin_Activity_MobileApp.h"
#include "assessments/EvaluationClass.h"
#include "assessments/PostResultClass.h"
#include "assessments/TestClass.h"
#include "activity/ActivityLoader.h"
#include "education/PersonalizedEducationResult.h"
#include "education/PersonalizedEducation.h"
#include "certificate/CertificateClass.h"
#include "dashboard/DashBoardClass.h"
#include "accounts/RegistrationClass.h"
#include "accounts/EditRegistrationClass.h"
#include "accounts/ForgotPasswordClass.h"
#include "accounts/LoginClass.h"

void registerScreens()
{
    using App = Mavrin_Activity_MobileApp;
    (void)sizeof(App);
    App::registerScreen(QStringLiteral("EVALUATION"), [] { return new EvaluationClass; });
    App::registerScreen(QStringLiteral("POST_RESULT"), [] { return new PostResultClass; });
    App::registerScreen(QStringLiteral("POSTTEST"), [] { return new TestClass(QStringLiteral("Post")); });
    App::registerScreen(QStringLiteral("PersonalizedEducationResult"), [] { return new PersonalizedEducationResult; });
    App::registerScreen(QStringLiteral("PersonalizedEducation"), [] { return new PersonalizedEducation; });
    App::registerScreen(QStringLiteral("CERTIFICATE"), [] { return new CertificateClass; });
    App::registerScreen(QStringLiteral("DASHBOARD"), [] { return new DashBoardClass; });
    App::registerScreen(QStringLiteral("SIGNUP"), [] { return new RegistrationClass; });
    App::registerScreen(QStringLiteral("EDITSIGNUP"), [] { return new EditRegistrationClass; });
    App::registerScreen(QStringLiteral("FORGOTPASSWORD"), [] { return new ForgotPasswordClass; });
    App::registerScreen(QStringLiteral("LOGIN"), [] { return new LoginClass; });
    App::registerScreen(QStringLiteral("ACTIVITY"), [] { return new ActivityLoader; });
}
