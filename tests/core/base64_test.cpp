/*
 * Tests core::Base64Encode and core::Base64Decode. The tests cover the standard vectors in both
 * directions, round trips of byte prefixes, and a list of inputs the decoder must refuse.
 * Base64Decode returns a result that tests as true on success, dereferences to the bytes, and
 * carries error().Text() on failure.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
    // RFC 4648, section 10, plus bytes that use the last two symbols.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\0"s, "+/8A"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(core::Base64Encode(plain), encoded);
        auto decoded = core::Base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded << ": " << decoded.error().Text();
        EXPECT_EQ(*decoded, plain);
    }
}

TEST(Base64Test, AllByteValuesRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // Steps of 37 give lengths 0, 37, 74, 111, 148, 185 and 222. Their remainders mod 3 are 0, 1,
    // 2, 0, 1, 2 and 0, so each padding case (none, "==", "=") is covered.
    for (std::size_t len = 0; len <= bytes.size(); len += 37) {
        auto decoded = core::Base64Decode(core::Base64Encode(bytes.substr(0, len)));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes.substr(0, len));
    }
}

TEST(Base64Test, RejectsAnythingButTheCanonicalForm) {
    // Refused forms: missing padding, padding of the wrong length, nonzero leftover bits ("Zh",
    // "Zm9"), whitespace, padding inside or before data, two padded groups joined, the URL-safe
    // "-_" alphabet, and an embedded NUL.
    for (std::string bad : {"Zg"s, "Zg="s, "Zh=="s, "Zm9="s, "Zm9v\n"s, "Zm 9v"s, "Z=g="s, "===="s, "Zg==Zg=="s,
                            "Zm9v-_=="s, "Zm9\0"s}) {
        auto decoded = core::Base64Decode(bad);
        EXPECT_FALSE(decoded) << "accepted \"" << bad << "\"";
    }
}

}  // namespace
