#include "PostResultClass.h"
#include "shell/CourseSession.h"
#include "education/PersonalizedEducationResult.h"
#include "LayoutBounds.h"
#include "net/Endpoints.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include "shell/ScreenContainer.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QRegularExpression>
#include <QUrl>

using App = Mavrin_Activity_MobileApp;

namespace {
// Links in a rationale: bold, underlined, blue; a lighter blue under the pointer.
const QString kLinkStyle = QStringLiteral("a { color: #0000FF; font-weight: bold; text-decoration: underline; }");
const QString kHoverStyle = QStringLiteral(" a[href=\"%1\"] { color: #0066FF; font-weight: bold; text-decoration: underline; }");

QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return Api::idText(v.toVariant());
    return QString();  // missing or null: the field stays empty
}

bool sameId(const QJsonValue &a, const QJsonValue &b)
{
    if (a.isUndefined() || a.isNull() || b.isUndefined() || b.isNull())
        return false;
    return Api::idText(a.toVariant()) == Api::idText(b.toVariant());
}
}

QString PostResultClass::formatRationale(const QString &rational)
{
    static const QRegularExpression opening(QStringLiteral("(?:<em>)+"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression closing(QStringLiteral("(?:</em>)+"), QRegularExpression::CaseInsensitiveOption);
    QString s = rational;
    s.replace(opening, QStringLiteral("<i>"));
    s.replace(closing, QStringLiteral("</i>"));
    s.remove(QLatin1Char('\n'));
    s.replace(QLatin1Char('"'), QLatin1Char('\''));
    return s;
}

QString PostResultClass::percentText(const QString &entry)
{
    return entry.isEmpty() ? QStringLiteral("0%") : entry + QLatin1Char('%');
}

QVector<PostResultClass::ReviewItem> PostResultClass::buildItems(const QString &postTestResult,
                                                                 const QJsonArray &questionData)
{
    QVector<ReviewItem> out;
    const QJsonArray status =
        QJsonDocument::fromJson(postTestResult.toUtf8()).object().value(QStringLiteral("Status")).toArray();
    for (const QJsonValue &v : status) {
        const QJsonObject r = v.toObject();
        ReviewItem it;
        it.QuestionId = r.value(QStringLiteral("QuestionId"));
        // Compared by value; the last loaded question with that id counts.
        for (const QJsonValue &q : questionData)
            if (sameId(q.toObject().value(QStringLiteral("QuestionId")), it.QuestionId))
                it.QuestionText = q.toObject().value(QStringLiteral("QuestionText")).toString();
        it.CorrectAnswer = textOf(r.value(QStringLiteral("CorrectAnswer")));
        it.ParticipantAnswer = textOf(r.value(QStringLiteral("ParticipantAnswer")));
        const QJsonValue rational = r.value(QStringLiteral("Rational"));
        it.Rational = rational.isString() ? rational : QJsonValue(QJsonValue::Null);
        const QJsonValue options = r.value(QStringLiteral("Options"));
        if (options.isString())
            it.Options = options.toString().split(QLatin1Char(','));
        const QJsonValue shares = r.value(QStringLiteral("OptionPercentage"));
        if (shares.isString())
            it.OptionsPercentage = shares.toString().split(QLatin1Char(','));
        else
            it.OptionsPercentage = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
        const QJsonValue respondents = r.value(QStringLiteral("Respondents"));
        if (respondents.isDouble())
            it.Respondents = respondents.toInt();
        out.append(it);
    }
    return out;
}

PostResultClass::PostResultClass(CourseSession &session) : Base(session)
{
    App *app = App::getInstance();
    m_testResultArr = buildItems(m_session._postTestResult, m_session._postTestQuestionData);
    m_screen = SymbolFactory::create(QStringLiteral("resultScreen_iPad2"), app->clipHolder());
    if (!m_screen)
        return;
    m_screen->setProperty("android", app->isAndroid);
    setUpButton(SymbolFactory::child(m_screen, QStringLiteral("btnClose")), QString(), [this](QQuickItem *) {
        if (!m_unloaded)
            App::getInstance()->changeScreen(ScreenName::Dashboard);
    });
    layout();
}

PostResultClass::~PostResultClass() { delete m_scroller; }

void PostResultClass::unload()
{
    m_unloaded = true;
    ScreenContainer::removeScreen(m_scroller, m_screen, m_container);
}

void PostResultClass::setRationale(QQuickItem *field, const QString &html, const QString &hoveredLink)
{
    QString css = kLinkStyle;
    if (!hoveredLink.isEmpty())
        css += kHoverStyle.arg(QString(hoveredLink).replace(QLatin1Char('"'), QStringLiteral("\\\"")));
    Ui::setHtmlText(field, QStringLiteral("<style>") + css + QStringLiteral("</style>") + html);
}

void PostResultClass::onLinkHovered(const QString &link)
{
    auto *field = qobject_cast<QQuickItem *>(sender());
    if (field && !m_unloaded)
        setRationale(field, field->property("rationaleHtml").toString(), link);
}

void PostResultClass::onLinkActivated(const QString &link)
{
    // The same filter as the plan screen's: only web addresses reach the browser.
    if (!m_unloaded)
        PersonalizedEducationResult::openPlanAddress(QJsonValue(link));
}

void PostResultClass::layout()
{
    QQuickItem *content = SymbolFactory::child(m_screen, QStringLiteral("scrollingContentMC"));
    QQuickItem *holder = SymbolFactory::child(m_screen, QStringLiteral("questionsHolderMc"));
    QQuickItem *frame = SymbolFactory::child(m_screen, QStringLiteral("scrollingContainer"));
    if (!content || !holder || !frame)
        return;
    qreal P = 0;
    for (int i = 0; i < m_testResultArr.size(); ++i) {
        const ReviewItem &d = m_testResultArr[i];
        QQuickItem *item = SymbolFactory::create(QStringLiteral("questionDetailMc"), holder);
        if (!item)
            continue;
        item->setY(P);
        if (QQuickItem *chart = SymbolFactory::child(item, QStringLiteral("barChartMc")))
            chart->setAcceptedMouseButtons(Qt::NoButton);  // the bars take no touches
        Ui::setText(SymbolFactory::child(item, QStringLiteral("questionNum")), QString::number(i + 1));
        Ui::setHtmlText(SymbolFactory::child(item, QStringLiteral("questionText")), d.QuestionText);
        Ui::setHtmlText(SymbolFactory::child(item, QStringLiteral("correctOption")), d.CorrectAnswer);
        Ui::setHtmlText(SymbolFactory::child(item, QStringLiteral("userOption")), d.ParticipantAnswer);
        // Rows without an entry keep the item's defaults.
        for (int k = 1; k <= 4; ++k) {
            if (k <= d.OptionsPercentage.size())
                Ui::setHtmlText(SymbolFactory::child(item, QStringLiteral("option%1Data").arg(k)),
                                percentText(d.OptionsPercentage[k - 1]));
            if (k <= d.Options.size())
                Ui::setHtmlText(SymbolFactory::child(item, QStringLiteral("textOption%1").arg(k)), d.Options[k - 1]);
        }
        if (QQuickItem *rt = SymbolFactory::child(item, QStringLiteral("rationalText"))) {
            if (d.Rational.isString()) {
                const QString html = formatRationale(d.Rational.toString());
                setRationale(rt, html, QString());
                connect(rt, SIGNAL(linkHovered(QString)), this, SLOT(onLinkHovered(QString)));
                connect(rt, SIGNAL(linkActivated(QString)), this, SLOT(onLinkActivated(QString)));
                rt->setProperty("rationaleHtml", html);
            }
        }
        // Only this participant's own answer counted: there is nobody to compare with.
        const bool noPeers = d.Respondents >= 0 && d.Respondents <= 1;
        if (noPeers) {
            Ui::setText(SymbolFactory::child(item, QStringLiteral("lblOthersCaption")),
                        QStringLiteral("No other participants have answered yet"));
            for (int k = 1; k <= 4; ++k)
                Ui::setHtmlText(SymbolFactory::child(item, QStringLiteral("option%1Data").arg(k)), QString());
        }
        // A bar is as many pixels tall as its percentage.
        for (int k = 1; k <= 4 && k <= d.OptionsPercentage.size() && !noPeers; ++k) {
            bool ok = false;
            const double v = d.OptionsPercentage[k - 1].trimmed().toDouble(&ok);
            if (QQuickItem *bar = SymbolFactory::child(item, QStringLiteral("barOption%1").arg(k)))
                bar->setHeight(ok && v > 0 ? v : 0);
        }
        const qreal h = LayoutBounds::extent(item).height();
        P = P + h + 50;
        if (QQuickItem *line = SymbolFactory::child(item, QStringLiteral("lineMc")))
            line->setY(h + 10);
    }
    // After the last item: 1.
    const qreal holderHeight = LayoutBounds::extent(holder).height();
    if (QQuickItem *finish = SymbolFactory::child(content, QStringLiteral("btnFinish"))) {
        finish->setY(holderHeight + 200);
        setUpButton(finish, QStringLiteral("Home"), [this](QQuickItem *) {
            if (!m_unloaded)
                App::getInstance()->changeScreen(ScreenName::Dashboard);
        });
    }
    if (QQuickItem *back = SymbolFactory::child(content, QStringLiteral("scrollingBackMc")))
        back->setHeight(holderHeight + 100);
    m_container = ScreenContainer::make(m_screen, QStringLiteral("container"));
    // The screen clip's parts are sized to what they hold, the scrolled content included.
    const QRectF extent = LayoutBounds::extent(m_container, false, 3);
    m_scroller = new TouchScroller;
    ScreenContainer::attachScroller(m_scroller, content, m_container,
                                    QRectF(-60, 40, frame->width() + 80, frame->height()), extent);
}
