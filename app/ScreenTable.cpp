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
    App::registerScreen(ScreenName::Login, [](CourseSession &s) { return new LoginClass(s); });
    App::registerScreen(ScreenName::SignUp, [](CourseSession &s) { return new RegistrationClass(s); });
    App::registerScreen(ScreenName::ForgotPassword, [](CourseSession &s) { return new ForgotPasswordClass(s); });
    App::registerScreen(ScreenName::EditSignUp, [](CourseSession &s) { return new EditRegistrationClass(s); });
    App::registerScreen(ScreenName::Dashboard, [](CourseSession &s) { return new DashBoardClass(s); });
    App::registerScreen(ScreenName::PostTest, [](CourseSession &s) { return new TestClass(s, QStringLiteral("Post")); });
    App::registerScreen(ScreenName::PostResult, [](CourseSession &s) { return new PostResultClass(s); });
    App::registerScreen(ScreenName::Evaluation, [](CourseSession &s) { return new EvaluationClass(s); });
    App::registerScreen(ScreenName::Activity, [](CourseSession &s) { return new ActivityLoader(s); });
    App::registerScreen(ScreenName::PersonalizedEducation, [](CourseSession &s) { return new PersonalizedEducation(s); });
    App::registerScreen(ScreenName::PersonalizedEducationResult, [](CourseSession &s) { return new PersonalizedEducationResult(s); });
    App::registerScreen(ScreenName::Certificate, [](CourseSession &s) { return new CertificateClass(s); });
}
