/*
 * Checks who owns what inside a KxVariant and what lookups do when nothing is found. Release,
 * copy, assignment and move are tested by changing one variant and looking at the other, several
 * times on the same small tree. The lookup tests separate two kinds of miss: a bad index, or a key
 * used on something other than a dictionary, gives a shared null, while a missing key in a
 * dictionary adds an entry.
 */
#include "kxutil/KxVariant.h"

#include <gtest/gtest.h>

namespace {

using Kind = KxVariantKind;

// The tests below rely on these sizes: three entries in the root, two elements in "list" and three
// bytes in "bytes".
KxVariant SampleTree() {
    KxVariant root;
    root.MakeDictionary();
    root["name"] = KxVariant("amp");
    // Each reference into the root is finished with before the next key is added, so the tree does
    // not depend on references outliving an insertion.
    KxVariant& list = root["list"];
    list.MakeArray();
    list.AsArray()->Append(KxVariant(int32_t{1}));
    list.AsArray()->Append(KxVariant("two"));
    KxVariant& bytes = root["bytes"];
    bytes.MakeBuffer();
    bytes.AsBuffer()->Append("abc", 3);
    return root;
}

TEST(KxVariant, DefaultIsNull) {
    KxVariant v;
    EXPECT_EQ(v.GetKind(), Kind::Null);
    EXPECT_TRUE(v.IsNull());
}

// IsNull depends on the held object too, not on the kind alone: after Release the kind is still
// String, yet IsNull is true.
TEST(KxVariant, ReleaseKeepsKindAndDropsObject) {
    KxVariant v("text");
    v.Release();
    EXPECT_EQ(v.GetKind(), Kind::String);
    EXPECT_TRUE(v.IsNull());
    EXPECT_STREQ(v.AsString().Text(), "");
    KxVariant array;
    array.MakeArray();
    array.Release();
    EXPECT_EQ(array.AsArray(), nullptr);
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_TRUE(array[0u].IsNull());
}

// Changes a nested array, a buffer byte and an entry of the copy in turn; any of them showing up
// in the original would mean the two share that object.
TEST(KxVariant, CopyIsDeep) {
    KxVariant original = SampleTree();
    KxVariant copy = original;
    ASSERT_EQ(copy.Count(), 3u);
    copy["list"].AsArray()->Append(KxVariant(int32_t{3}));
    copy["bytes"].AsBuffer()->Data()[0] = 'X';
    copy["name"] = KxVariant("other");
    EXPECT_EQ(original["list"].Count(), 2u);
    EXPECT_EQ(original["bytes"].AsBuffer()->Data()[0], 'a');
    EXPECT_STREQ(original["name"].AsString().Text(), "amp");
    EXPECT_STREQ(copy["list"][1u].AsString().Text(), "two");
}

TEST(KxVariant, CopyOfReleasedOwningKindsGetsEmptyObjects) {
    for (void (KxVariant::*make)() :
         {&KxVariant::MakeArray, &KxVariant::MakeDictionary, &KxVariant::MakeBuffer}) {
        KxVariant v;
        (v.*make)();
        v.Release();
        KxVariant copy = v;
        EXPECT_EQ(copy.GetKind(), v.GetKind());
        EXPECT_EQ(copy.Count(), 0u);
        // Whichever accessor fits the kind has to return an object, although the source holds none
        // after its Release.
        EXPECT_TRUE(copy.AsArray() || copy.AsDictionary() || copy.AsBuffer());
    }
}

// Strings are the exception to deep copying: both variants refer to one record.
TEST(KxVariant, StringCopySharesTheRecord) {
    KxVariant a("shared");
    KxVariant b = a;
    EXPECT_TRUE(a.AsString().SharesRecordWith(b.AsString()));
}

// The source lives inside the tree being replaced, so an assignment that freed the old content
// first would read a destroyed element.
TEST(KxVariant, AssignmentFromOwnElement) {
    KxVariant root = SampleTree();
    root = root["list"];
    ASSERT_EQ(root.GetKind(), Kind::Array);
    EXPECT_EQ(root.Count(), 2u);
    EXPECT_EQ(root[0].ToInt32(), 1);
}

TEST(KxVariant, IndexOutOfRangeGivesSharedNullAndChangesNothing) {
    KxVariant list;
    list.MakeArray();
    list.AsArray()->Append(KxVariant(int32_t{9}));
    // Kept as a reference because the address matters: the misses below, on the list and on a
    // scalar, must all give this same object.
    KxVariant& beyond = list[1u];
    EXPECT_TRUE(beyond.IsNull());
    EXPECT_EQ(&beyond, &list[5u]);
    EXPECT_EQ(&beyond, &list[-1]);
    KxVariant scalar(int32_t{4});
    EXPECT_EQ(&scalar[0u], &beyond);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list[0].ToInt32(), 9);
}

// Even a plain read grows the dictionary, here from 3 entries to 4. The second lookup, with a
// variant as key, finds that entry and adds none. A null key pointer names the same entry as "".
TEST(KxVariant, MissingKeyLookupAddsNullEntry) {
    KxVariant root = SampleTree();
    uint32_t before = root.Count();
    EXPECT_TRUE(root["missing"].IsNull());
    EXPECT_EQ(root.Count(), before + 1);
    EXPECT_TRUE(root[KxVariant("missing")].IsNull());
    EXPECT_EQ(root.Count(), before + 1);
    root[static_cast<const char*>(nullptr)] = KxVariant(true);
    EXPECT_TRUE(root[""].ToBool());
}

TEST(KxVariant, KeyLookupOnNonDictionaryGivesSharedNull) {
    KxVariant list;
    list.MakeArray();
    EXPECT_TRUE(list["key"].IsNull());
    EXPECT_TRUE(list[KxVariant("key")].IsNull());
    EXPECT_EQ(list.Count(), 0u);
}

TEST(KxVariant, CountByKind) {
    KxVariant root = SampleTree();
    EXPECT_EQ(root.Count(), 3u);
    EXPECT_EQ(root["list"].Count(), 2u);
    EXPECT_EQ(root["bytes"].Count(), 3u);
    EXPECT_EQ(root["name"].Count(), 0u);
}

// The keys go in as b, a, c and must be walked as a, b, c, so insertion order plays no part.
TEST(KxVariant, DictionaryKeysAreOrderedByCompare) {
    KxVariant root;
    root.MakeDictionary();
    for (const char* key : {"b", "a", "c"}) {
        root[key] = KxVariant(key);
    }
    std::string order;
    for (auto* node = root.AsDictionary()->First(); node;
         node = KxVariant::Dictionary::Next(node)) {
        order += node->key.AsString().Text();
    }
    EXPECT_EQ(order, "abc");
}

TEST(KxVariant, MoveLeavesSourceNull) {
    KxVariant a = SampleTree();
    KxVariant b = std::move(a);
    EXPECT_EQ(b.Count(), 3u);
    EXPECT_TRUE(a.IsNull()); // NOLINT(bugprone-use-after-move)
}

} // namespace
