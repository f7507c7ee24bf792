#include "PersonalizedEducationResult.h"
#include "shell/CourseSession.h"
#include "EducationSupport.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include "shell/ServiceNotices.h"
#include "shell/RemoteLogger.h"
#include "shell/ScreenContainer.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

using App = Mavrin_Activity_MobileApp;

namespace {
const char *kPlanId = "InterventionPlanId";
const QString kClass = QStringLiteral("PersonalizedEducationResult");

QQuickItem *planRowOf(QQuickItem *control)
{
    QQuickItem *row = control ? control->parentItem() : nullptr;
    while (row && !row->objectName().startsWith(QLatin1String("planRow")))
        row = row->parentItem();
    return row;
}

// The plan's decision as the server words it: "Confirmed", "Skip", or none yet.
void showDecision(QQuickItem *row, const QJsonValue &status)
{
    const QString s = status.toString();
    QString text = QStringLiteral("Not decided yet");
    if (s.compare(QLatin1String("Confirmed"), Qt::CaseInsensitive) == 0)
        text = QStringLiteral("Confirmed");
    else if (s.compare(QLatin1String("Skip"), Qt::CaseInsensitive) == 0)
        text = QStringLiteral("Skipped");
    Ui::setText(SymbolFactory::child(row, QStringLiteral("lblDecision")), text);
}

bool refused(const ServiceResponse &r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("IsError")).toBool();
}

// Rows under topics 1 and 3 step by 130, under topic 2 by 140.
qreal rowY(int topicIndex, int i)
{
    if (i == 0)
        return 40;
    return (topicIndex == 1 ? 140 : 130) * i + 50;
}
}

PersonalizedEducationResult::PersonalizedEducationResult(CourseSession &session) : Base(session)
{
    App *app = App::getInstance();
    m_view = SymbolFactory::create(QStringLiteral("guidelineMc"), app->clipHolder());
    if (m_view) {
        m_view->setObjectName(QStringLiteral("guidelineMc"));
        m_view->setProperty("android", app->isAndroid);
    }

    const QVariant userId = m_session._profileObj.id;
    QJsonObject body{
        {QStringLiteral("participantSubModuleId"),
         QJsonValue::fromVariant(m_session._profileObj.ParticipantActivityId_PersonalizedEducation)},
        {QStringLiteral("stage"), QStringLiteral("Intervention")},
        {QStringLiteral("UserId"), QJsonValue::fromVariant(userId)}};
    m_session._webServiceInstance->callService(
        body, Api::interventionActivities(userId), [this](const ServiceResponse &r) { onList(r); },
        [](const ServiceResponse &) {}, this, [this] {
            // No blank page: the participant is told, and taken back.
            if (!m_unloaded)
                ServiceNotices::serverUnreachable([] { App::getInstance()->changeScreen(ScreenName::Dashboard); });
        });

    if (m_view)
        m_view->setVisible(false);
    setPopupVisible(false);
    setUpButton(SymbolFactory::child(m_view, QStringLiteral("btnClose")), QString(),
                [](QQuickItem *) { App::getInstance()->changeScreen(ScreenName::Dashboard); });

    // One handler per popup control for the screen's whole life, however often it opens.
    QQuickItem *popup = SymbolFactory::child(m_view, QStringLiteral("popupMc"));
    auto setUp = [popup](const char *name, Handler h) {
        QQuickItem *b = SymbolFactory::child(popup, QString::fromLatin1(name));
        setUpButton(b, Ui::text(SymbolFactory::child(b, QStringLiteral("btnLbl"))), std::move(h));
    };
    setUp("btnAgree", [this](QQuickItem *) { sendDecision(true); });
    setUp("btnDisagree", [this](QQuickItem *) { sendDecision(false); });
    setUp("btnPopupClose", [this](QQuickItem *) { sendDecision(false); });
}

PersonalizedEducationResult::~PersonalizedEducationResult() { delete m_scroller; }

QList<QQuickItem *> PersonalizedEducationResult::topicBlocks() const
{
    QList<QQuickItem *> out;
    for (const auto &b : m_blocks)
        if (b)
            out << b;
    return out;
}

void PersonalizedEducationResult::setPopupVisible(bool on)
{
    if (QQuickItem *popup = SymbolFactory::child(m_view, QStringLiteral("popupMc")))
        popup->setVisible(on);
}

