#include "PersonalizedEducation.h"
#include "shell/CourseSession.h"
#include "EducationSupport.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/DeviceStore.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include "shell/ServiceNotices.h"
#include "shell/RemoteLogger.h"
#include "shell/ScreenContainer.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using App = Mavrin_Activity_MobileApp;
using EducationSupport::numberText;
using EducationSupport::numberValue;

namespace {
const QStringList kDescriptions = {QStringLiteral("questionText"), QStringLiteral("questionText1"),
                                   QStringLiteral("questionText2")};
const QStringList kScoreLines = {QStringLiteral("txt1"), QStringLiteral("txt2"), QStringLiteral("txt3")};
}

PersonalizedEducation::PersonalizedEducation(CourseSession &session) : Base(session)
{
    App *app = App::getInstance();
    m_view = SymbolFactory::create(QStringLiteral("preAssessmentResultMc"), app->clipHolder());
    if (m_view) {
        m_view->setObjectName(QStringLiteral("preAssessmentResultMc"));
        m_view->setProperty("android", app->isAndroid);
    }

    const QVariant userId = m_session._profileObj.id;
    QJsonObject body{{QStringLiteral("UserId"), QJsonValue::fromVariant(userId)}};
    m_session._webServiceInstance->callService(
        body, Api::subModuleLevelSummary(userId), [this](const ServiceResponse &r) { onSummary(r); },
        [](const ServiceResponse &) {}, this, [this] {
            // No blank page: the participant is told, and taken back.
            if (!m_unloaded)
                ServiceNotices::serverUnreachable([] { App::getInstance()->changeScreen(ScreenName::Dashboard); });
        });

    if (m_view)
        m_view->setVisible(false);
    setUpButton(SymbolFactory::child(m_view, QStringLiteral("btnClose")), QString(),
                [](QQuickItem *) { App::getInstance()->changeScreen(ScreenName::Dashboard); });
    QQuickItem *finish = SymbolFactory::child(m_view, QStringLiteral("btnFinish"));
    setUpButton(finish, Ui::text(SymbolFactory::child(finish, QStringLiteral("btnLbl"))), [this](QQuickItem *b) {
        b->setVisible(false);
        if (QQuickItem *overlay = SymbolFactory::child(m_view, QStringLiteral("preass")))
            overlay->setVisible(false);
    });
}

PersonalizedEducation::~PersonalizedEducation() { delete m_scroller; }

void PersonalizedEducation::onSummary(const ServiceResponse &response)
{
    if (m_unloaded || !m_view)
        return;
    const QJsonObject summary =
        QJsonDocument::fromJson(response.body).object().value(QStringLiteral("Summary")).toObject();
    m_session._testResult = QJsonArray();

    const QJsonValue peers = summary.value(QStringLiteral("PeersScore"));
    const QJsonValue own = summary.value(QStringLiteral("ParticipantPreScore"));
    auto field = [this](const char *name) { return SymbolFactory::child(m_view, QString::fromLatin1(name)); };
    // Nobody but this participant has finished: the peers' figure would be their own.
    const QJsonValue peersCount = summary.value(QStringLiteral("PeersCount"));
    const bool noPeers = peersCount.isDouble() && peersCount.toInt() <= 1;
    Ui::setText(field("peersPercentage"), noPeers ? QStringLiteral("No peers yet") : numberText(peers) + QLatin1Char('%'));
    Ui::setText(field("option1Data"), numberText(own) + QLatin1Char('%'));
    Ui::setText(field("option2Data"), noPeers ? QStringLiteral("No peers yet") : numberText(peers) + QLatin1Char('%'));

    const QJsonValue subModule = summary.value(QStringLiteral("ParticipantSubModuleId"));
    if (subModule.isDouble() || subModule.isString())
        DeviceStore::set(QStringLiteral("ParticipantSubModuleId"), numberValue(subModule));
    else
        io_debug::RemoteLogger::error(QStringLiteral("summary without ParticipantSubModuleId"),
                                      QStringLiteral("PersonalizedEducation"), QStringLiteral("onSummary"));

    // Scores above 100 or below 0 are drawn as they are.
    if (QQuickItem *bar = field("barPeers"))
        bar->setWidth(noPeers ? 0 : barFullWidth * numberValue(peers) / 100);
    if (QQuickItem *bar = field("barKm"))
        bar->setWidth(barFullWidth * numberValue(own) / 100);

    // Three description fields and three score lines; a topic the summary lacks leaves its pair empty.
    const QJsonArray topics = summary.value(QStringLiteral("Topics")).toArray();
    for (int i = 0; i < 3; ++i) {
        const QJsonObject topic = i < topics.size() ? topics.at(i).toObject() : QJsonObject();
        const bool present = i < topics.size();
        Ui::setHtmlText(field(qPrintable(kDescriptions[i])),
                        present ? topic.value(QStringLiteral("TopicDescription")).toString() : QString());
        Ui::setText(field(qPrintable(kScoreLines[i])),
                    present ? QStringLiteral("Your score: ") + numberText(topic.value(QStringLiteral("Score"))) +
                                  QStringLiteral("% - ") + topic.value(QStringLiteral("TopicStatus")).toString()
                            : QString());
    }

    m_container = ScreenContainer::make();
    m_container->setObjectName(QStringLiteral("preAssessmentResultContainer"));
    m_view->setParentItem(m_container);
    m_view->setParent(m_container);
    m_scroller = new TouchScroller;
    EducationSupport::attachScroller(m_scroller, m_container, m_view);
    m_view->setVisible(true);
}

void PersonalizedEducation::unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    ScreenContainer::removeHeldView(m_scroller, m_container, m_view);
}
