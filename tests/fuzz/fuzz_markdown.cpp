// The Markdown document layer and the blocks and rows the chat draws, on
// any bytes: the first byte picks directives on or off, the rest is the text.
// The rows made straight from the document are the blocks' rows.
#include "chat/markdownblocks.h"
#include "chat/markdowndocument.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace halcyra::chat::markdown;
    if (size == 0)
        return 0;
    const bool directives = data[0] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const auto document = Document::parse(text, {directives});
    const QList<Block> blocks = blocksOf(*document);
    const QList<Row> rows = rowsOf(blocks);
    if (rowsOf(*document) != rows) // made straight from the document, as the chat does
        __builtin_trap();
    for (const Row &row : rows) {
        if (row.gutter.size() > kMaxNesting)
            __builtin_trap();
    }
    return 0;
}
