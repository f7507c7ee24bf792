// The screen table: one row per screen name. A name without a row is logged and ignored.
// It sits above every screen folder: the shell only calls registerScreens().
#include "net/CaseDownloads.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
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
    // The case videos that can be kept on the tablet, as the activity plays them.
    QStringList files;
    for (int n = 1; n <= ActivityLoader::CaseCount; ++n)
        files << QString::fromLatin1(ActivityLoader::caseInfo(n).ipadFile);
    CaseDownloads::setCaseFiles(files);
    App::registerScreen(ScreenName::Login, [] { return new LoginClass; });
    App::registerScreen(ScreenName::SignUp, [] { return new RegistrationClass; });
    App::registerScreen(ScreenName::ForgotPassword, [] { return new ForgotPasswordClass; });
    App::registerScreen(ScreenName::EditSignUp, [] { return new EditRegistrationClass; });
    App::registerScreen(ScreenName::Dashboard, [] { return new DashBoardClass; });
    App::registerScreen(ScreenName::PostTest, [] { return new TestClass(QStringLiteral("Post")); });
    App::registerScreen(ScreenName::PostResult, [] { return new PostResultClass; });
    App::registerScreen(ScreenName::Evaluation, [] { return new EvaluationClass; });
    App::registerScreen(ScreenName::Activity, [] { return new ActivityLoader; });
    App::registerScreen(ScreenName::PersonalizedEducation, [] { return new PersonalizedEducation; });
    App::registerScreen(ScreenName::PersonalizedEducationResult, [] { return new PersonalizedEducationResult; });
    App::registerScreen(ScreenName::Certificate, [] { return new CertificateClass; });
}