void PersonalizedEducationResult::onList(const ServiceResponse &response)
{
    if (m_unloaded || !m_view)
        return;
    const QJsonObject result =
        QJsonDocument::fromJson(response.body).object().value(QStringLiteral("result")).toObject();
    m_subActivityId = result.value(QStringLiteral("ParticipantSubactivityId"));
    const QJsonArray topics = result.value(QStringLiteral("Topics")).toArray();
    QQuickItem *content = SymbolFactory::child(m_view, QStringLiteral("scrollingContentMC"));

    qreal y = 36;
    for (int t = 0; t < 3; ++t) {
        // A topic the list lacks still gets its block, empty.
        const QJsonObject topic = t < topics.size() ? topics.at(t).toObject() : QJsonObject();
        QQuickItem *block = SymbolFactory::create(QStringLiteral("guidelineContentMc"), content);
        if (!block)
            continue;
        block->setObjectName(QStringLiteral("topicBlock%1").arg(t + 1));
        Ui::setText(SymbolFactory::child(block, QStringLiteral("titleTxt")),
                    topic.value(QStringLiteral("TopicTitle")).toString());
        Ui::setText(SymbolFactory::child(block, QStringLiteral("txt1")),
                    EducationSupport::numberText(topic.value(QStringLiteral("Score"))));

        const QJsonArray plans = topic.value(QStringLiteral("InterventionPlans")).toArray();
        for (int i = 0; i < plans.size(); ++i) {
            const QJsonObject plan = plans.at(i).toObject();
            QQuickItem *row = SymbolFactory::create(QStringLiteral("guidelineContentInternalMc"), block);
            if (!row)
                continue;
            row->setObjectName(QStringLiteral("planRow%1_%2").arg(t + 1).arg(i + 1));
            row->setY(rowY(t, i));
            Ui::setText(SymbolFactory::child(row, QStringLiteral("title1")),
                        plan.value(QStringLiteral("InterventionPlanTitle")).toString());
            Ui::setText(SymbolFactory::child(row, QStringLiteral("title2")),
                        plan.value(QStringLiteral("ActivityType")).toString());
            const QJsonValue created = plan.value(QStringLiteral("CreatedDate"));
            if (!created.isNull() && !created.isUndefined())
                Ui::setText(SymbolFactory::child(row, QStringLiteral("dateTime")), EducationSupport::numberText(created));
            showDecision(row, plan.value(QStringLiteral("Status")));
            const QJsonValue description = plan.value(QStringLiteral("Description"));
            if (!description.isNull() && !description.isUndefined())
                Ui::setHtmlText(SymbolFactory::child(row, QStringLiteral("infoText")), description.toString());
            QQuickItem *show = SymbolFactory::child(row, QStringLiteral("btnShow"));
            if (show) {
                show->setProperty(kPlanId, plan.value(QStringLiteral("InterventionPlanId")).toVariant());
                setUpButton(show, Ui::text(SymbolFactory::child(show, QStringLiteral("btnLbl"))),
                            [this](QQuickItem *b) { openPopup(b); });
            }
        }
        // The block's art grows to hold its rows; the next block follows 36 below it.
        block->setY(y);
        QRectF extent;
        {
            EducationSupport::ShownWhileMeasuring shown(m_view);
            extent = EducationSupport::displayBounds(block);
        }
        block->setHeight(extent.height());
        y += extent.height() + 36;
        m_blocks << block;
    }
    if (content)
        content->setHeight(y);

    m_container = ScreenContainer::make();
    m_container->setObjectName(QStringLiteral("guidelineContainer"));
    m_view->setParentItem(m_container);
    m_view->setParent(m_container);
    m_scroller = new TouchScroller;
    EducationSupport::attachScroller(m_scroller, m_container, m_view);
    m_view->setVisible(true);
}

void PersonalizedEducationResult::openPopup(QQuickItem *showControl)
{
    if (m_unloaded)
        return;
    m_chosen = showControl;
    if (QQuickItem *popup = SymbolFactory::child(m_view, QStringLiteral("popupMc"))) {
        // Name the plan in the popup, so the participant sees what is being confirmed.
        QQuickItem *row = planRowOf(showControl);
        popup->setProperty("planTitle", Ui::text(SymbolFactory::child(row, QStringLiteral("title1"))));
    }
    setPopupVisible(true);
}

void PersonalizedEducationResult::sendDecision(bool confirmed)
{
    if (m_unloaded || !m_chosen)
        return;
    const QVariant planId = m_chosen->property(kPlanId);
    const QVariant userId = m_session._profileObj.id;
    const QString status = confirmed ? QStringLiteral("Confirmed") : QStringLiteral("Skip");
    QJsonObject body{{QStringLiteral("interventionPlanId"), QJsonValue::fromVariant(planId)},
                     {QStringLiteral("participantSubactivityId"), m_subActivityId},
                     {QStringLiteral("status"), status},
                     {QStringLiteral("UserId"), QJsonValue::fromVariant(userId)}};
    const QString url = Api::confirmInterventionPlan(planId, userId, confirmed);
    // The row shows the decision once the server has it.
    QPointer<QQuickItem> row = planRowOf(m_chosen);
    if (confirmed) {
        // The popup stays open until an address comes back.
        m_session._webServiceInstance->callService(
            body, url,
            [this, row](const ServiceResponse &r) {
                if (!m_unloaded && row && !refused(r))
                    showDecision(row, QStringLiteral("Confirmed"));
                onConfirmed(r);
            },
            [](const ServiceResponse &) {}, this);
    } else {
        // The skip goes out whatever the participant does next: the popup closes at once.
        m_session._webServiceInstance->callService(
            body, url,
            [this, row](const ServiceResponse &r) {
                if (!m_unloaded && row && !refused(r))
                    showDecision(row, QStringLiteral("Skip"));
            },
            [](const ServiceResponse &) {}, this);
        setPopupVisible(false);
    }
}

void PersonalizedEducationResult::onConfirmed(const ServiceResponse &response)
{
    if (m_unloaded)
        return;
    if (response.kept) {
        // The plan's address comes with the server's answer; the decision is kept meanwhile.
        setPopupVisible(false);
        return;
    }
    const QJsonValue url = QJsonDocument::fromJson(response.body).object().value(QStringLiteral("url"));
    if (url.isNull() || url.isUndefined())
        return;
    setPopupVisible(false);
    openPlanAddress(url);
}

bool PersonalizedEducationResult::openPlanAddress(const QJsonValue &url)
{
    const QUrl address(url.toString(), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (address.isValid() && !address.host().isEmpty() &&
        (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
        SystemServices::instance()->openUrl(address);
        return true;
    }
    // The address itself may carry a token: only its scheme goes to the log.
    io_debug::RemoteLogger::error(QStringLiteral("refused to open a plan address with scheme \"%1\"")
                                      .arg(url.isString() ? address.scheme() : QStringLiteral("(not a text)")),
                                  kClass, QStringLiteral("onConfirmed"));
    return false;
}

void PersonalizedEducationResult::unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    ScreenContainer::removeHeldView(m_scroller, m_container, m_view);
}
