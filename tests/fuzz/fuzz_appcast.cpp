// The update feed's parser on any bytes, and the choice of its newest item.
#include "updates/appcast.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace halcyra::updates;
    const auto feed = parseAppcast(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (feed)
        newestItem(feed->items);
    return 0;
}
