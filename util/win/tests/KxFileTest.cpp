/*
 * Exercises KxFile on real files in a temporary folder that the fixture provides to each test. It
 * covers opening, the window (a start offset and a length that limit what the object sees),
 * seeking, reading, writing, truncation and path conversion. Open takes three flags in order:
 * read-only, create when missing, and truncate. Positions count from the window start, not the
 * file start. Tests that change a file through KxFile close it before reading the bytes back with
 * the folder helper, since a writable handle shares nothing.
 */
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "TempFolder.h"
#include "kxutil/KxFile.h"
#include "kxutil/KxStatus.h"

namespace {

constexpr bool kReadOnly = true;
constexpr bool kWritable = false;

class KxFileTest : public testing::Test {
protected:
    TempFolder folder;

    // Shrinks the string to the count that Read returns, so a short read shows up in the
    // comparison. An empty result can mean the end or a failure; the status tells which.
    std::string ReadBytes(KxFile& file, uint64_t size)
    {
        std::string bytes(size, '\0');
        bytes.resize(file.Read(bytes.data(), size));
        return bytes;
    }
};

TEST_F(KxFileTest, NewFileIsWholeAndClosed)
{
    // No such file exists yet: constructing the object neither touches the disk nor sets an error.
    KxFile file(folder.Path("a.bin"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetStatus(), kKxStatusSuccess);
    EXPECT_EQ(file.BaseOffset(), 0);
    EXPECT_EQ(file.WindowLength(), KxFile::kWholeFile);
}

TEST_F(KxFileTest, OpeningAMissingFileReadOnlyIsNotFoundAndLeavesItClosed)
{
    KxFile file(folder.Path("missing.json"));
    EXPECT_EQ(file.Open(kReadOnly, false, false), kKxStatusNotFound);
    // The failure is both returned and kept, so it can still be asked for later.
    EXPECT_EQ(file.GetStatus(), kKxStatusNotFound);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(KxFileTest, OpeningAMissingFileWritableNeedsOpenAlways)
{
    KxFile file(folder.Path("new.bin"));
    EXPECT_EQ(file.Open(kWritable, false, false), kKxStatusNotFound);
    // The refused open must not leave an empty file behind. The same object can then be opened
    // again with other flags.
    EXPECT_FALSE(folder.Exists("new.bin"));
    EXPECT_EQ(file.Open(kWritable, true, false), kKxStatusSuccess);
    EXPECT_TRUE(folder.Exists("new.bin"));
}

TEST_F(KxFileTest, ASecondOpenClosesTheFirstHandle)
{
    folder.Write("a.bin", "abc");
    KxFile file(folder.Path("a.bin"));
    ASSERT_EQ(file.Open(kWritable, false, false), kKxStatusSuccess);
    // The writable handle shares nothing: the second open succeeds only when
    // the first handle is gone.
    EXPECT_EQ(file.Open(kWritable, false, false), kKxStatusSuccess);
    EXPECT_EQ(file.Close(), kKxStatusSuccess);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(KxFileTest, AFileOpenForWritingIsBusyForOthers)
{
    folder.Write("a.bin", "abc");
    KxFile writer(folder.Path("a.bin"));
    ASSERT_EQ(writer.Open(kWritable, false, false), kKxStatusSuccess);
    KxFile reader(folder.Path("a.bin"));
    // The sharing conflict is reported as denied access, not as a status of its own.
    EXPECT_EQ(reader.Open(kReadOnly, false, false), kKxStatusAccessDenied);
    EXPECT_FALSE(reader.IsOpen());
}

using ClosedOperation = std::function<bool(KxFile&)>;  // true when it failed as it should

// Runs one check over operations that report failure differently: a count of 0, a position or size
// of -1, or false.
class KxFileClosedTest : public KxFileTest, public testing::WithParamInterface<ClosedOperation> {};

TEST_P(KxFileClosedTest, FailsWithInvalidHandle)
{
    folder.Write("a.bin", "abc");
    KxFile file(folder.Path("a.bin"));
    // The first call fetches the operation and the second runs it. The file exists, so the failure
    // can only come from its not being open.
    EXPECT_TRUE(GetParam()(file));
    EXPECT_EQ(file.GetStatus(), kKxStatusInvalidHandle);
    EXPECT_EQ(folder.Read("a.bin"), "abc");
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, KxFileClosedTest,
    testing::Values(
        [](KxFile& f) { char b[4]; return f.Read(b, sizeof b) == 0; },
        [](KxFile& f) { return f.Write("xyz", 3) == 0; },
        [](KxFile& f) { return f.Seek(1, 1) == -1; },
        [](KxFile& f) { return f.Tell() == -1; },
        [](KxFile& f) { return f.GetSize() == -1; },
        [](KxFile& f) { return !f.Truncate(); }));

TEST_F(KxFileTest, ReadOnlyFileAnswersSizeAndSeek)
{
    folder.Write("config.json", "{\"Devices\":[]}");
    KxFile file(folder.Path("config.json"));
    ASSERT_EQ(file.Open(kReadOnly, false, false), kKxStatusSuccess);
    // The text is 14 bytes long; the backslashes belong to the C++ literal.
    EXPECT_EQ(file.GetSize(), 14);
    EXPECT_EQ(file.GetStatus(), kKxStatusSuccess);
    // Seek returns where the position was, so the move to 5 shows only in Tell.
    EXPECT_EQ(file.Seek(5, 1), 0);
    EXPECT_EQ(file.GetStatus(), kKxStatusSuccess);
    EXPECT_EQ(file.Tell(), 5);
}

TEST_F(KxFileTest, ReadOnlyFileRefusesWrites)
{
    folder.Write("a.bin", "abc");
    KxFile file(folder.Path("a.bin"));
    ASSERT_EQ(file.Open(kReadOnly, false, false), kKxStatusSuccess);
    EXPECT_EQ(file.Write("xyz", 3), 0u);
    EXPECT_EQ(file.GetStatus(), kKxStatusAccessDenied);
    EXPECT_FALSE(file.Truncate());
    // Only a negative status is required here, whereas the refused write must give denied access.
    EXPECT_LT(file.GetStatus(), 0);
    file.Close();
    EXPECT_EQ(folder.Read("a.bin"), "abc");
}

TEST_F(KxFileTest, WindowLimitsSizeAndReads)
{
    std::string bytes = PatternBytes(120);
    folder.Write("a.bin", bytes);
    KxFile file(folder.Path("a.bin"));
    // The window asks for bytes 100 to 149 of a 120-byte file, so 20 remain. The size and the
    // first read are both cut to that.
    ASSERT_TRUE(file.SetWindow(100, 50));
    ASSERT_EQ(file.Open(kReadOnly, false, false), kKxStatusSuccess);
    EXPECT_EQ(file.GetSize(), 20);
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(ReadBytes(file, 64), bytes.substr(100, 20));
    EXPECT_EQ(ReadBytes(file, 64), "");
    // Reading at the end gives no bytes but is not an error.
    EXPECT_EQ(file.GetStatus(), kKxStatusSuccess);
}

TEST_F(KxFileTest, WindowStopsReadsAtItsEnd)
{
    std::string bytes = PatternBytes(120);
    folder.Write("a.bin", bytes);
    KxFile file(folder.Path("a.bin"));
    ASSERT_TRUE(file.SetWindow(10, 30));
    ASSERT_EQ(file.Open(kReadOnly, false, false), kKxStatusSuccess);
    EXPECT_EQ(file.GetSize(), 30);
    EXPECT_EQ(ReadBytes(file, 25), bytes.substr(10, 25));
    // The window ends at file position 40. After 25 bytes from 10 the read stands at 35, so 5 of
    // the 25 requested are left.
    EXPECT_EQ(ReadBytes(file, 25), bytes.substr(35, 5));
}

TEST_F(KxFileTest, WindowStartingPastTheEndHasNoBytes)
{
    folder.Write("a.bin", PatternBytes(50));
    KxFile file(folder.Path("a.bin"));
    ASSERT_TRUE(file.SetWindow(100, KxFile::kWholeFile));
    ASSERT_EQ(file.Open(kReadOnly, false, false), kKxStatusSuccess);
    // A start 50 bytes past the end gives size 0, not a negative number, and the open still
    // succeeds.
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_EQ(ReadBytes(file, 10), "");
}

struct WindowCase {
    int64_t baseOffset;
    int64_t length;
};

class KxFileBadWindowTest : public KxFileTest, public testing::WithParamInterface<WindowCase> {};

TEST_P(KxFileBadWindowTest, IsRefusedAndChangesNothing)
{
    KxFile file(folder.Path("a.bin"));
    // Sets values that differ from a new file's, so a refused call that reset the window would be
    // noticed as well.
    ASSERT_TRUE(file.SetWindow(7, 9));
    EXPECT_FALSE(file.SetWindow(GetParam().baseOffset, GetParam().length));
    EXPECT_EQ(file.BaseOffset(), 7);
    EXPECT_EQ(file.WindowLength(), 9);
}

// Refused are a negative start, also together with kWholeFile, a negative length, and a start and
// length whose sum overflows int64_t, as the maximum plus 1 does.
INSTANTIATE_TEST_SUITE_P(Values, KxFileBadWindowTest,
    testing::Values(WindowCase{-1, 10}, WindowCase{0, -2}, WindowCase{std::numeric_limits<int64_t>::max(), 1},
                    WindowCase{std::numeric_limits<int64_t>::min(), KxFile::kWholeFile}));

TEST_F(KxFileTest, WindowCannotChangeWhileOpen)
{
    folder.Write("a.bin", "abc");
    KxFile file(folder.Path("a.bin"));
    ASSERT_EQ(file.Open(kReadOnly, false, false), kKxStatusSuccess);
    // The window must be set before Open; while the file is open the call fails and the old window
    // stays.
    EXPECT_FALSE(file.SetWindow(1, 1));
    EXPECT_EQ(file.BaseOffset(), 0);
}

TEST_F(KxFileTest, SeekStopsAtTheEndAndReturnsThePreviousPosition)
{
    folder.Write("a.bin", PatternBytes(10));
    KxFile file(folder.Path("a.bin"));
    ASSERT_EQ(file.Open(kReadOnly, false, false), kKxStatusSuccess);
    EXPECT_EQ(file.Seek(3, 1), 0);
    // A target past the end is cut to 10 and counts as success, so a caller that must know where
    // it landed has to ask Tell.
    EXPECT_EQ(file.Seek(1000, 1), 3);
    EXPECT_EQ(file.GetStatus(), kKxStatusSuccess);
    EXPECT_EQ(file.Tell(), 10);
}

// One seek from position 5 and what it must leave behind. A position is negative when it lies
// before the window start but still inside the file.
struct SeekCase {
    int64_t offset;
    int32_t origin;
    int64_t result;    // the previous position, or -1
    int32_t status;
    int64_t position;  // afterwards
};

class KxFileSeekTest : public KxFileTest, public testing::WithParamInterface<SeekCase> {};

// A window of 20 bytes at 10 in a 40-byte file, positioned at 5 in the window.
TEST_P(KxFileSeekTest, MovesWithinTheWindow)
{
    folder.Write("a.bin", PatternBytes(40));
    KxFile file(folder.Path("a.bin"));
    ASSERT_TRUE(file.SetWindow(10, 20));
    ASSERT_EQ(file.Open(kReadOnly, false, false), kKxStatusSuccess);
    // The position is now 5 in the window, or 15 in the file, which is why each successful case
    // returns 5.
    ASSERT_EQ(file.Seek(5, 1), 0);
    const SeekCase& c = GetParam();
    // The extreme offsets must not wrap: from 5, the int64_t maximum is cut to 20 and the minimum
    // fails. A failed seek leaves the position at 5.
    EXPECT_EQ(file.Seek(c.offset, c.origin), c.result);
    EXPECT_EQ(file.GetStatus(), c.status);
    EXPECT_EQ(file.Tell(), c.position);
}

// Positions are relative to the window start; only a target before position
// 0 of the file fails, and other origins target file position 0.
INSTANTIATE_TEST_SUITE_P(Origins, KxFileSeekTest,
    testing::Values(
        SeekCase{2, 0, 5, kKxStatusSuccess, 7},           // from the current position
        SeekCase{-5, 0, 5, kKxStatusSuccess, 0},
        SeekCase{-15, 0, 5, kKxStatusSuccess, -10},       // file position 0, before the window
        SeekCase{-16, 0, -1, kKxStatusSeekError, 5},      // before file position 0
        SeekCase{12, 1, 5, kKxStatusSuccess, 12},         // from the window start
        SeekCase{25, 1, 5, kKxStatusSuccess, 20},         // cut to the window end
        SeekCase{-5, 1, 5, kKxStatusSuccess, -5},
        SeekCase{-11, 1, -1, kKxStatusSeekError, 5},
        SeekCase{9, 7, 5, kKxStatusSuccess, -10},         // other origins: file position 0
        SeekCase{9, -1, 5, kKxStatusSuccess, -10},
        SeekCase{std::numeric_limits<int64_t>::max(), 0, 5, kKxStatusSuccess, 20},
        SeekCase{std::numeric_limits<int64_t>::min(), 0, -1, kKxStatusSeekError, 5}));

TEST_F(KxFileTest, SeekingBeforeTheStartOfAWholeFileFails)
{
    folder.Write("a.bin", PatternBytes(10));
    KxFile file(folder.Path("a.bin"));
    ASSERT_EQ(file.Open(kReadOnly, false, false), kKxStatusSuccess);
    // With no window set, the window start is file position 0, so the same move that succeeds in
    // the windowed cases fails here.
    EXPECT_EQ(file.Seek(-5, 1), -1);
    EXPECT_EQ(file.GetStatus(), kKxStatusSeekError);
}

TEST_F(KxFileTest, WritableOpenAppends)
{
    folder.Write("log.txt", "one ");
    KxFile file(folder.Path("log.txt"));
    ASSERT_EQ(file.Open(kWritable, false, false), kKxStatusSuccess);
    // A writable open without truncation starts at the end, so the write adds to the old text
    // instead of replacing it.
    EXPECT_EQ(file.Tell(), 4);
    EXPECT_EQ(file.Write("two", 3), 3u);
    EXPECT_EQ(file.GetSize(), 7);
    file.Close();
    EXPECT_EQ(folder.Read("log.txt"), "one two");
}

TEST_F(KxFileTest, TruncatingOpenEndsTheFileAtTheWindowStart)
{
    folder.Write("a.bin", "0123456789");
    KxFile file(folder.Path("a.bin"));
    ASSERT_TRUE(file.SetWindow(4, KxFile::kWholeFile));
    // Truncation cuts at the window start, not at the file start: the four bytes before it survive
    // and the new ones follow them.
    ASSERT_EQ(file.Open(kWritable, false, true), kKxStatusSuccess);
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_EQ(file.Write("ab", 2), 2u);
    file.Close();
    EXPECT_EQ(folder.Read("a.bin"), "0123ab");
}

TEST_F(KxFileTest, WritesStayInsideTheWindow)
{
    folder.Write("a.bin", "0123456789AB");
    KxFile file(folder.Path("a.bin"));
    // The window covers file bytes 4 to 7, the digits 4567.
    ASSERT_TRUE(file.SetWindow(4, 4));
    ASSERT_EQ(file.Open(kWritable, false, false), kKxStatusSuccess);
    EXPECT_EQ(file.Tell(), 4);  // at the window end
    // Opening left the position at the window end, so there is no room, although the file itself
    // goes on.
    EXPECT_EQ(file.Write("xyz", 3), 0u);
    EXPECT_EQ(file.Seek(1, 1), 4);
    // From position 1 only three bytes fit: w, x and y replace 5, 6 and 7, z is dropped, and the
    // bytes behind the window stay.
    EXPECT_EQ(file.Write("wxyz", 4), 3u);
    file.Close();
    EXPECT_EQ(folder.Read("a.bin"), "01234wxy89AB");
}

TEST_F(KxFileTest, TruncateEndsTheFileAtThePosition)
{
    folder.Write("a.bin", "0123456789");
    KxFile file(folder.Path("a.bin"));
    ASSERT_EQ(file.Open(kWritable, false, false), kKxStatusSuccess);
    // Opening placed the position at 10; without this move Truncate would cut nothing.
    ASSERT_EQ(file.Seek(6, 1), 10);
    EXPECT_TRUE(file.Truncate());
    EXPECT_EQ(file.GetSize(), 6);
    file.Close();
    EXPECT_EQ(folder.Read("a.bin"), "012345");
}

TEST_F(KxFileTest, NullBufferIsRefused)
{
    folder.Write("a.bin", "0123456789");
    KxFile file(folder.Path("a.bin"));
    ASSERT_EQ(file.Open(kWritable, false, false), kKxStatusSuccess);
    EXPECT_EQ(file.Write(nullptr, 4), 0u);
    EXPECT_LT(file.GetStatus(), 0);
    // The old position of 10 shows that the refused write moved nothing. Going back to 0 also puts
    // bytes ahead, so the empty read below is not just the end of the file.
    EXPECT_EQ(file.Seek(0, 1), 10);
    EXPECT_EQ(file.Read(nullptr, 4), 0u);
    EXPECT_LT(file.GetStatus(), 0);
    file.Close();
    EXPECT_EQ(folder.Read("a.bin"), "0123456789");
}

TEST_F(KxFileTest, PathIsUtf8)
{
    const std::string name = "caf\xC3\xA9-\xE2\x82\xAC.json";  // café-€.json
    KxFile file(folder.Path(name));
    ASSERT_EQ(file.Open(kWritable, true, false), kKxStatusSuccess);
    EXPECT_EQ(file.Write("{}", 2), 2u);
    file.Close();
    EXPECT_EQ(folder.Read(name), "{}");
    // Looks the file up by its UTF-16 name without KxFile, so a name created from wrongly
    // converted bytes would not be found.
    EXPECT_NE(GetFileAttributesW(folder.WidePath(name).c_str()), INVALID_FILE_ATTRIBUTES);
}

struct BadPathCase {
    const char* name;
    std::string suffix;  // behind the path of an existing file "cut"
    bool writable;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const BadPathCase& c, std::ostream* out)
{
    *out << c.name;
}

class KxFileBadPathTest : public KxFileTest, public testing::WithParamInterface<BadPathCase> {};

// A path that does not convert whole is refused: cut short, it would name the
// file "cut" instead, and a writable open would change that file.
TEST_P(KxFileBadPathTest, IsRefusedAndTouchesNoOtherFile)
{
    // This is the file that a shortened path would hit; its content must survive.
    folder.Write("cut", "abc");
    const BadPathCase& c = GetParam();
    std::string path = std::string(folder.Path("cut").Text()) + c.suffix;
    KxFile file(KxString::FromUtf8(path.c_str()));
    // Creating and truncating are both requested, so a path wrongly accepted on a writable open
    // would leave a visible change.
    EXPECT_EQ(file.Open(c.writable ? kWritable : kReadOnly, true, true), kKxStatusBadPath);
    EXPECT_EQ(file.GetStatus(), kKxStatusBadPath);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(folder.Read("cut"), "abc");
}

// The first byte can only continue a sequence, 0xFF never occurs in UTF-8, and C0 80 is an
// overlong form of zero that could end the name early. The last suffix alone already exceeds the
// kPathUnits - 1 units that fit.
INSTANTIATE_TEST_SUITE_P(Paths, KxFileBadPathTest,
    testing::Values(
        BadPathCase{"StrayContinuationByte", "\x80tail", false},
        BadPathCase{"InvalidLeadByteWritable", "\xFF.json", true},
        BadPathCase{"SequenceDecodingToZero", "\xC0\x80.json", true},
        BadPathCase{"LongerThanTheUnitBuffer", std::string(KxFile::kPathUnits, 'y'), true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
