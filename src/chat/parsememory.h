#pragma once

#include <cstddef>

struct cmark_mem;

namespace halcyra::chat::markdown {

// The parser's memory for one parse on this thread. A parse makes many small
// nodes and strings and frees them all at its end; taken from the general
// heap, a large message's share went back to the system after each parse
// and was faulted in again by the next, so a message four times as long took
// up to twenty-five times as long. Here an allocation is a bump in blocks the
// thread keeps, a small one freed is given out again to the next of its size
// (a parse frees about a third of what it takes as it goes), and the end of
// the parse frees it all at once, tree included, keeping up to `kKept` bytes
// of blocks for the next one.
class ParseMemory
{
public:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;
    static constexpr std::size_t kKept = std::size_t(16) << 20;

    // Open for one parse on this thread (not nested): its allocator, whose
    // memory stays good until the object is destroyed.
    ParseMemory();
    ~ParseMemory();
    ParseMemory(const ParseMemory &) = delete;
    ParseMemory &operator=(const ParseMemory &) = delete;

    cmark_mem *allocator() const;

    // The bytes of blocks this thread holds between parses.
    static std::size_t keptBytes();
    // Hands the thread's kept blocks back (when the app goes idle).
    static void release();
};

} // namespace halcyra::chat::markdown
