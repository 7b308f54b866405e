/*
 * Runs ReadAll on real files in a temporary folder and compares the returned status and the bytes
 * left in the buffer. The tests write a file, point a KxFile at it and read it into a KxBuffer set
 * up for the case. Together they hold ReadAll to leaving the file as it found it: closed if it was
 * closed, even after a failure, and open at the same position if it was open.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "TempFolder.h"
#include "kxutil/KxReadAll.h"
#include "kxutil/KxStatus.h"

namespace {

// The explicit length keeps zero bytes, which PatternBytes yields at offset 0 and every 251 bytes
// after it.
std::string Contents(const KxBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length());
}

class ReadAllTest : public testing::Test {
protected:
    TempFolder folder;
};

struct GrowthCase {
    size_t fileSize;
    uint32_t growMode;
    uint64_t capacity;
};

// Takes WithParamInterface instead of TestWithParam, which would bring in testing::Test a second
// time beside the fixture.
class ReadAllGrowthTest : public ReadAllTest, public testing::WithParamInterface<GrowthCase> {};

TEST_P(ReadAllGrowthTest, ReadsTheWholeFileAndClosesItAgain)
{
    const GrowthCase& c = GetParam();
    std::string bytes = PatternBytes(c.fileSize);
    folder.Write("a.bin", bytes);
    KxFile file(folder.Path("a.bin"));
    KxBuffer buffer;
    buffer.SetGrowMode(c.growMode);
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusSuccess);
    EXPECT_EQ(buffer.Length(), c.fileSize);
    EXPECT_EQ(buffer.Capacity(), c.capacity);
    EXPECT_EQ(Contents(buffer), bytes);
    EXPECT_FALSE(file.IsOpen());
}

// In mode 0 the capacities are powers of two: 4097 bytes take 8192, while 256 bytes fit in 256
// with no spare byte, and an empty file still leaves 256. For 1500 bytes, mode 1 gives 2048 and
// mode 2 exactly 1500.
INSTANTIATE_TEST_SUITE_P(Modes, ReadAllGrowthTest,
    testing::Values(GrowthCase{10000, 0, 16384}, GrowthCase{1500, 1, 2048}, GrowthCase{1500, 2, 1500},
                    GrowthCase{0, 0, 256}, GrowthCase{256, 0, 256}, GrowthCase{4097, 0, 8192}));

TEST_F(ReadAllTest, AnOpenFileIsLeftOpenAtItsPosition)
{
    std::string bytes = PatternBytes(5000);
    folder.Write("a.bin", bytes);
    KxFile file(folder.Path("a.bin"));
    ASSERT_EQ(file.Open(true, false, false), kKxStatusSuccess);
    // ReadAll must still return all 5000 bytes, not just the 3766 behind this position, and then
    // come back here.
    ASSERT_EQ(file.Seek(1234, 1), 0);
    KxBuffer buffer;
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusSuccess);
    EXPECT_EQ(Contents(buffer), bytes);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Tell(), 1234);
}

TEST_F(ReadAllTest, ReadsOnlyTheWindow)
{
    std::string bytes = PatternBytes(9000);
    folder.Write("a.bin", bytes);
    KxFile file(folder.Path("a.bin"));
    // The window ends at offset 8000 of 9000, so bytes taken from before or after it would show.
    ASSERT_TRUE(file.SetWindow(3000, 5000));
    KxBuffer buffer;
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusSuccess);
    EXPECT_EQ(Contents(buffer), bytes.substr(3000, 5000));
}

TEST_F(ReadAllTest, MissingFileIsNotFound)
{
    KxFile file(folder.Path("missing.json"));
    KxBuffer buffer;
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusNotFound);
    EXPECT_EQ(buffer.Length(), 0u);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(ReadAllTest, FixedBufferTakesNoBytes)
{
    folder.Write("a.bin", "abc");
    KxFile file(folder.Path("a.bin"));
    KxBuffer buffer;
    buffer.SetFixed(true);
    // The buffer may not grow and was given no room, so even three bytes are refused.
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusOutOfMemory);
    EXPECT_EQ(buffer.Length(), 0u);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(ReadAllTest, FixedBufferReadsAnEmptyFile)
{
    folder.Write("a.bin", "");
    KxFile file(folder.Path("a.bin"));
    KxBuffer buffer;
    buffer.SetFixed(true);
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusSuccess);
    EXPECT_EQ(buffer.Length(), 0u);
}

TEST_F(ReadAllTest, StartsTheBufferAnew)
{
    folder.Write("a.bin", "new");
    KxFile file(folder.Path("a.bin"));
    KxBuffer buffer;
    // The old text is longer than the new: overwriting without a reset would leave "new text", and
    // appending "old textnew".
    ASSERT_TRUE(buffer.Append("old text", 8));
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusSuccess);
    EXPECT_EQ(Contents(buffer), "new");
}

// The device configuration is read through a read-only handle, which the
// system refuses to flush; that must not stop the reading.
TEST_F(ReadAllTest, ReadsAReadOnlyConfigurationFile)
{
    const std::string config = R"({"Devices":[{"ProductId":41825,"Backend":"ConduixBackend"}]})";
    folder.Write("KxConfigConduix2_5.json", config);
    // This has to follow Write, since a read-only file cannot be opened for writing.
    ASSERT_TRUE(SetFileAttributesW(folder.WidePath("KxConfigConduix2_5.json").c_str(), FILE_ATTRIBUTE_READONLY));
    KxFile file(folder.Path("KxConfigConduix2_5.json"));
    KxBuffer buffer;
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusSuccess);
    EXPECT_EQ(Contents(buffer), config);
}

TEST_F(ReadAllTest, ReadsAFileThatAnotherReaderHasOpen)
{
    folder.Write("a.bin", "shared");
    // Sharing only reads makes an open that asks for write access fail, so ReadAll must manage
    // with read access.
    HANDLE other = CreateFileW(folder.WidePath("a.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    KxFile file(folder.Path("a.bin"));
    KxBuffer buffer;
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusSuccess);
    EXPECT_EQ(Contents(buffer), "shared");
    CloseHandle(other);
}

TEST_F(ReadAllTest, FileBusyWithAWriterIsAccessDenied)
{
    folder.Write("a.bin", "busy");
    // Share mode 0 shuts out every other open while this handle lives.
    HANDLE writer = CreateFileW(folder.WidePath("a.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    KxFile file(folder.Path("a.bin"));
    KxBuffer buffer;
    EXPECT_EQ(ReadAll(file, buffer), kKxStatusAccessDenied);
    EXPECT_EQ(buffer.Length(), 0u);
    // The handle must be closed before the fixture goes, or the folder's destructor could not
    // delete the file.
    CloseHandle(writer);
}

} // namespace
