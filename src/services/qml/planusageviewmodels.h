#pragma once

#include "services/planusageservice.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace halcyra::services {

// The plan-usage footer under the session list, over the service's state.
// Connect (also Retry and Reconnect), Continue and Cancel go to the service.
class PlanUsageFooterModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
    Q_PROPERTY(QString animationKey READ animationKey NOTIFY changed)
    Q_PROPERTY(QVariantList bars READ bars NOTIFY changed)
    Q_PROPERTY(bool compact READ compact NOTIFY changed)
    Q_PROPERTY(QString resetsSummary READ resetsSummary NOTIFY changed)
    Q_PROPERTY(QString routinesText READ routinesText NOTIFY changed)
    Q_PROPERTY(bool extraUsage READ extraUsage NOTIFY changed)
    Q_PROPERTY(QString credentialsPath READ credentialsPath CONSTANT)
    // What went wrong, in the error state; empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    // `credentialsPath` is what the texts name as the place read from.
    explicit PlanUsageFooterModel(PlanUsageService *service, QString credentialsPath = {},
                                  QObject *parent = nullptr);

    QString stateName() const { return kindName(state().kind); }
    QString animationKey() const;
    QVariantList bars() const;
    bool compact() const;
    QString resetsSummary() const;
    QString routinesText() const;
    bool extraUsage() const;
    QString credentialsPath() const { return m_credentialsPath; }
    QString errorText() const;

    Q_INVOKABLE void connectAccount();
    Q_INVOKABLE void continueConnect();
    Q_INVOKABLE void cancel();

signals:
    void changed();

private:
    PlanUsageState state() const;

    QPointer<PlanUsageService> m_service;
    QString m_credentialsPath;
};

// The menu's Claude account section: "e-mail · plan" and Disconnect. Shown by
// the menu while usage is loaded and credentials are cached.
class ClaudeAccountModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString accountLine READ accountLine NOTIFY changed)

public:
    explicit ClaudeAccountModel(PlanUsageService *service, QObject *parent = nullptr);

    bool available() const;
    QString accountLine() const;
    Q_INVOKABLE void disconnectAccount();

signals:
    void changed();

private:
    QPointer<PlanUsageService> m_service;
};

} // namespace halcyra::services
