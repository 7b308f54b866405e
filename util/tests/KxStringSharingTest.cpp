#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kxutil/KxString.h"

namespace {

// Copies of one record held by several threads are taken and released
// concurrently; the record goes with the last of them.
TEST(KxStringSharing, ConcurrentCopiesAndReleases) {
    KxString original = KxString::FromUtf8("shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = original] {
            for (int i = 0; i < 2000; ++i) {
                KxString local = copy;
                KxString other(local);
                other.Append("!"); // copy on write: never touches the shared record
                ASSERT_STREQ(local.Text(), "shared text");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_STREQ(original.Text(), "shared text");
    EXPECT_TRUE(original.MutableBytes() != nullptr); // sole owner again
}

// Counting lengths on one copy while another thread reads its sharer: the
// shared record is only read.
TEST(KxStringSharing, UpdateLengthsWhileASharerIsRead) {
    KxString original = KxString::FromUtf8("shared text");
    KxString counted = original;
    std::thread reader([copy = original] {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(copy.ByteLength(), 11u);
            ASSERT_EQ(copy.CharCount(), 11u);
        }
    });
    counted.UpdateLengths();
    reader.join();
    EXPECT_FALSE(counted.SharesRecordWith(original));
    EXPECT_EQ(counted.ByteLength(), 11u);
}

} // namespace
