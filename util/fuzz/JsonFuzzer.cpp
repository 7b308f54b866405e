// JSON text of any shape through ParseJson, then every walk over the result.
#include <cstddef>
#include <cstdint>

#include "kxutil/KxJson.h"

namespace {

// Calls every conversion on the value whatever its kind, then descends into array elements and
// dictionary entries.
void Walk(KxVariant& value, int depth) {
    (void)value.ToText();
    (void)value.ToBool();
    (void)value.ToInt64();
    (void)value.ToUInt64();
    (void)value.ToUInt8();
    uint32_t count = value.Count();
    // The comparison with the first element sits inside the loop, so it is not reached when count
    // is 0. The access after the loop deliberately uses the index just past the last element.
    if (KxVariant::Array* array = value.AsArray()) {
        for (uint32_t i = 0; i < count; ++i) {
            KxVariant& element = value[i];
            (void)KxVariant::Compare(element, (*array)[0]);
            Walk(element, depth + 1);
        }
        (void)value[count];
    }
    if (KxVariant::Dictionary* dictionary = value.AsDictionary()) {
        for (auto* node = dictionary->First(); node; node = KxVariant::Dictionary::Next(node)) {
            (void)node->key.ToText();
            Walk(node->value, depth + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KxBuffer text;
    if (!text.Append(data, size)) {
        return 0;
    }
    KxVariant out;
    bool parsed = ParseJson(text, out);
    // A failed parse must leave an empty dictionary in out; anything else is reported as a crash.
    if (!parsed && (out.GetKind() != KxVariantKind::Dictionary || out.Count() != 0)) {
        __builtin_trap();
    }
    // Walking a copy exercises the copying of whole trees as well, and the removals below work on
    // that copy.
    KxVariant copy = out;
    Walk(copy, 0);
    if (KxVariant::Dictionary* dictionary = copy.AsDictionary()) {
        // Remove every entry again, in tree order of the keys.
        while (!dictionary->IsEmpty()) {
            // First() is asked for again each round, because the node it gave before has been
            // removed.
            dictionary->RemoveNode(dictionary->First());
        }
    }
    (void)copy["looked up"];
    return 0;
}
