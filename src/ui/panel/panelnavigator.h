#pragma once

#include "ui/panel/navigation.h"
#include "ui/panel/notchviewmodel.h"

#include <QPointer>

namespace halcyra::ui::panel {

// The navigation over the view model of the moment: the application points it
// at the panel of the selected screen (a screen change builds a new one) and
// hands it to every view. Its signals follow the view model it points at, and
// pointing it elsewhere emits both (the views' cover is told the new panel's
// content then and tells the panel what it draws).
class PanelNavigator : public Navigation
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the application")

public:
    explicit PanelNavigator(QObject *parent = nullptr);

    void setViewModel(NotchViewModel *viewModel);
    NotchViewModel *viewModel() const { return m_viewModel; }

    bool exists() const override;
    NotchStatus status() const override;
    NotchContent content() const override;
    NotchOpenReason openReason() const override;
    NotchContentKind shownKind() const override;
    void setCover(std::optional<NotchContentKind> kind) override;
    bool isOnboardingActive() const override;
    bool hasPhysicalNotch() const override;
    void setInputRequestOverrideSize(std::optional<QSizeF> size) override;
    void setOnboardingActive(bool active) override;
    void open(NotchOpenReason reason) override;
    void close(NotchCloseReason reason) override;
    using Navigation::showContent;
    void showContent(const NotchContent &content) override;

private:
    QPointer<NotchViewModel> m_viewModel;
    QMetaObject::Connection m_status;
    QMetaObject::Connection m_content;
};

} // namespace halcyra::ui::panel
