#pragma once

struct cmark_syntax_extension;

namespace halcyra::chat::markdown {

// cmark-gfm's table extension as the parse attaches it: the same syntax
// extension (its rows, cells and node types, its renderers), with one cost
// held down. On each line that could be a table's delimiter row, the stock
// extension reads the whole paragraph above it to find the header row, which
// is that paragraph's last line: a paragraph of many such lines ("| a | b |"
// and "|-" in turn, none of which open a table) costs the square of its
// length. Here the extension is shown only the paragraph's last line, and
// the paragraph before a table it opens is put in as the stock extension
// puts it in, so each line is read once. A text parses to the same tree
// either way (tests/chat: a differential test over generated texts); only
// the source positions inside a table's header row differ. Created once,
// for the life of the process; safe from any thread.
cmark_syntax_extension *tableSyntax();

} // namespace halcyra::chat::markdown
