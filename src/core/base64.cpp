/*
 * Converts bytes to and from standard base64 text with '=' padding. Encoding packs each 3 bytes
 * into a 24-bit value and emits four 6-bit alphabet indices. Decoding reverses this through a
 * 256-entry table built at compile time from the same alphabet, so the two directions cannot
 * disagree on a character.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace core {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, including '=', maps to -1, so decoding rejects it.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out.push_back(kAlphabet[v >> 6 & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // Here 1 or 2 bytes remain. For example, "Ma" (0x4D 0x61) packs into 0x4D6100 and encodes as
    // "TWE=".
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[v >> 18 & 63]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out.push_back(rest == 2 ? kAlphabet[v >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Result<std::string> Base64Decode(std::string_view text) {
    // Empty text passes this check and decodes to no bytes.
    if (text.size() % 4 != 0) return Fail("invalid base64: length is not a multiple of 4");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        // Padding is recognised only in the last group. An '=' anywhere else reaches the table and
        // fails as an unexpected character.
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            if (j >= 4 - static_cast<std::size_t>(padding)) {
                v <<= 6;
                continue;
            }
            std::int8_t d = kDecode[static_cast<unsigned char>(text[i + j])];
            if (d < 0) return Fail("invalid base64: unexpected character at offset " + std::to_string(i + j));
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        // Bits that the padding leaves over must be zero, else two texts
        // would decode to the same bytes.
        if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) {
            // For "TWF=", 'F' is 5, which leaves 0x40 in the low byte that the single padding
            // discards. So it fails where "TWE=" succeeds.
            return Fail("invalid base64: non-zero bits before the padding");
        }
        out.push_back(static_cast<char>(v >> 16 & 0xFF));
        // Two padding characters leave one byte, one leaves two, and none leaves all three.
        if (padding < 2) out.push_back(static_cast<char>(v >> 8 & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

}  // namespace core
