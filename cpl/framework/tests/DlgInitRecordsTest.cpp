/*
 * Builds record blocks byte by byte and checks how many records ReadDlgInitRecords returns and
 * whether it reports a cut. A final part looks at the fields of one record and at null arguments.
 */
#include "kxdlg/DlgInitRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The length is passed apart from the data, so that a row can claim more bytes than it holds. All
// numbers are written low byte first, as the reader expects.
std::vector<uint8_t> Record(uint16_t id, uint16_t message, const std::string& data, uint32_t length)
{
    std::vector<uint8_t> out{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(message),
                             static_cast<uint8_t>(message >> 8)};
    for (int s = 0; s < 32; s += 8) {
        out.push_back(static_cast<uint8_t>(length >> s));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t records;
    bool truncated;
};

TEST(DlgInitRecords, ReadsOnlyWhatLiesInside)
{
    // A zero id, which ends the list without counting as a cut.
    const std::vector<uint8_t> end{0, 0};
    const Case cases[] = {
        {"two records and the end", Join({Record(1110, 0x143, std::string("Init\0", 5), 5), Record(1110, 0x143, "B", 1), end}), 2, false},
        {"no end marker", Join({Record(7, 0x143, "x", 1)}), 1, false},
        {"empty", {}, 0, false},
        {"only the end", end, 0, false},
        {"one odd byte", {1}, 0, false},
        {"length beyond the resource", Join({Record(1, 0x143, "abc", 1000)}), 0, true},
        {"length at the u32 limit", Join({Record(1, 0x143, "abc", 0xFFFFFFFFu)}), 0, true},
        {"header cut short", {1, 0, 0x43, 1, 5}, 0, true},
        {"good record, then a cut one", Join({Record(2, 0x180, "ok", 2), Record(3, 0x180, "x", 9)}), 1, true},
        {"zero-length data", Join({Record(4, 0x143, "", 0), end}), 1, false},
        {"records after the end are ignored", Join({end, Record(4, 0x143, "x", 1)}), 0, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so the check fails if the function leaves
        // it unwritten.
        bool truncated = !c.truncated;
        auto records = ReadDlgInitRecords(c.bytes.data(), c.bytes.size(), &truncated);
        EXPECT_EQ(records.size(), c.records) << c.what;
        EXPECT_EQ(truncated, c.truncated) << c.what;
    }
    // The explicit size 5 keeps the zero byte at the end of the data; a string built from the
    // literal alone would stop before it.
    std::vector<uint8_t> one = Record(1110, 0x143, std::string("Init\0", 5), 5);
    // The flag is optional, so null must be accepted.
    auto records = ReadDlgInitRecords(one.data(), one.size(), nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].controlId, 1110);
    EXPECT_EQ(records[0].message, 0x143);
    EXPECT_EQ(records[0].data, std::string("Init\0", 5));
    // A null block gives no records even though the size says 10.
    EXPECT_TRUE(ReadDlgInitRecords(nullptr, 10, nullptr).empty());
}

} // namespace
