/*
 * Gives QML the command styling by forwarding each call unchanged to styledCommand.
 */
#include "commandtext.h"

#include "approvals/messagetext.h"

namespace halcyra::approvals {

QString CommandText::styled(const QString &shown, int pixelSize, qreal width) const
{
    return styledCommand(shown, pixelSize, width);
}

} // namespace halcyra::approvals
