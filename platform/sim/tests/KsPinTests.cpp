// Kernel-streaming pins with a small test minidriver: the state walk one step at a time,
// frames held by the leading edge and by clones, Process at the level the pin asks for,
// property sizes, and the verifier's stream-pointer and object-bag rules.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kplat/KsMedia.h"
#include "ksim/Clock.h"
#include "ksim/IoHost.h"
#include "ksim/KsHost.h"
#include "ksim/Verifier.h"

namespace {

using ksim::SimAudioClient;

struct Script {
    std::vector<std::pair<KSSTATE, KSSTATE>> steps;
    NTSTATUS failTo = STATUS_SUCCESS;
    KSSTATE failState = KSSTATE_STOP;
    std::function<NTSTATUS(PKSPIN)> process;
    KIRQL processIrql = PASSIVE_LEVEL;
    int processCalls = 0;
    PKSPIN pin = nullptr;
} g_script;

NTSTATUS PinCreate(PKSPIN pin, PIRP) {
    g_script.pin = pin;
    return STATUS_SUCCESS;
}
NTSTATUS PinProcess(PKSPIN pin) {
    ++g_script.processCalls;
    g_script.processIrql = KeGetCurrentIrql();
    return g_script.process ? g_script.process(pin) : STATUS_PENDING;
}
NTSTATUS PinState(PKSPIN, KSSTATE to, KSSTATE from) {
    g_script.steps.emplace_back(from, to);
    if (to == g_script.failState && !NT_SUCCESS(g_script.failTo))
        return g_script.failTo;
    return STATUS_SUCCESS;
}
NTSTATUS SizedGet(PIRP irp, PKSIDENTIFIER, PVOID data) {
    *static_cast<ULONG*>(data) = 42;
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

const KSPIN_DISPATCH kPinDispatch = {PinCreate, nullptr, PinProcess, nullptr, nullptr, PinState,
                                     nullptr,   nullptr, nullptr,    nullptr};
KSDATARANGE g_anyRange = {{sizeof(KSDATARANGE), 0, 0, 0, GUID_NULL, GUID_NULL, GUID_NULL}};
const PKSDATARANGE kRanges[] = {&g_anyRange};
const KSPROPERTY_ITEM kPinItems[] = {{7, {SizedGet}, sizeof(KSPROPERTY), 16, {nullptr}, nullptr, 0, nullptr, nullptr, 0}};
const KSPROPERTY_SET kPinSets[] = {{&KSPROPSETID_Audio, 1, kPinItems, 0, nullptr}};
const KSAUTOMATION_TABLE kPinAutomation = {1, sizeof(KSPROPERTY_ITEM), kPinSets, 0, 0, nullptr, 0, 0, nullptr};

KSPIN_DESCRIPTOR_EX PinDescriptor(KSPIN_DATAFLOW flow, ULONG flags) {
    KSPIN_DESCRIPTOR_EX p{};
    p.Dispatch = &kPinDispatch;
    p.AutomationTable = &kPinAutomation;
    p.PinDescriptor.DataRangesCount = 1;
    p.PinDescriptor.DataRanges = kRanges;
    p.PinDescriptor.DataFlow = flow;
    p.PinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    p.Flags = flags;
    p.InstancesPossible = 1;
    return p;
}

// Pin 0 takes data at DISPATCH_LEVEL; pin 1 gives data at PASSIVE_LEVEL in run only.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    PinDescriptor(KSPIN_DATAFLOW_IN, KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL),
    PinDescriptor(KSPIN_DATAFLOW_OUT, KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY)};
const KSFILTER_DESCRIPTOR kFilter = {nullptr, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &KSNAME_Filter, 0, nullptr,
                                     2, sizeof(KSPIN_DESCRIPTOR_EX), kPins, 0, sizeof(KSNODE_DESCRIPTOR), nullptr,
                                     0, nullptr, nullptr};

NTSTATUS Start(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    KsAcquireDevice(device);
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, &kFilter, u"Test", nullptr,
                                            KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
    KsReleaseDevice(device);
    return status;
}
const KSDEVICE_DISPATCH kDispatch = {nullptr, Start,   nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const KSDEVICE_DESCRIPTOR kDevice = {&kDispatch, 0, nullptr, 0, 0};

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) { return KsInitializeDriver(driver, path, &kDevice); }

std::vector<uint8_t> AnyFormat() {
    std::vector<uint8_t> out(sizeof(KSDATAFORMAT));
    KSDATAFORMAT f{};
    f.FormatSize = sizeof(f);
    f.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    memcpy(out.data(), &f, sizeof(f));
    return out;
}

class KsPinTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = Script{};
        ASSERT_EQ(driver.Load(Entry, u"KsPinTest", KPLAT_POOL_TAG('T', 'p', 'i', 'n')), STATUS_SUCCESS);
        ASSERT_EQ(stack.AddDevice(driver), STATUS_SUCCESS);
        ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
        filter = os.OpenFilter(u"Test");
        ASSERT_NE(filter, nullptr);
    }
    void TearDown() override {
        pin.reset();
        filter.reset();
        stack.Remove();
        driver.Unload();
    }
    void Open(ULONG id) {
        pin = os.OpenPin(*filter, id, AnyFormat());
        ASSERT_NE(pin, nullptr);
    }
    ksim::SimClockScope clock;
    ksim::SimWdmDriver driver;
    ksim::SimDeviceStack stack;
    SimAudioClient os{stack};
    std::unique_ptr<ksim::SimWdmFile> filter, pin;
};

