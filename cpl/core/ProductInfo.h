// The panel's product table: per product id the model's picture name and the
// sample rates and bit depths that the driver page offers.
#pragma once

#include <cstdint>

struct ProductInfo {
    uint16_t productId;     // 0 ends the table
    const char* modelCode;  // name of the model's PNG resource
    int32_t pageFlags[1];   // 0: the driver page is shown for the model
    int32_t bitDepths[5];   // each list ends at its first -1
    int32_t sampleRates[5];
};

// The first row whose product id equals the low 16 bits of productId, or null.
const ProductInfo* FindProductInfo(uint32_t productId);
// The whole table, its terminating row included.
const ProductInfo* ProductTable();
uint32_t ProductTableRows();
