#pragma once

#include <QtGlobal>

#include <vector>

// cmark-gfm visits every open block quote and list item for each line it
// reads, so its time grows with the nesting depth times the lines: a deep list
// followed by many lines costs seconds. NestingLimit follows the containers
// cmark-gfm opens, line by line, as its block parser does (block quotes and
// list items, and what ends or continues them: fences, HTML blocks, headings,
// blank lines, paragraphs with their lazy continuation lines), and finds where
// a line would open one deeper than the limit. There the marker is escaped, so
// the parser reads it and the rest of the line as text: nesting stays bounded
// and no text is lost.
//
// Where the reading is in doubt (whether a table opened, which the table
// extension decides from its cells), the containers are kept open and the
// lines read for markers: a guess too deep escapes a marker early, only in
// text already nested that deep; a guess too shallow only costs time.
namespace halcyra::chat::markdown {

class NestingLimit
{
public:
    explicit NestingLimit(int maxDepth) : m_maxDepth(maxDepth) {}

    struct Escape
    {
        qsizetype at = -1;       // where a backslash goes (a byte offset into the line), or -1
        bool breaksLine = false; // the line joins a paragraph that holds escaped markers
    };

    // Reads the next line (its bytes as the parser gets them, without the line
    // break) and returns where a backslash goes before a container marker too
    // deep. A line that joins a paragraph holding such text keeps a line of
    // its own if the line before ends with a backslash (a hard break).
    Escape escapeAt(const char *line, qsizetype length);

    struct Line; // a line as the parser walks it

private:
    struct Container
    {
        bool quote = false;
        int width = 0;           // a list item: the columns its content is indented by
        bool hasContent = false; // a list item: whether it holds a block yet
    };
    enum class Leaf : quint8 { none, paragraph, heading, fencedCode, indentedCode, html };

    int m_maxDepth;
    std::vector<Container> m_open; // outermost first
    Leaf m_leaf = Leaf::none;
    char m_fenceChar = 0;
    qsizetype m_fenceLength = 0;
    int m_htmlType = 0;              // 1 to 7, with Leaf::html
    int m_tableDepth = -1;           // the containers around a table that may be open
    bool m_referencesMaybe = false;  // the paragraph may hold link reference definitions alone
    bool m_maybeHeading = false;     // and has had a heading's underline
    bool m_paragraphEscaped = false; // the paragraph holds an escaped marker
    bool m_firstLine = true;
};

} // namespace halcyra::chat::markdown
