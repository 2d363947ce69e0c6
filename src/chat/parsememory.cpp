#include "chat/parsememory.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

namespace halcyra::chat::markdown {

namespace {

// Every allocation starts after a header holding its size (for realloc),
// aligned as malloc's own: a block's allocations begin `kHeader` short of
// an aligned address, and each takes a multiple of `kAlign`.
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kHeader = sizeof(std::size_t);
static_assert(kHeader < kAlign);

// What an allocation of `bytes` takes, header included (0 on overflow).
constexpr std::size_t spanOf(std::size_t bytes)
{
    return bytes > SIZE_MAX - kHeader - kAlign ? 0 : (bytes + kHeader + kAlign - 1) / kAlign * kAlign;
}

// Freed allocations up to this span are kept on a list per span and given
// out again: a parse frees about a third of what it allocates as it goes
// (the data of each list marker, text nodes merged, strings that grew), and
// without reuse a message of deeply nested lines needed twice the memory of
// its tree, more than the cache holds.
constexpr std::size_t kReusedSpans = 64; // up to 1 KB

struct Block
{
    std::byte *data = nullptr;
    std::size_t size = 0;
};

void unmap(const Block &block)
{
    ::munmap(block.data, block.size);
}

struct Blocks
{
    std::vector<Block> blocks;
    std::size_t current = 0;                      // the block being filled
    std::size_t used = kAlign - kHeader;          // bytes of it taken
    std::array<void *, kReusedSpans + 1> freed{}; // by span / kAlign: each holds the next
    bool open = false;

    ~Blocks() { release(); }

    void release()
    {
        for (const Block &block : blocks)
            unmap(block);
        blocks.clear();
        restart();
    }

    void restart()
    {
        current = 0;
        used = kAlign - kHeader;
        freed.fill(nullptr);
    }

    void *allocate(std::size_t bytes)
    {
        const std::size_t need = spanOf(bytes);
        if (need == 0)
            return nullptr; // overflow
        if (need / kAlign <= kReusedSpans) {
            if (void *&reused = freed[need / kAlign]) {
                void *const pointer = reused;
                std::memcpy(&reused, pointer, sizeof reused);
                std::memcpy(static_cast<std::byte *>(pointer) - kHeader, &bytes, sizeof bytes);
                return pointer;
            }
        }
        while (current < blocks.size() && blocks[current].size - used < need) {
            ++current;
            used = kAlign - kHeader;
        }
        if (current == blocks.size()) {
            const std::size_t size = std::max(ParseMemory::kBlock, (need + kAlign + 4095) / 4096 * 4096);
            // Straight from the system, so that the general heap's own
            // tuning (what it maps, what it gives back) is not thrown off.
            void *data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data == MAP_FAILED)
                return nullptr;
            blocks.push_back({static_cast<std::byte *>(data), size});
            used = kAlign - kHeader;
        }
        std::byte *at = blocks[current].data + used;
        used += need;
        std::memcpy(at, &bytes, sizeof bytes);
        return at + kHeader;
    }

    void free(void *pointer, std::size_t bytes)
    {
        const std::size_t span = spanOf(bytes) / kAlign;
        if (span > kReusedSpans)
            return; // until the parse ends
        std::memcpy(pointer, &freed[span], sizeof(void *));
        freed[span] = pointer;
    }

    // Everything allocated is free again. The blocks this parse reached are
    // kept for the next one (a message parsed again costs no new memory); of
    // the rest, those past `kKept` go back.
    void reset()
    {
        std::size_t keep = std::min(blocks.size(), current + 1);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < keep; ++i)
            kept += blocks[i].size;
        while (keep < blocks.size() && kept + blocks[keep].size <= ParseMemory::kKept)
            kept += blocks[keep++].size;
        for (std::size_t i = keep; i < blocks.size(); ++i)
            unmap(blocks[i]);
        blocks.resize(keep);
        restart();
    }

    std::size_t keptBytes() const
    {
        std::size_t bytes = 0;
        for (const Block &block : blocks)
            bytes += block.size;
        return bytes;
    }
};

thread_local Blocks t_blocks;

std::size_t sizeOf(void *pointer)
{
    std::size_t bytes = 0;
    std::memcpy(&bytes, static_cast<std::byte *>(pointer) - kHeader, sizeof bytes);
    return bytes;
}

void *arenaCalloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void *pointer = t_blocks.allocate(count * size);
    if (pointer)
        std::memset(pointer, 0, count * size);
    return pointer;
}

void *arenaRealloc(void *pointer, std::size_t bytes)
{
    if (!pointer)
        return t_blocks.allocate(bytes);
    const std::size_t old = sizeOf(pointer);
    const std::size_t span = spanOf(bytes);
    auto *at = static_cast<std::byte *>(pointer) - kHeader;
    if (span != 0 && span <= spanOf(old)) {
        std::memcpy(at, &bytes, sizeof bytes);
        return pointer;
    }
    // The newest allocation grows in place where its block has room.
    Blocks &arena = t_blocks;
    const Block &block = arena.blocks[arena.current];
    if (span != 0 && at >= block.data && at < block.data + block.size) {
        const std::size_t offset = std::size_t(at - block.data);
        if (offset + spanOf(old) == arena.used && span <= block.size - offset) {
            arena.used = offset + span;
            std::memcpy(at, &bytes, sizeof bytes);
            return pointer;
        }
    }
    void *moved = arena.allocate(bytes);
    if (moved) {
        std::memcpy(moved, pointer, std::min(old, bytes));
        arena.free(pointer, old);
    }
    return moved;
}

void arenaFree(void *pointer)
{
    if (pointer)
        t_blocks.free(pointer, sizeOf(pointer));
}

cmark_mem g_allocator{arenaCalloc, arenaRealloc, arenaFree};

} // namespace

ParseMemory::ParseMemory()
{
    t_blocks.open = true;
}

ParseMemory::~ParseMemory()
{
    t_blocks.open = false;
    t_blocks.reset();
}

cmark_mem *ParseMemory::allocator() const
{
    return &g_allocator;
}

std::size_t ParseMemory::keptBytes()
{
    return t_blocks.keptBytes();
}

void ParseMemory::release()
{
    if (!t_blocks.open)
        t_blocks.release();
}

} // namespace halcyra::chat::markdown
