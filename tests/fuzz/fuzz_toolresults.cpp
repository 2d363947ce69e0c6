// The readers of tool results and tool-use blocks on any bytes: the first
// line names the tool, the rest is the JSON of its "toolUseResult" (or of a
// message whose "content" holds tool-use blocks).
#include "transcripts/toolresults.h"

#include <QString>

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace halcyra::transcripts;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view name = newline == std::string_view::npos ? input : input.substr(0, newline);
    const std::string_view json =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const QString toolName = QString::fromUtf8(name.data(), qsizetype(name.size()));
    isSubagentTool(toolName);

    simdjson::dom::parser parser;
    const simdjson::padded_string padded(json);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS)
        return 0;
    toolInputAsText(root);
    simdjson::dom::object object;
    if (root.get(object) != simdjson::SUCCESS)
        return 0;
    parseStructuredResult(toolName, object);
    parsePatchHunk(object);
    parseSearchResultItem(object);
    parseQuestionItem(object);
    simdjson::dom::array content;
    if (object["content"].get(content) == simdjson::SUCCESS) {
        parseTodoItems(content);
        for (simdjson::dom::element block : content) {
            simdjson::dom::object blockObject;
            if (block.get(blockObject) == simdjson::SUCCESS)
                parseToolUseBlock(blockObject);
        }
    }
    return 0;
}
