// Which file a path names: characters beyond U+FFFF and paths longer than
// MAX_PATH.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "KxWidePath.h"
#include "TempFolder.h"
#include "kxutil/KxFile.h"
#include "kxutil/KxStatus.h"

namespace {

constexpr bool kReadOnly = true;
constexpr bool kWritable = false;

std::string ReadWhole(KxFile& file)
{
    std::string bytes(64, '\0');
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
}

TEST(KxFilePath, FourByteCharacterNamesTheFileWithItsSurrogatePair)
{
    TempFolder folder;
    const std::string name = "a\xF0\x9F\x98\x80.txt";  // a, U+1F600, .txt
    KxFile file(folder.Path(name));
    ASSERT_EQ(file.Open(kWritable, true, false), kKxStatusSuccess);
    EXPECT_EQ(file.Write("{}", 2), 2u);
    file.Close();

    std::wstring pair = folder.WidePath("a") + L"\U0001F600.txt";
    std::wstring cut = folder.WidePath("a") + L"\uF600.txt";
    EXPECT_NE(GetFileAttributesW(pair.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(cut.c_str()), INVALID_FILE_ATTRIBUTES);

    // The same name coming from UTF-16, each half of the pair on its own.
    KxFile again{KxString(pair.c_str())};
    ASSERT_EQ(again.Open(kReadOnly, false, false), kKxStatusSuccess);
    EXPECT_EQ(ReadWhole(again), "{}");
}

// A path of exactly units UTF-16 units below the temporary folder, its
// folders created on the way, all removed again.
class LongPath {
public:
    explicit LongPath(const TempFolder& folder, size_t units) : _path(folder.WidePath(""))
    {
        _path.pop_back();  // the separator WidePath("") ends with
        while (units - _path.size() > 201) {
            _path += L"\\" + std::wstring(199, L'd');
            EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + _path).c_str(), nullptr)) << GetLastError();
            _folders.push_back(_path);
        }
        _path += L"\\" + std::wstring(units - _path.size() - 1, L'f');
    }

    ~LongPath()
    {
        DeleteFileW((L"\\\\?\\" + _path).c_str());
        for (auto folder = _folders.rbegin(); folder != _folders.rend(); ++folder) {
            RemoveDirectoryW((L"\\\\?\\" + *folder).c_str());
        }
    }

    const std::wstring& Wide() const { return _path; }
    KxString Utf8() const { return KxString::FromUtf8(WideToUtf8(_path).c_str()); }

private:
    std::wstring _path;
    std::vector<std::wstring> _folders;
};

class KxFileLongPathTest : public testing::TestWithParam<size_t> {};

TEST_P(KxFileLongPathTest, OpensCreatesAndReadsBack)
{
    TempFolder folder;
    LongPath path(folder, GetParam());
    ASSERT_EQ(path.Wide().size(), GetParam());

    KxFile writer(path.Utf8());
    ASSERT_EQ(writer.Open(kWritable, true, false), kKxStatusSuccess);
    EXPECT_EQ(writer.Write("long", 4), 4u);
    writer.Close();

    EXPECT_NE(GetFileAttributesW((L"\\\\?\\" + path.Wide()).c_str()), INVALID_FILE_ATTRIBUTES);
    KxFile reader(path.Utf8());
    ASSERT_EQ(reader.Open(kReadOnly, false, false), kKxStatusSuccess);
    EXPECT_EQ(ReadWhole(reader), "long");
}

// Under Wine the host's own limit on a name (4096 bytes) applies to the name
// that the Windows one maps to, which is longer by the prefix's folder: files
// stop short of that; the longest path is checked in its conversion below.
INSTANTIATE_TEST_SUITE_P(Units, KxFileLongPathTest, testing::Values(259, 260, 261, 300, 1000, 3800));

// The longest path that converts reaches the system whole, in the long form;
// one unit more is refused.
TEST(KxFilePath, LongestPathKeepsEveryUnit)
{
    std::string path = "C:\\" + std::string(4092, 'p');
    ASSERT_EQ(path.size(), KxFile::kPathUnits - 1);
    std::wstring wide;
    ASSERT_EQ(KxWidePathOf(path.c_str(), &wide), kKxStatusSuccess);
    EXPECT_EQ(wide, L"\\\\?\\" + Utf8ToWide(path));
    path += 'p';
    EXPECT_EQ(KxWidePathOf(path.c_str(), &wide), kKxStatusBadPath);
    KxFile file(KxString::FromUtf8(path.c_str()));
    EXPECT_EQ(file.Open(kReadOnly, false, false), kKxStatusBadPath);
}

TEST(KxFilePath, LongPathToAMissingFileIsNotFound)
{
    TempFolder folder;
    LongPath path(folder, 1000);
    KxFile file(path.Utf8());
    EXPECT_EQ(file.Open(kReadOnly, false, false), kKxStatusNotFound);
    EXPECT_FALSE(file.IsOpen());
}

} // namespace
