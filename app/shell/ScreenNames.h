#pragma once
// The names changeScreen knows, each spelled once.
#include <QLatin1String>

namespace ScreenName {
inline constexpr QLatin1String Login{"LOGIN"};
inline constexpr QLatin1String SignUp{"SIGNUP"};
inline constexpr QLatin1String ForgotPassword{"FORGOTPASSWORD"};
inline constexpr QLatin1String EditSignUp{"EDITSIGNUP"};
inline constexpr QLatin1String Dashboard{"DASHBOARD"};
inline constexpr QLatin1String Activity{"ACTIVITY"};
inline constexpr QLatin1String PersonalizedEducation{"PersonalizedEducation"};
inline constexpr QLatin1String PersonalizedEducationResult{"PersonalizedEducationResult"};
inline constexpr QLatin1String PostTest{"POSTTEST"};
inline constexpr QLatin1String PostResult{"POST_RESULT"};
inline constexpr QLatin1String Evaluation{"EVALUATION"};
inline constexpr QLatin1String Certificate{"CERTIFICATE"};
}
