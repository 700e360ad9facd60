// The chunked XOR of a file with pad bytes that file encryption and binary decryption share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/bulk.h"
#include "format/armor.h"
#include "base/fileio.h"

// Input, pad and output move through buffers of this size, so memory stays constant; large
// enough that the system calls cost little beside the copying.
inline constexpr std::size_t CRYPTO_STREAM_CHUNK = 1024 * 1024;

enum class stream_failure { NONE, DATA_READ, PAD_READ, XOR_REFUSED, WRITE };

// XORs size bytes of data with as many pad bytes, a chunk at a time, showing each chunk to
// observe before and handing each result to sink (false from either stops with WRITE). The
// pad bytes come in order from read_pad(buffer, n): where the next n are, read into buffer or
// held elsewhere, nullptr when it cannot give them all. The data descriptor is positioned by
// the caller.
template <typename ReadPad, typename Observe, typename Sink>
stream_failure xor_pad_stream(int data_fd, ReadPad&& read_pad, std::uint64_t size,
                              Observe&& observe, Sink&& sink) {
    // One mapping for both, a huge page where the system has them.
    page_buffer buffers(2 * CRYPTO_STREAM_CHUNK);
    std::uint8_t* const data = buffers.data();
    std::uint8_t* const pad = buffers.data() + CRYPTO_STREAM_CHUNK;
    stream_failure failure = stream_failure::NONE;
    for (std::uint64_t left = size; left > 0 && failure == stream_failure::NONE;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(CRYPTO_STREAM_CHUNK, left));
        const std::uint8_t* pad_bytes = nullptr;
        if (!read_exactly(data_fd, data, n))
            failure = stream_failure::DATA_READ;
        else if (!observe(std::span<const std::uint8_t>(data, n)))
            failure = stream_failure::WRITE;
        else if ((pad_bytes = read_pad(pad, n)) == nullptr)
            failure = stream_failure::PAD_READ;
        else if (universal_xor_operation(data, n, pad_bytes, data) != 0)
            failure = stream_failure::XOR_REFUSED;
        else if (!sink(std::span<const std::uint8_t>(data, n)))
            failure = stream_failure::WRITE;
        left -= n;
    }
    return failure;
}

// The same with the pad bytes read from a descriptor the caller positioned.
template <typename Observe, typename Sink>
stream_failure xor_stream(int data_fd, int pad_fd, std::uint64_t size, Observe&& observe,
                          Sink&& sink) {
    const auto read_pad = [pad_fd](std::uint8_t* buffer, std::size_t n) -> const std::uint8_t* {
        return read_exactly(pad_fd, buffer, n) ? buffer : nullptr;
    };
    return xor_pad_stream(data_fd, read_pad, size, observe, sink);
}

template <typename Sink>
stream_failure xor_stream(int data_fd, int pad_fd, std::uint64_t size, Sink&& sink) {
    return xor_stream(
        data_fd, pad_fd, size, [](std::span<const std::uint8_t>) { return true; }, sink);
}

// 0 with the output file created at path; 1 after "Error: Cannot create output file %s".
