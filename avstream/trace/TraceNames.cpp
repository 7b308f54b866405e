#include "trace/TraceNames.h"

namespace {

struct StatusName {
    NTSTATUS status;
    const char* name;
};

const StatusName kStatusNames[] = {
    {STATUS_SUCCESS, "STATUS_SUCCESS"},
    {STATUS_PENDING, "STATUS_PENDING"},
    {STATUS_BUFFER_OVERFLOW, "*** STATUS_BUFFER_OVERFLOW ***"},
    {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST"},
    {STATUS_END_OF_FILE, "STATUS_END_OF_FILE"},
    {STATUS_BUFFER_TOO_SMALL, "*** STATUS_BUFFER_TOO_SMALL ***"},
    {STATUS_OBJECT_NAME_NOT_FOUND, "*** STATUS_OBJECT_NAME_NOT_FOUND ***"},
    {STATUS_DEVICE_NOT_READY, "STATUS_DEVICE_NOT_READY"},
    {STATUS_NOT_FOUND, "*** STATUS_NOT_FOUND ***"},
    {KPLAT_STATUS(0xC0000230), "*** STATUS_PROPSET_NOT_FOUND ***"},
    {KPLAT_STATUS(0xC0000272), "*** STATUS_NO_MATCH ***"},
    {KPLAT_STATUS(0xC00002D3), "STATUS_POWER_STATE_INVALID"},
};

struct GuidName {
    const GUID* guid;
    const char* name;
};

#define KX_GUID_NAME(g) {&g, #g}
const GuidName kGuidNames[] = {
    KX_GUID_NAME(KSDATAFORMAT_TYPE_AUDIO),
    KX_GUID_NAME(KSDATAFORMAT_TYPE_MUSIC),
    KX_GUID_NAME(KSDATAFORMAT_SUBTYPE_PCM),
    KX_GUID_NAME(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
    KX_GUID_NAME(KSDATAFORMAT_SUBTYPE_MIDI),
    KX_GUID_NAME(KSDATAFORMAT_SUBTYPE_MIDI_BUS),
    KX_GUID_NAME(KSDATAFORMAT_SUBTYPE_ANALOG),
    KX_GUID_NAME(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX),
    KX_GUID_NAME(KSDATAFORMAT_SPECIFIER_DSOUND),
    KX_GUID_NAME(KSDATAFORMAT_SPECIFIER_NONE),
    KX_GUID_NAME(KSMUSIC_TECHNOLOGY_PORT),
    KX_GUID_NAME(KSPROPSETID_Audio),
    KX_GUID_NAME(KSPROPSETID_Pin),
    KX_GUID_NAME(KSPROPSETID_Connection),
    KX_GUID_NAME(KSPROPSETID_General),
    KX_GUID_NAME(KSPROPSETID_Topology),
    KX_GUID_NAME(KSPROPSETID_Stream),
    KX_GUID_NAME(KSINTERFACESETID_Standard),
    KX_GUID_NAME(KSMEDIUMSETID_Standard),
    KX_GUID_NAME(KSCATEGORY_AUDIO),
    KX_GUID_NAME(KSCATEGORY_CAPTURE),
    KX_GUID_NAME(KSCATEGORY_RENDER),
    KX_GUID_NAME(KSCATEGORY_TOPOLOGY),
    KX_GUID_NAME(KSNODETYPE_ADC),
    KX_GUID_NAME(KSNODETYPE_DAC),
    KX_GUID_NAME(KSNODETYPE_MUTE),
    KX_GUID_NAME(KSNODETYPE_VOLUME),
    KX_GUID_NAME(KSNODETYPE_SUM),
    KX_GUID_NAME(KSNODETYPE_SRC),
    KX_GUID_NAME(KSNODETYPE_SPEAKER),
    KX_GUID_NAME(KSNODETYPE_MICROPHONE),
    KX_GUID_NAME(KSNODETYPE_LINE_CONNECTOR),
    KX_GUID_NAME(KSNODETYPE_DIGITAL_AUDIO_INTERFACE),
    KX_GUID_NAME(KSNAME_Filter),
    KX_GUID_NAME(KSMEMORY_TYPE_KERNEL_NONPAGED),
};
#undef KX_GUID_NAME

char* PutHex(char* out, ULONG value, int digits) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i)
        *out++ = kHex[(value >> (4 * i)) & 0xF];
    return out;
}

} // namespace

const char* KsStateName(ULONG state) {
    switch (state) {
    case KSSTATE_STOP: return "KSSTATE_STOP";
    case KSSTATE_ACQUIRE: return "KSSTATE_ACQUIRE";
    case KSSTATE_PAUSE: return "KSSTATE_PAUSE";
    case KSSTATE_RUN: return "KSSTATE_RUN";
    default: return "Unknown";
    }
}

const char* KsStatusName(NTSTATUS status) {
    for (const StatusName& entry : kStatusNames)
        if (entry.status == status)
            return entry.name;
    return "*** Unknown status ***";
}

const char* KxKnownGuidName(const GUID& guid) {
    for (const GuidName& entry : kGuidNames)
        if (IsEqualGUID(*entry.guid, guid))
            return entry.name;
    return nullptr;
}

const char* KxGuidName(const GUID& guid, KxGuidText* scratch) {
    if (IsEqualGUID(guid, GUID_NULL))
        return "GUID_NULL";
    if (const char* name = KxKnownGuidName(guid))
        return name;
    char* p = scratch->text;
    *p++ = '{';
    p = PutHex(p, guid.Data1, 8);
    *p++ = '-';
    p = PutHex(p, guid.Data2, 4);
    *p++ = '-';
    p = PutHex(p, guid.Data3, 4);
    *p++ = '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            *p++ = '-';
        p = PutHex(p, guid.Data4[i], 2);
    }
    *p++ = '}';
    *p = 0;
    return scratch->text;
}
