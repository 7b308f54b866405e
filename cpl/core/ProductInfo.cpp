/*
 * Holds the fixed table of known models and looks rows up by product id. The dialog takes the
 * picture name and page flag from a row, the driver page its rates and depths. The last row has id
 * 0 and ends the search, so new rows belong before it.
 */
#include "ProductInfo.h"

namespace {

#define KX_TWO_RATES {44100, 48000, -1, -1, -1}
#define KX_FOUR_RATES {44100, 48000, 88200, 96000, -1}
// Rates are passed by macro name because a braced list written in place would be split at its
// commas. All rows share 16 and 24 bit and a page flag of 0.
#define KX_ROW(id, code, rates) {id, code, {0}, {16, 24, -1, -1, -1}, rates}

const ProductInfo kProducts[] = {
    KX_ROW(0xA359, "A359", KX_TWO_RATES), KX_ROW(0xA467, "A467", KX_TWO_RATES),
    KX_ROW(0xA361, "A361", KX_TWO_RATES), KX_ROW(0xA362, "A362", KX_TWO_RATES),
    KX_ROW(0xA364, "A364", KX_TWO_RATES), KX_ROW(0xA366, "A366", KX_TWO_RATES),
    KX_ROW(0xA363, "A363", KX_TWO_RATES), KX_ROW(0xA365, "A365", KX_TWO_RATES),
    KX_ROW(0x9648, "9648", KX_TWO_RATES), KX_ROW(0x9649, "9649", KX_TWO_RATES),
    KX_ROW(0x964A, "964A", KX_TWO_RATES), KX_ROW(0xA368, "A368", KX_TWO_RATES),
    KX_ROW(0xA369, "A369", KX_TWO_RATES), KX_ROW(0xA36A, "A36A", KX_TWO_RATES),
    KX_ROW(0xA36B, "A36B", KX_TWO_RATES), KX_ROW(0xA36C, "A36C", KX_TWO_RATES),
    KX_ROW(0xA36F, "A36F", KX_TWO_RATES), KX_ROW(0xA36D, "A36D", KX_TWO_RATES),
    KX_ROW(0xA36E, "A36E", KX_TWO_RATES), KX_ROW(0xA370, "A370", KX_TWO_RATES),
    KX_ROW(0x9646, "9646", KX_TWO_RATES), KX_ROW(0x9653, "9653", KX_TWO_RATES),
    KX_ROW(0x9647, "9647", KX_TWO_RATES), KX_ROW(0x964B, "964B", KX_TWO_RATES),
    KX_ROW(0xC581, "C581", KX_TWO_RATES), KX_ROW(0xC582, "C582", KX_TWO_RATES),
    KX_ROW(0xC583, "C583", KX_TWO_RATES), KX_ROW(0xC584, "C584", KX_TWO_RATES),
    KX_ROW(0x964E, "964E", KX_FOUR_RATES), KX_ROW(0x964F, "964F", KX_FOUR_RATES),
    KX_ROW(0x9651, "9651", KX_FOUR_RATES), KX_ROW(0x9656, "9656", KX_FOUR_RATES),
    KX_ROW(0x9657, "9657", KX_FOUR_RATES), KX_ROW(0xA374, "A374", KX_FOUR_RATES),
    {0, nullptr, {0}, {-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}},
};

#undef KX_ROW
#undef KX_FOUR_RATES
#undef KX_TWO_RATES

// 34 models and the terminating row; adjust it when adding a model.
static_assert(sizeof(kProducts) / sizeof(kProducts[0]) == 35);
static_assert(sizeof(void*) != 8 || sizeof(ProductInfo) == 64);

} // namespace

const ProductInfo* FindProductInfo(uint32_t productId) {
    // 0x1A359 finds the row of 0xA359. An id whose low 16 bits are 0 gives null, as the loop stops
    // at the terminator before comparing.
    const uint16_t id = static_cast<uint16_t>(productId);
    for (const ProductInfo* row = kProducts; row->productId != 0; ++row) {
        if (row->productId == id) {
            return row;
        }
    }
    return nullptr;
}

const ProductInfo* ProductTable() {
    return kProducts;
}

uint32_t ProductTableRows() {
    return sizeof(kProducts) / sizeof(kProducts[0]);
}
