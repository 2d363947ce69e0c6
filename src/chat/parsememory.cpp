#include "chat/parsememory.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

namespace halcyra::chat::markdown {

namespace {

// Every allocation starts after a header holding its size (for realloc),
// aligned as malloc's own.
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kHeader = kAlign;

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
    std::size_t current = 0; // the block being filled
    std::size_t used = 0;    // bytes of it taken
    bool open = false;

    ~Blocks() { release(); }

    void release()
    {
        for (const Block &block : blocks)
            unmap(block);
        blocks.clear();
        current = used = 0;
    }

    void *allocate(std::size_t bytes)
    {
        const std::size_t need = kHeader + (bytes + kAlign - 1) / kAlign * kAlign;
        if (need < bytes)
            return nullptr; // overflow
        while (current < blocks.size() && blocks[current].size - used < need) {
            ++current;
            used = 0;
        }
        if (current == blocks.size()) {
            const std::size_t size = std::max(ParseMemory::kBlock, (need + 4095) / 4096 * 4096);
            // Straight from the system, so that the general heap's own
            // tuning (what it maps, what it gives back) is not thrown off.
            void *data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data == MAP_FAILED)
                return nullptr;
            blocks.push_back({static_cast<std::byte *>(data), size});
            used = 0;
        }
        std::byte *at = blocks[current].data + used;
        used += need;
        std::memcpy(at, &bytes, sizeof bytes);
        return at + kHeader;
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
        current = used = 0;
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
    if (bytes <= old)
        return pointer;
    // The newest allocation grows in place where its block has room.
    Blocks &arena = t_blocks;
    const Block &block = arena.blocks[arena.current];
    auto *at = static_cast<std::byte *>(pointer);
    if (at >= block.data && at < block.data + block.size) {
        const std::size_t offset = std::size_t(at - block.data);
        const std::size_t oldEnd = offset + (old + kAlign - 1) / kAlign * kAlign;
        const std::size_t newEnd = offset + (bytes + kAlign - 1) / kAlign * kAlign;
        if (oldEnd == arena.used && newEnd <= block.size && newEnd > offset) {
            arena.used = newEnd;
            std::memcpy(at - kHeader, &bytes, sizeof bytes);
            return pointer;
        }
    }
    void *moved = arena.allocate(bytes);
    if (moved)
        std::memcpy(moved, pointer, old);
    return moved;
}

void arenaFree(void *) {}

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
