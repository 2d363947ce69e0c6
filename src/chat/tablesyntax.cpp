#include "chat/tablesyntax.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
// cmark-gfm's own headers for its node and extension records: the paragraph's
// text and the extension's callbacks, of the version this is built against.
#include <cmark-gfm/node.h>
#include <cmark-gfm/syntax_extension.h>

namespace halcyra::chat::markdown {

namespace {

// The stock extension's opening of a table, called with the paragraph cut
// to its last line.
cmark_open_block_func g_stockOpening = nullptr;

// Where the last line of a paragraph's text starts. The parser ends each
// line of a paragraph's text with "\n", whatever ended it in the source.
bufsize_t lastLineStart(const unsigned char *text, bufsize_t size)
{
    bufsize_t start = size - 1;
    while (start > 0 && text[start - 1] != '\n')
        --start;
    return start;
}

// The paragraph the stock extension puts in before a table, of the
// paragraph's lines above the header row: their text with "\|" read as "|",
// trimmed.
void insertParagraphBefore(cmark_node *table, const unsigned char *text, bufsize_t length)
{
    cmark_mem *mem = cmark_node_mem(table);
    cmark_strbuf content;
    cmark_strbuf_init(mem, &content, length + 1);
    for (bufsize_t i = 0; i < length; ++i) {
        if (text[i] == '\\' && i + 1 < length && text[i + 1] == '|')
            continue;
        cmark_strbuf_putc(&content, text[i]);
    }
    cmark_strbuf_trim(&content);
    cmark_node *paragraph = cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, mem);
    cmark_node_set_string_content(paragraph, reinterpret_cast<const char *>(cmark_strbuf_cstr(&content)));
    cmark_strbuf_free(&content);
    if (!cmark_node_insert_before(table, paragraph))
        cmark_node_free(paragraph);
}

cmark_node *openTable(cmark_syntax_extension *self, int indented, cmark_parser *parser, cmark_node *parent,
                      unsigned char *input, int length)
{
    if (indented || cmark_node_get_type(parent) != CMARK_NODE_PARAGRAPH || parent->content.size == 0)
        return g_stockOpening(self, indented, parser, parent, input, length);
    cmark_strbuf &text = parent->content;
    const bufsize_t last = lastLineStart(text.ptr, text.size);
    if (last == 0)
        return g_stockOpening(self, indented, parser, parent, input, length);

    // The paragraph's text is its last line for the call (its end and its
    // terminating zero stay where they are).
    const cmark_strbuf whole = text;
    text.ptr += last;
    text.size -= last;
    text.asize -= last;
    cmark_node *opened = g_stockOpening(self, indented, parser, parent, input, length);
    text = whole;
    if (cmark_node_get_type(parent) != CMARK_NODE_PARAGRAPH)
        insertParagraphBefore(parent, text.ptr, last);
    return opened;
}

} // namespace

cmark_syntax_extension *tableSyntax()
{
    static cmark_syntax_extension *const table = [] {
        cmark_gfm_core_extensions_ensure_registered();
        const cmark_syntax_extension *stock = cmark_find_syntax_extension("table");
        cmark_syntax_extension *own = cmark_syntax_extension_new("table");
        char *const name = own->name;
        *own = *stock;
        own->name = name;
        g_stockOpening = stock->try_opening_block;
        own->try_opening_block = openTable;
        return own;
    }();
    return table;
}

} // namespace halcyra::chat::markdown
