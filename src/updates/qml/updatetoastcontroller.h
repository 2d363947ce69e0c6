#pragma once

#include "updates/updatetoastpresenter.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace halcyra::updates {

// The toast's close action for QML: dismisses through the presenter on the
// panel's view model of the moment.
class UpdateToastController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by start-up")
public:
    UpdateToastController(UpdateToastPresenter &presenter, QObject *viewModel, QObject *parent = nullptr)
        : QObject(parent), m_presenter(&presenter), m_viewModel(viewModel)
    {
    }
    void setViewModel(QObject *viewModel) { m_viewModel = viewModel; }
    Q_INVOKABLE void dismiss()
    {
        if (m_presenter)
            m_presenter->dismiss(m_viewModel);
    }

private:
    QPointer<UpdateToastPresenter> m_presenter;
    QPointer<QObject> m_viewModel;
};

} // namespace halcyra::updates
