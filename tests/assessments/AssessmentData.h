#pragma once
// Question sets of real length for the assessment screens' tests and benchmarks:
// the course's 10-question post-assessment and its evaluation form, as the web API
// sends them, and larger sets made from them.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace AssessmentData {

struct PostQuestion {
    int id;
    const char *text;
    const char *hint;
    QStringList options;
    int correct;  // index into options
    const char *rationale;
};

inline const QList<PostQuestion> &postQuestions()
{
    static const QList<PostQuestion> q = {
        {501, "For most non-pregnant adults with type 2 diabetes, which A1C goal is recommended?", "Glycaemic targets",
         {"Below 6.0%", "Below 7.0%", "Below 8.0%", "Below 9.0%"}, 1,
         "An A1C goal <em>below 7%</em> without significant hypoglycaemia suits most non-pregnant adults. Goals are "
         "individualised: more stringent when they can be reached safely, less stringent (below 8%) with limited life "
         "expectancy or frailty."},
        {502, "Which patient is best suited to a less stringent A1C goal of below 8%?", "Glycaemic targets",
         {"A 45-year-old newly diagnosed with no complications", "An 84-year-old with frailty and limited life expectancy",
          "A 52-year-old with obesity who takes metformin", "A 38-year-old who runs marathons"},
         1,
         "A less stringent goal suits <em>limited life expectancy, frailty</em>, a history of severe hypoglycaemia or "
         "advanced complications, where the harms of tight control outweigh its long-term benefits."},
        {503, "After a change in glucose-lowering therapy, when should the A1C be rechecked?", "Timely intensification",
         {"After 2 weeks", "After about 3 months", "After 12 months"}, 1,
         "The A1C reflects about <em>3 months</em> of glycaemia. It is rechecked about 3 months after a change, every "
         "3 months until the goal is reached, and then at least twice a year."},
        {504,
         "A patient with established atherosclerotic cardiovascular disease has an A1C of 6.9% on metformin. What is "
         "recommended?",
         "Cardiorenal protection",
         {"No change because the A1C is at goal",
          "Add an SGLT2 inhibitor or a GLP-1 receptor agonist with proven cardiovascular benefit", "Add a sulfonylurea",
          "Add a DPP-4 inhibitor"},
         1,
         "In established cardiovascular disease, an <em>SGLT2 inhibitor or a GLP-1 receptor agonist with proven "
         "cardiovascular benefit</em> is recommended to reduce cardiovascular events, independently of the A1C."},
        {505,
         "A patient with type 2 diabetes and chronic kidney disease has an eGFR of 48 mL/min/1.73 m\u00B2 and a UACR "
         "of 120 mg/g. Which agent slows the progression of the kidney disease?",
         "Cardiorenal protection",
         {"An SGLT2 inhibitor", "A sulfonylurea", "A thiazolidinedione", "Short-acting insulin"}, 0,
         "An <em>SGLT2 inhibitor</em> can be started with an eGFR of 20 or more and reduces the progression of CKD and "
         "cardiovascular events. The glucose-lowering effect falls with the eGFR, but the kidney benefit remains."},
        {506, "The eGFR of a patient on metformin 2,000 mg a day falls to 38. What should be done with the metformin?",
         "Cardiorenal protection",
         {"Continue 2,000 mg a day", "Reduce to at most 1,000 mg a day", "Stop it at once", "Double the dose"}, 1,
         "With an eGFR of 30 to 45 the metformin dose is reduced to <em>at most 1,000 mg a day</em>; it is stopped "
         "when the eGFR falls below 30."},
        {507, "In a patient with heart failure and type 2 diabetes, which class is recommended?", "Cardiorenal protection",
         {"A thiazolidinedione", "An SGLT2 inhibitor", "Saxagliptin"}, 1,
         "An <em>SGLT2 inhibitor</em> is recommended in heart failure: it lowers hospitalisation for heart failure and "
         "cardiovascular death. Thiazolidinediones can worsen heart failure."},
        {508,
         "A patient's A1C is 10.1% despite metformin, a GLP-1 receptor agonist and an SGLT2 inhibitor. How is basal "
         "insulin started?",
         "Insulin",
         {"10 units a day, or 0.1 to 0.2 units/kg a day, continuing the other agents",
          "1 unit/kg a day, stopping the other agents", "Premixed insulin three times a day",
          "Rapid-acting insulin with each meal only"},
         0,
         "Basal insulin is started at <em>10 units a day or 0.1 to 0.2 units/kg a day</em>, and the other agents are "
         "continued. The dose is titrated to the fasting glucose."},
        {509, "Which glucose value defines level 2 hypoglycaemia?", "Hypoglycaemia",
         {"Below 70 mg/dL", "Below 54 mg/dL", "Below 40 mg/dL", "Any low that needs another person's help"}, 1,
         "Level 1 is a glucose <em>below 70 mg/dL</em>, level 2 <em>below 54 mg/dL</em>, and level 3 a severe event "
         "that needs another person's help, whatever the value."},
        {510, "Which finding suggests over-basalisation?", "Insulin",
         {"A basal dose of 0.2 units/kg a day",
          "A basal dose above about 0.5 units/kg a day with a large bedtime-to-morning glucose drop",
          "A fasting glucose of 110 mg/dL", "An A1C of 6.8%"},
         1,
         "Signs of <em>over-basalisation</em> are a basal dose above about 0.5 units/kg a day, a large "
         "bedtime-to-morning drop in glucose, and hypoglycaemia. Adding prandial cover or a GLP-1 receptor agonist "
         "is then preferred to more basal insulin."},
    };
    return q;
}