TEST_F(KsPinTest, StatesAreWalkedOneStepAtATimeAndAFailedStepStops) {
    Open(1);
    EXPECT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    using S = std::pair<KSSTATE, KSSTATE>;
    EXPECT_EQ(g_script.steps, (std::vector<S>{{KSSTATE_STOP, KSSTATE_ACQUIRE},
                                              {KSSTATE_ACQUIRE, KSSTATE_PAUSE},
                                              {KSSTATE_PAUSE, KSSTATE_RUN}}));
    g_script.steps.clear();
    g_script.failState = KSSTATE_ACQUIRE;
    g_script.failTo = STATUS_DEVICE_NOT_READY;
    EXPECT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(SimAudioClient::State(*pin), KSSTATE_PAUSE);
    // A close walks down regardless.
    g_script.steps.clear();
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(g_script.steps.back(), S(KSSTATE_ACQUIRE, KSSTATE_STOP));
}

TEST_F(KsPinTest, SecondInstanceAndUnknownPinsAreRefused) {
    Open(1);
    NTSTATUS status;
    EXPECT_EQ(os.OpenPin(*filter, 1, AnyFormat(), &status), nullptr);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(os.OpenPin(*filter, 2, AnyFormat(), &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> shortFormat = AnyFormat();
    reinterpret_cast<KSDATAFORMAT*>(shortFormat.data())->FormatSize = 200;
    EXPECT_EQ(os.OpenPin(*filter, 0, shortFormat, &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_BUFFER_SIZE);
}

TEST_F(KsPinTest, FramesAreRefusedInStopAndProcessedAtTheLevelThePinAsks) {
    Open(0);
    auto refused = SimAudioClient::Write(*pin, std::vector<uint8_t>(8), 8);
    ASSERT_TRUE(refused->Wait());
    EXPECT_EQ(refused->Result().status, STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    g_script.process = [](PKSPIN p) {
        PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(p, KSSTREAM_POINTER_STATE_LOCKED);
        if (!sp)
            return STATUS_PENDING;
        EXPECT_EQ(sp->Offset, &sp->OffsetIn);
        EXPECT_EQ(sp->OffsetIn.Remaining, 8u);
        KsStreamPointerAdvanceOffsetsAndUnlock(sp, 8, 0, FALSE);
        return STATUS_SUCCESS;
    };
    auto frame = SimAudioClient::Write(*pin, std::vector<uint8_t>(8), 8);
    ASSERT_TRUE(frame->Wait());
    EXPECT_EQ(frame->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(g_script.processIrql, DISPATCH_LEVEL);
}

TEST_F(KsPinTest, AFrameCompletesOnlyOnceItsClonesAreGone) {
    Open(1);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    PKSSTREAM_POINTER clone = nullptr;
    g_script.process = [&clone](PKSPIN p) {
        PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(p, KSSTREAM_POINTER_STATE_LOCKED);
        if (!sp)
            return STATUS_PENDING;
        EXPECT_EQ(KsStreamPointerClone(sp, nullptr, 0, &clone), STATUS_SUCCESS);
        memset(sp->OffsetOut.Data, 0x5A, 4);
        KsStreamPointerAdvanceOffsetsAndUnlock(sp, 0, 4, TRUE);
        return STATUS_PENDING;
    };
    auto frame = SimAudioClient::Read(*pin, 16);
    ksim::SimClock::WaitForIdle();
    EXPECT_FALSE(frame->Done());
    ASSERT_EQ(KsPinGetFirstCloneStreamPointer(g_script.pin), clone);
    KsStreamPointerDelete(clone);
    ASSERT_TRUE(frame->Wait());
    EXPECT_EQ(SimAudioClient::HeaderOf(frame->Result()).DataUsed, 4u);
    EXPECT_EQ(SimAudioClient::DataOf(frame->Result()), std::vector<uint8_t>(4, 0x5A));
}

TEST_F(KsPinTest, VerifierCatchesStreamPointerMisuse) {
    Open(1);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    ksim::SimVerifierCapture capture({ksim::SimCheck::KsStreamPointerMisuse});
    g_script.process = [](PKSPIN p) {
        PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(p, KSSTREAM_POINTER_STATE_LOCKED);
        if (!sp)
            return STATUS_PENDING;
        KsStreamPointerAdvanceOffsets(sp, 0, 100, FALSE); // past the frame's 16 bytes
        PKSSTREAM_POINTER clone = nullptr;
        KsStreamPointerDelete(sp); // the leading edge is not a clone
        if (KsPinGetLeadingEdgeStreamPointer(p, KSSTREAM_POINTER_STATE_UNLOCKED) == nullptr)
            return STATUS_PENDING;
        (void)clone;
        return STATUS_PENDING;
    };
    auto frame = SimAudioClient::Read(*pin, 16);
    ASSERT_TRUE(frame->Wait());
    EXPECT_EQ(capture.Count(ksim::SimCheck::KsStreamPointerMisuse), 2u);
}

TEST_F(KsPinTest, VerifierCatchesAClonePastCloseAndProcessingOfAClosedPin) {
    Open(1);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    g_script.process = [](PKSPIN p) {
        PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(p, KSSTREAM_POINTER_STATE_LOCKED);
        if (!sp)
            return STATUS_PENDING;
        PKSSTREAM_POINTER clone = nullptr;
        KsStreamPointerClone(sp, nullptr, 0, &clone);
        KsStreamPointerUnlock(sp, TRUE);
        return STATUS_PENDING;
    };
    auto frame = SimAudioClient::Read(*pin, 16);
    ksim::SimClock::WaitForIdle();
    PKSPIN closed = g_script.pin;
    ksim::SimVerifierCapture capture({ksim::SimCheck::KsStreamPointerMisuse});
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    ASSERT_TRUE(frame->Wait());
    KsPinAttemptProcessing(closed, TRUE);
    EXPECT_EQ(capture.Count(ksim::SimCheck::KsStreamPointerMisuse), 2u);
}

TEST_F(KsPinTest, PropertySizesFollowTheItemsMinimums) {
    Open(1);
    ksim::IoResult r = SimAudioClient::Get(*pin, KSPROPSETID_Audio, 7, 0);
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.information, 16u);
    EXPECT_EQ(SimAudioClient::Get(*pin, KSPROPSETID_Audio, 7, 8).status, STATUS_BUFFER_TOO_SMALL);
    r = SimAudioClient::Get(*pin, KSPROPSETID_Audio, 7, 16);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 4u);
    EXPECT_EQ(SimAudioClient::Get(*pin, KSPROPSETID_Audio, 8, 16).status, STATUS_NOT_FOUND);
    EXPECT_EQ(SimAudioClient::Get(*pin, KSPROPSETID_Topology, 7, 16).status, STATUS_PROPSET_NOT_FOUND);
    EXPECT_EQ(SimAudioClient::Set(*pin, KSPROPSETID_Audio, 7, std::vector<uint8_t>(16)).status,
              STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(KsPinTest, EditOfAPinObjectNeedsTheControlMutex) {
    Open(1);
    ksim::SimVerifierCapture capture({ksim::SimCheck::ObjectMutexNotHeld});
    PVOID descriptor = const_cast<KSPIN_DESCRIPTOR_EX*>(g_script.pin->Descriptor);
    EXPECT_EQ(_KsEdit(g_script.pin->Bag, &descriptor, sizeof(KSPIN_DESCRIPTOR_EX), sizeof(KSPIN_DESCRIPTOR_EX), 1),
              STATUS_SUCCESS);
    EXPECT_EQ(capture.Count(ksim::SimCheck::ObjectMutexNotHeld), 1u);
}

} // namespace
