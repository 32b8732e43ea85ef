#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// Checks of our own declarations of COM and Windows Runtime interfaces
// against the published interface ids and vtable slots.
namespace testsupport {

// An interface id (GUID or any 16-byte struct of the same layout) as
// published: "b96d755e-0319-4e92-a296-23436f46a1fc".
template <class G>
std::string GuidText(const G& guid) {
    static_assert(sizeof(G) == 16);
    struct {
        std::uint32_t data1;
        std::uint16_t data2;
        std::uint16_t data3;
        std::uint8_t data4[8];
    } g;
    std::memcpy(&g, &guid, sizeof g);
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2],
                  g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

// The vtable slot a virtual member function occupies, read from the member
// pointer as GCC (the Itanium C++ ABI, also on mingw) represents it: for a
// virtual function the pointer word holds 1 + the slot's byte offset.
template <class M>
std::size_t SlotOf(M member) {
    static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    EXPECT_EQ(words[0] & 1, 1u) << "not a virtual function";
    return (words[0] - 1) / sizeof(void*);
}

}  // namespace testsupport
