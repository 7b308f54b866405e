#include "descriptors/ProductTable.h"

namespace {

constexpr KxProductChannels kUnknown = {KxProductGroup::Unknown, 0, 0, false};
constexpr KxProductChannels kEight = {KxProductGroup::EightChannel, 8, 8, true};
constexpr KxProductChannels kFour = {KxProductGroup::FourChannel, 4, 4, true};
constexpr KxProductChannels kTwentyIn = {KxProductGroup::TwentyIn, 20, 2, true};
constexpr KxProductChannels kStereo = {KxProductGroup::Stereo, 2, 2, false};

constexpr USHORT kEightIds[] = {0x9641, 0x9642, 0x9644, 0x9646, 0x9648, 0x9649, 0x964A, 0x9653};
constexpr USHORT kFourIds[] = {0x9647, 0x964B, 0x964E, 0x964F, 0x9651, 0x9656, 0x9657, 0xA374};
constexpr USHORT kStereoIds[] = {0x954D, 0x9559, 0xA361, 0xA362, 0xA363, 0xA364, 0xA365,
                                 0xA366, 0xA368, 0xA369, 0xA36A, 0xA36B, 0xA36C, 0xA36D,
                                 0xA36E, 0xA36F, 0xA370, 0xA467, 0xC581, 0xC582, 0xC583,
                                 0xC584};
constexpr USHORT kCappedIds[] = {0xA361, 0xA362, 0xA363, 0xA364, 0xA365, 0xA366, 0xA368,
                                 0xA369, 0xA36A, 0xA36B, 0xA36C, 0xA36F, 0xA467};
constexpr USHORT kMidiIds[] = {0x9641, 0x9642, 0x9644, 0x9646, 0x9647, 0x9648, 0x9649,
                               0x964A, 0x964B, 0x9653, 0xA368, 0xA369, 0xA36A, 0xA36B,
                               0xA36C, 0xA36D, 0xA36E, 0xA36F, 0xA370, 0xC581, 0xC582,
                               0xC583, 0xC584};

template <size_t N> bool Contains(const USHORT (&ids)[N], ULONG id) {
    for (USHORT candidate : ids)
        if (candidate == id)
            return true;
    return false;
}

} // namespace

const KxProductChannels& KxChannelsForPid(ULONG productId) {
    if (Contains(kEightIds, productId))
        return kEight;
    if (Contains(kFourIds, productId))
        return kFour;
    if (productId == 0xA359)
        return kTwentyIn;
    if (Contains(kStereoIds, productId))
        return kStereo;
    return kUnknown;
}

bool KxIsRateCapped(ULONG productId) { return Contains(kCappedIds, productId); }

bool KxIsMidiCapable(ULONG productId) { return Contains(kMidiIds, productId); }