// The question set response ("QueList"), made of `count` questions cycling through the ten.
inline QJsonObject postQuestionSet(int count = 10, bool textIds = false)
{
    QJsonArray list;
    const auto &src = postQuestions();
    for (int i = 0; i < count; ++i) {
        const PostQuestion &p = src[i % src.size()];
        const int id = p.id + 100 * (i / src.size());
        QJsonArray opts;
        for (int k = 0; k < p.options.size(); ++k) {
            const int oid = id * 10 + k + 1;
            opts.append(QJsonObject{{"Id", textIds ? QJsonValue(QString::number(oid)) : QJsonValue(oid)},
                                    {"Option", p.options[k]},
                                    {"Answer", k == p.correct}});
        }
        list.append(QJsonObject{{"Id", textIds ? QJsonValue(QString::number(id)) : QJsonValue(id)},
                                {"QuestionText", QString::fromUtf8(p.text)},
                                {"QuestionHint", QString::fromUtf8(p.hint)},
                                {"QueOptions", opts}});
    }
    return QJsonObject{{"AssessmentType", "Post"}, {"QueList", list}};
}

// An accepted save response: one review record per question, with percentages.
inline QJsonObject postSaveAccepted(int count = 10)
{
    QJsonArray status;
    const auto &src = postQuestions();
    static const char *shares4[] = {"12,64,18,6", "4,81,11,4", "30,45,15,10", "0,100,0,0"};
    static const char *shares3[] = {"9,85,6", "20,60,20"};
    for (int i = 0; i < count; ++i) {
        const PostQuestion &p = src[i % src.size()];
        const int id = p.id + 100 * (i / src.size());
        const int chosen = (i % 3 == 2) ? (p.correct + 1) % p.options.size() : p.correct;
        status.append(QJsonObject{
            {"QuestionId", id},
            {"QuestionText", QString::fromUtf8(p.text)},
            {"CorrectAnswer", p.options[p.correct]},
            {"ParticipantAnswer", p.options[chosen]},
            {"IsCorrect", chosen == p.correct},
            {"Options", p.options.join(',')},
            {"OptionPercentage", p.options.size() == 3 ? shares3[i % 2] : shares4[i % 4]},
            {"Rational", QString::fromUtf8(p.rationale)}});
    }
    return QJsonObject{{"Score", 80}, {"Passed", true}, {"Status", status}};
}

// ---- evaluation form ------------------------------------------------------------------

inline QJsonObject item(int id, const QString &text) { return QJsonObject{{"Id", id}, {"Option", text}}; }

