/*
 * Converts a binary_header to and from its fixed byte form by walking one cursor through the
 * fields, so encode_header and decode_header must keep the same field order and widths.
 */
#include "format/binary_header.h"

#include <algorithm>

namespace {

template <typename T>
void put_le(std::uint8_t*& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        *out++ = static_cast<std::uint8_t>(value >> (8 * i));
}

template <typename T>
T get_le(const std::uint8_t*& in) {
    T value = 0;
    // The cast precedes the shift because a bare byte promotes to int, too narrow for the shift of
    // 56 that the last byte of a 64-bit field needs.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(*in++) << (8 * i);
    return value;
}

}  // namespace

std::array<std::uint8_t, BINARY_HEADER_SIZE> encode_header(const binary_header& h) {
    std::array<std::uint8_t, BINARY_HEADER_SIZE> bytes{};
    std::uint8_t* out = bytes.data();
    out = std::copy(h.magic.begin(), h.magic.end(), out);
    put_le(out, h.version);
    out = std::copy(h.checksum.begin(), h.checksum.end(), out);
    put_le(out, h.pad_offset);
    put_le(out, h.file_mode);
    put_le(out, h.file_size);
    return bytes;
}

// Magic and version come back as found; no value is refused here.
binary_header decode_header(const std::array<std::uint8_t, BINARY_HEADER_SIZE>& bytes) {
    binary_header h;
    const std::uint8_t* in = bytes.data();
    std::copy(in, in + h.magic.size(), h.magic.begin());
    in += h.magic.size();
    h.version = get_le<std::uint16_t>(in);
    std::copy(in, in + h.checksum.size(), h.checksum.begin());
    in += h.checksum.size();
    h.pad_offset = get_le<std::uint64_t>(in);
    h.file_mode = get_le<std::uint32_t>(in);
    h.file_size = get_le<std::uint64_t>(in);
    return h;
}
