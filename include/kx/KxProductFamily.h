// Product families: user-mode programs pick devices by the family of one
// product id. Ids are compared on their low 16 bits.
#pragma once

#include <cstdint>

namespace kx_family_detail {

// Each family's ids, a 0 ending each family, a second 0 ending the table.
inline constexpr uint16_t kFamilies[] = {
    0xA361, 0xA362, 0xA364, 0xA366, 0,
    0xA363, 0xA365, 0,
    0x9641, 0x9642, 0x9644, 0x9648, 0x9649, 0x964A, 0,
    0x9646, 0x9653, 0,
    0x9647, 0x964B, 0,
    0xA368, 0xA369, 0xA36A, 0xA36B, 0xA36C, 0xA36F, 0,
    0xA36D, 0xA36E, 0xA370, 0,
    0xC581, 0xC582, 0xC583, 0xC584, 0,
    0x964E, 0x964F, 0x9651, 0,
    0x9656, 0x9657, 0xA374, 0,
    0};

} // namespace kx_family_detail

// The index of the family that holds id, or -1 when it is in none.
constexpr int ProductFamilyOf(uint32_t productId) {
    const uint16_t id = static_cast<uint16_t>(productId);
    int family = 0;
    for (int i = 0; kx_family_detail::kFamilies[i] != 0; ++i, ++family) {
        for (; kx_family_detail::kFamilies[i] != 0; ++i) {
            if (kx_family_detail::kFamilies[i] == id) {
                return family;
            }
        }
    }
    return -1;
}

// Whether a device of productId serves the family of wanted: same family, or
// both in none and equal.
constexpr bool ProductFamilyMatches(uint32_t wanted, uint32_t productId) {
    const int family = ProductFamilyOf(wanted);
    if (family < 0) {
        return static_cast<uint16_t>(wanted) == static_cast<uint16_t>(productId);
    }
    return ProductFamilyOf(productId) == family;
}

static_assert(ProductFamilyMatches(0xC581, 0xC583));
static_assert(!ProductFamilyMatches(0xC581, 0x9642));
static_assert(ProductFamilyMatches(0x9641, 0x9642));
static_assert(ProductFamilyMatches(0x1234, 0x1234));
static_assert(!ProductFamilyMatches(0x1234, 0xC581));
static_assert(ProductFamilyMatches(0x1C581, 0xC584));
