/*
 * Checks the product table and its lookup: ids match by their low 16 bits, ids and model codes are
 * unique, and a row with id 0 ends the table.
 */
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ProductInfo.h"

namespace {

TEST(ProductInfo, FindsRowsByTheLow16Bits) {
    ASSERT_NE(FindProductInfo(0xC581), nullptr);
    EXPECT_EQ(FindProductInfo(0xC581)->productId, 0xC581);
    EXPECT_EQ(FindProductInfo(0x1C581), FindProductInfo(0xC581));
    EXPECT_EQ(FindProductInfo(0), nullptr);
    EXPECT_EQ(FindProductInfo(0x1234), nullptr);
    // The low 16 bits are 0, the id of the end row, which must not be handed out as a product.
    EXPECT_EQ(FindProductInfo(0x10000), nullptr);
}

TEST(ProductInfo, TableHoldsThirtyFourRowsAndItsEnd) {
    ASSERT_EQ(ProductTableRows(), 35u);
    EXPECT_EQ(ProductTable()[34].productId, 0);
    std::set<std::string> codes;
    for (uint32_t i = 0; i < 34; ++i) {
        const ProductInfo& row = ProductTable()[i];
        EXPECT_EQ(row.pageFlags[0], 0);
        const size_t length = std::strlen(row.modelCode);
        EXPECT_GE(length, 2u);
        EXPECT_LE(length, 5u);
        codes.insert(row.modelCode);
        // Getting back this very row rules out another row with the same id that would hide it.
        EXPECT_EQ(FindProductInfo(row.productId), &row);
    }
    EXPECT_EQ(codes.size(), 34u);
}

TEST(ProductInfo, RatesAndDepthsByModel) {
    const ProductInfo* two = FindProductInfo(0xC584);
    EXPECT_EQ(two->bitDepths[0], 16);
    EXPECT_EQ(two->bitDepths[1], 24);
    // -1 ends a list, so this model has two depths and two rates, while 0xA374 below has four
    // rates.
    EXPECT_EQ(two->bitDepths[2], -1);
    EXPECT_EQ(two->sampleRates[1], 48000);
    EXPECT_EQ(two->sampleRates[2], -1);
    const ProductInfo* four = FindProductInfo(0xA374);
    EXPECT_EQ(four->sampleRates[3], 96000);
    EXPECT_EQ(four->sampleRates[4], -1);
    EXPECT_EQ(ProductTable()[0].productId, 0xA359);
    EXPECT_EQ(ProductTable()[28].productId, 0x964E);
}

} // namespace
