#pragma once
// The post-assessment review: every question of an accepted post-assessment with the
// correct answer, the participant's answer, each option's share and the rationale.
// Built at once from the records the post-assessment handed over; no web API call.
#include "shell/Base.h"
#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QStringList>
#include <QVector>

class QQuickItem;
class TouchScroller;

class PostResultClass : public Base {
    Q_OBJECT
public:
    struct ReviewItem {
        QJsonValue QuestionId;
        QString QuestionText;  // empty when no loaded question has this id
        QString CorrectAnswer;
        QString ParticipantAnswer;
        QJsonValue Rational;   // null when the record has none
        QStringList Options;
        QStringList OptionsPercentage;
        int Respondents = -1;  // -1: not said
    };

    explicit PostResultClass(CourseSession &session);
    ~PostResultClass() override;
    void unload() override;

    // The rationale as HTML: runs of em tags become one italic tag, line feeds go,
    // double quotes become single quotes.
    static QString formatRationale(const QString &rational);
    // The percentage field of an entry: "0%" for the empty text.
    static QString percentText(const QString &entry);
    static QVector<ReviewItem> buildItems(const QString &postTestResult, const QJsonArray &questionData);

    const QVector<ReviewItem> &testResultArr() const { return m_testResultArr; }
    QQuickItem *screenClip() const { return m_screen; }
    QQuickItem *container() const { return m_container; }
    TouchScroller *scroller() const { return m_scroller; }

private slots:
    void onLinkHovered(const QString &link);
    void onLinkActivated(const QString &link);

private:
    void layout();
    void setRationale(QQuickItem *field, const QString &html, const QString &hoveredLink);

    QVector<ReviewItem> m_testResultArr;
    QPointer<QQuickItem> m_screen;
    QPointer<QQuickItem> m_container;
    TouchScroller *m_scroller = nullptr;
    bool m_unloaded = false;
};
