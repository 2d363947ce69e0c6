/*
 * Exposes the plan-usage footer and the account section to QML over PlanUsageService. Neither
 * model keeps a copy of the state. Each property reads the service's current state afresh and
 * recomputes through the planusageview functions, and service signals are forwarded as one changed
 * signal. The service is held in a QPointer: once it is gone, the state reads as a default
 * PlanUsageState and the actions do nothing.
 */
#include "services/qml/planusageviewmodels.h"

#include "services/planusageview.h"

#include <QVariantMap>

namespace halcyra::services {

PlanUsageFooterModel::PlanUsageFooterModel(PlanUsageService *service, QString credentialsPath,
                                           QObject *parent)
    : QObject(parent), m_service(service), m_credentialsPath(std::move(credentialsPath))
{
    if (service)
        QObject::connect(service, &PlanUsageService::stateChanged, this, &PlanUsageFooterModel::changed);
}

PlanUsageState PlanUsageFooterModel::state() const
{
    // A deleted service yields a default-constructed state rather than a dangling read.
    return m_service ? m_service->state() : PlanUsageState();
}

QString PlanUsageFooterModel::animationKey() const
{
    return services::animationKey(state());
}

QVariantList PlanUsageFooterModel::bars() const
{
    QVariantList out;
    const PlanUsageState current = state();
    // Gauges exist only in the Ok state. Every other state gives an empty list.
    if (current.kind != PlanUsageState::Kind::Ok)
        return out;
    for (const FooterBar &bar : planBars(current.usage)) {
        QVariantMap item;
        item.insert(QStringLiteral("label"), bar.label);
        // Each bar becomes a map the delegate reads by key: 45 percent gives "45%", fillWidth 16.2
        // and fillOpacity 0.5.
        item.insert(QStringLiteral("percentText"), QString(QString::number(bar.percent) + u'%'));
        item.insert(QStringLiteral("resetLabel"), bar.resetLabel);
        item.insert(QStringLiteral("fillWidth"), gaugeFillWidth(bar.percent));
        item.insert(QStringLiteral("fillOpacity"), gaugeFillOpacity(bar.percent));
        out.append(item);
    }
    return out;
}

bool PlanUsageFooterModel::compact() const
{
    // True only for Ok with three or four present windows.
    return state().kind == PlanUsageState::Kind::Ok && isCompact(planBars(state().usage));
}

QString PlanUsageFooterModel::resetsSummary() const
{
    // The shared summary replaces per-bar reset labels only in the compact layout. Otherwise it is
    // empty.
    return compact() ? services::resetsSummary(planBars(state().usage)) : QString();
}

QString PlanUsageFooterModel::routinesText() const
{
    return state().kind == PlanUsageState::Kind::Ok ? services::routinesText(state().usage) : QString();
}

QString PlanUsageFooterModel::errorText() const
{
    // Empty unless the state is Error, so the footer can bind to it directly.
    return state().kind == PlanUsageState::Kind::Error ? services::errorText(state()) : QString();
}

bool PlanUsageFooterModel::extraUsage() const
{
    // The flag counts only once usage has loaded.
    return state().kind == PlanUsageState::Kind::Ok && state().usage.extraUsageEnabled;
}

void PlanUsageFooterModel::connectAccount()
{
    if (m_service)
        m_service->requestConnect();
}

void PlanUsageFooterModel::continueConnect()
{
    if (m_service)
        m_service->continueConnect();
}

void PlanUsageFooterModel::cancel()
{
    if (m_service)
        m_service->endPreview();
}

ClaudeAccountModel::ClaudeAccountModel(PlanUsageService *service, QObject *parent)
    : QObject(parent), m_service(service)
{
    if (service) {
        // available depends on both the state and the cached credentials, so either signal
        // triggers a reread.
        QObject::connect(service, &PlanUsageService::stateChanged, this, &ClaudeAccountModel::changed);
        QObject::connect(service, &PlanUsageService::cachedCredentialsChanged, this,
                         &ClaudeAccountModel::changed);
    }
}

bool ClaudeAccountModel::available() const
{
    // Needs the Ok state as well as cached credentials.
    return m_service && m_service->state().kind == PlanUsageState::Kind::Ok && m_service->cachedCredentials();
}

QString ClaudeAccountModel::accountLine() const
{
    // Unlike available, the line needs only cached credentials, not the Ok state.
    if (!m_service || !m_service->cachedCredentials())
        return {};
    return services::accountLine(*m_service->cachedCredentials());
}

void ClaudeAccountModel::disconnectAccount()
{
    if (m_service)
        m_service->disconnect();
}

} // namespace halcyra::services
