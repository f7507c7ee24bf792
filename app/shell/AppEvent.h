#pragma once
#include <QString>
#include <QVariant>

// The app's own event. Only CONTINUE_VIDEO is sent today; the others keep their names.
struct AppEvent {
    static inline const QString CUE_LOADED = QStringLiteral("cuePointsLoaded");
    static inline const QString WALK_IN = QStringLiteral("walkOut");
    static inline const QString VID_PLAYED = QStringLiteral("vidPlayed");
    static inline const QString VID_PAUSED = QStringLiteral("vidPaused");
    static inline const QString RESET_VOL = QStringLiteral("resetVol");
    static inline const QString CHANGE_STREAM = QStringLiteral("changeStream");
    static inline const QString FADE_IN_COMPLETED = QStringLiteral("fadeInCompleted");
    static inline const QString XML_LOADED = QStringLiteral("xmlLoaded");
    static inline const QString REMOVE_ME = QStringLiteral("removeMe");
    static inline const QString UPDATE_PATIENT = QStringLiteral("updatePatient");
    static inline const QString LOAD_QUESTIONS = QStringLiteral("loadQuestions");
    static inline const QString CONTINUE_VIDEO = QStringLiteral("continueVideo");
    static inline const QString PRE_ASSESSMENT_COMPLETED = QStringLiteral("preAssessmentCompleted");
    static inline const QString BACK_TO_HOME = QStringLiteral("backToHome");
    static inline const QString JUMP_NEXT_QUESTION = QStringLiteral("jumpNextQuestion");

    AppEvent(QString t, QVariant d = {}, bool bubbles = false, bool cancelable = false)
        : type(std::move(t)), data(std::move(d)), bubbles(bubbles), cancelable(cancelable) {}
    QString type;
    QVariant data;
    bool bubbles = false;
    bool cancelable = false;
};
Q_DECLARE_METATYPE(AppEvent)