inline QJsonObject answer(int id, const QString &text, bool other = false, const QJsonValue &checked = "false")
{
    return QJsonObject{{"Id", id}, {"Option", text}, {"IsOptionChecked", checked}, {"IsOtherAnswer", other}};
}

inline QJsonObject evalQuestion(int id, const QString &type, const QString &text, const QJsonValue &hint,
                                const QJsonArray &answers, const QJsonArray &columns = {}, const QJsonArray &rows = {},
                                const QJsonArray &contents = {})
{
    return QJsonObject{{"QuestionId", id},  {"QuestionText", text}, {"QuestionHint", hint},
                       {"AnswerType", type}, {"SelectedAnswers", answers}, {"Columns", columns},
                       {"Rows", rows},       {"Contents", contents}};
}

// The course's evaluation form: all four answer types; question ids start at `base`.
inline QJsonArray evaluationQuestions(int base = 601)
{
    const int b = base * 10;
    const QJsonArray agree{item(b + 34, "Strongly disagree"), item(b + 35, "Disagree"), item(b + 36, "Neutral"),
                           item(b + 37, "Agree"), item(b + 38, "Strongly agree")};
    const QJsonArray objectives{
        item(b + 31, "Set individualised glycaemic targets and intensify therapy in time"),
        item(b + 32, "Choose agents with heart and kidney benefit"),
        item(b + 33, "Start and titrate basal insulin and prevent hypoglycaemia")};
    const QJsonArray topics{item(b + 41, "Individualised glycaemic targets and timely intensification"),
                            item(b + 42, "Cardiorenal protection: agents with heart and kidney benefit"),
                            item(b + 43, "Insulin: starting, titrating, and preventing hypoglycaemia")};
    return QJsonArray{
        evalQuestion(base, "Single Choice", "Overall, how would you rate this activity?", QJsonValue::Null,
                     {answer(b + 1, "Excellent"), answer(b + 2, "Very good"), answer(b + 3, "Good"),
                      answer(b + 4, "Fair"), answer(b + 5, "Poor")}),
        evalQuestion(base + 1, "Single Choice", "Was the content of this activity free of commercial bias?",
                     QJsonValue::Null,
                     {answer(b + 11, "Yes"), answer(b + 12, "No"), answer(b + 13, "Other (please describe)", true)}),
        evalQuestion(base + 2, "Multiple Choice",
                     "Which barriers do you expect when you apply what you learned in your practice?",
                     "<i>Select all that apply.</i>",
                     {answer(b + 21, "Cost and insurance coverage"), answer(b + 22, "Time constraints"),
                      answer(b + 23, "Patient adherence"), answer(b + 24, "Other (please describe)", true)}),
        evalQuestion(base + 3, "Matrix Simple", "How much do you agree that the activity met each of its objectives?",
                     "<i>Choose one answer for each objective.</i>", {}, agree, objectives),
        evalQuestion(base + 4, "Matrix Multiple",
                     "For each topic, how confident were you before this activity, and how confident are you now?",
                     "<i>1 = not at all confident, 5 = very confident.</i>", {},
                     {item(b + 44, "Before the activity"), item(b + 45, "After the activity")}, topics,
                     {QJsonObject{{"Id", b + 51}}, QJsonObject{{"Id", b + 52}}, QJsonObject{{"Id", b + 53}},
                      QJsonObject{{"Id", b + 54}}, QJsonObject{{"Id", b + 55}}}),
    };
}

inline QJsonObject evaluationForm(const QJsonArray &questions)
{
    return QJsonObject{{"IsError", false},
                       {"objValue", QJsonObject{{"TotalNoOFQuestions", questions.size()}, {"Questions", questions}}}};
}

// A form of `count` questions: the course's five repeated, ids kept apart.
inline QJsonObject largeEvaluationForm(int count)
{
    QJsonArray all;
    for (int i = 0; all.size() < count; ++i)
        for (const QJsonValue &q : evaluationQuestions(1000 + i * 10))
            if (all.size() < count)
                all.append(q);
    return evaluationForm(all);
}
}
