// The block buffering shared by the digest engines that compress fixed-size
// blocks: feeding bytes in any pieces, and the start of the final padding.
// Compress is called with a pointer to kBlock bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::blockfeed {

// Feeds Size bytes at Data: completes a partial block in Buffer, hands the
// whole blocks straight from Data to CompressMany(Blocks, N) in one call and
// keeps the tail in Buffer. Count is the number of bytes fed so far and
// grows by Size. Size below 1 or a null Data does nothing.
template <std::size_t kBlock, typename CompressMany>
void FeedBlockRuns(std::uint64_t& count, std::uint8_t* buffer, const void* data, std::int32_t size,
                   CompressMany compressMany) {
    if (size < 1 || !data) return;
    auto p = static_cast<const std::uint8_t*>(data);
    auto n = static_cast<std::size_t>(size);
    const std::size_t fill = static_cast<std::size_t>(count % kBlock);
    count += n;
    if (fill > 0) {
        if (n < kBlock - fill) {
            std::memcpy(buffer + fill, p, n);
            return;
        }
        const std::size_t part = kBlock - fill;
        std::memcpy(buffer + fill, p, part);
        compressMany(buffer, 1);
        p += part;
        n -= part;
    }
    if (n >= kBlock) {
        compressMany(p, n / kBlock);
        p += n / kBlock * kBlock;
        n %= kBlock;
    }
    if (n > 0) std::memcpy(buffer, p, n);
}

// FeedBlockRuns for a compression that takes one block at a time:
// Compress(Block) is called for each whole block in order.
template <std::size_t kBlock, typename Compress>
void FeedBlocks(std::uint64_t& count, std::uint8_t* buffer, const void* data, std::int32_t size,
                Compress compress) {
    FeedBlockRuns<kBlock>(count, buffer, data, size,
                          [&compress](const std::uint8_t* blocks, std::size_t n) {
                              for (std::size_t i = 0; i < n; ++i) compress(blocks + i * kBlock);
                          });
}

// Puts Marker after the Count bytes fed (Count mod kBlock of them in Buffer)
// and zeros up to offset Tail, where the caller writes its length field.
// When the marker leaves no room before Tail, the block is zero-filled and
// compressed first and the zeros go into a fresh block.
template <std::size_t kBlock, typename Compress>
void PadToTail(std::uint64_t count, std::uint8_t* buffer, std::uint8_t marker, std::size_t tail,
               Compress compress) {
    std::size_t p = static_cast<std::size_t>(count % kBlock);
    buffer[p++] = marker;
    if (p > tail) {
        std::memset(buffer + p, 0, kBlock - p);
        compress(buffer);
        p = 0;
    }
    std::memset(buffer + p, 0, tail - p);
}

}  // namespace corvane::blockfeed
