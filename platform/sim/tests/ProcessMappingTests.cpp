/*
 * Checks user-mode mappings of one kernel buffer into simulated processes. MappedBuffer owns the
 * pool block and its MDL; a SimProcessScope makes the thread act as a process, and that decides
 * where a mapping goes and where it can be removed. The later tests break one rule at a time and
 * expect the verifier to report it.
 */
#include <gtest/gtest.h>

#include "kplat/Wdm.h"
#include "ksim/Pool.h"
#include "ksim/Process.h"
#include "ksim/Verifier.h"

namespace {

constexpr ULONG kTag = KPLAT_POOL_TAG('T', 'e', 's', 't');
constexpr ULONG kSize = 0x1B04000;

// Owns the block and the MDL but not the mappings: whoever maps the buffer has to unmap it before
// this is destroyed.
struct MappedBuffer {
    PUCHAR kernel = nullptr;
    PMDL mdl = nullptr;
    MappedBuffer() {
        kernel = static_cast<PUCHAR>(ExAllocatePool2(POOL_FLAG_NON_PAGED, kSize, kTag));
        mdl = IoAllocateMdl(kernel, kSize, FALSE, FALSE, nullptr);
        MmBuildMdlForNonPagedPool(mdl);
    }
    ~MappedBuffer() { Release(); }
    // Frees what is left, the MDL before the memory it describes. The pointers are cleared as they
    // are freed, so it can be called again, or after a test has freed one part itself.
    void Release() {
        if (mdl)
            FreeMdl();
        if (kernel)
            FreePool();
    }
    void FreeMdl() {
        IoFreeMdl(mdl);
        mdl = nullptr;
    }
    void FreePool() {
        ExFreePoolWithTag(kernel, kTag);
        kernel = nullptr;
    }
    PUCHAR MapInto(ksim::SimProcess& process) {
        ksim::SimProcessScope scope(process);
        return Map();
    }
    // Maps into whichever process the thread is acting as; MapInto chooses one first. The guard is
    // required, as a failing user-mode mapping raises instead of returning null.
    PUCHAR Map() {
        PVOID user = nullptr;
        NTSTATUS fault = STATUS_SUCCESS;
        KPLAT_TRY {
            user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                                NormalPagePriority);
        }
        KPLAT_EXCEPT(fault) {
            // Turns the raise into a test failure and a null result, which the caller can check.
            ADD_FAILURE() << "mapping raised 0x" << std::hex << fault;
            user = nullptr;
        }
        return static_cast<PUCHAR>(user);
    }
    void UnmapFrom(ksim::SimProcess& process, PVOID address) {
        ksim::SimProcessScope scope(process);
        MmUnmapLockedPages(address, mdl);
    }
};

TEST(ProcessMapping, TwoProcessesSeeOneBufferAtDistinctAddresses) {
    ksim::SimProcess host("host"), panel("panel");
    MappedBuffer buffer;
    PUCHAR a = buffer.MapInto(host);
    PUCHAR b = buffer.MapInto(panel);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, buffer.kernel);
    // An offset past the first page, so it shows that more than the start of the buffer is shared.
    a[0x3008] = 0x5A;
    EXPECT_EQ(b[0x3008], 0x5A);
    EXPECT_EQ(buffer.kernel[0x3008], 0x5A);
    // The other direction: a write through the kernel address, at the last byte, is seen in the
    // second process.
    buffer.kernel[kSize - 1] = 0x77;
    EXPECT_EQ(b[kSize - 1], 0x77);
    EXPECT_TRUE(host.IsMapped(a, kSize));
    // An address from one process means nothing in another, even though both reach the same
    // memory.
    EXPECT_FALSE(host.IsMapped(b, 1));
    buffer.UnmapFrom(host, a);
    buffer.UnmapFrom(panel, b);
    EXPECT_EQ(host.MappingCount(), 0u);
}

TEST(ProcessMapping, ThreadsActAsTheirProcess) {
    ksim::SimProcess host("host");
    EXPECT_EQ(HandleToULong(PsGetCurrentProcessId()), ksim::kSystemProcessId);
    {
        ksim::SimProcessScope scope(host);
        EXPECT_EQ(HandleToULong(PsGetCurrentProcessId()), host.Id());
    }
    // Leaving the scope puts the thread back in the system process.
    EXPECT_EQ(HandleToULong(PsGetCurrentProcessId()), ksim::kSystemProcessId);
}

TEST(ProcessMapping, UnmappingInAnotherProcessIsReported) {
    ksim::SimProcess host("host"), other("other");
    MappedBuffer buffer;
    PUCHAR a = buffer.MapInto(host);
    {
        ksim::SimVerifierCapture capture;
        buffer.UnmapFrom(other, a);
        EXPECT_TRUE(capture.Fired(ksim::SimCheck::MappingMisuse));
    }
    // The reported attempt left the mapping in place, so it is removed here in the right process.
    buffer.UnmapFrom(host, a);
}

TEST(ProcessMapping, ProcessEndingWithAMappingIsReported) {
    MappedBuffer buffer;
    // Declared outside the block, so that it is still listening when the host process is
    // destroyed.
    ksim::SimVerifierCapture capture;
    {
        ksim::SimProcess host("host");
        buffer.MapInto(host);
    }
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::MappingMisuse));
}

struct MisuseCase {
    const char* name;
    // Misuses a buffer mapped into `process` at `address`, leaving nothing mapped.
    void (*misuse)(MappedBuffer& buffer, ksim::SimProcess& process, PUCHAR address);
};

// Runs each misuse against a fresh buffer that is correctly mapped into one process.
class MappingMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(MappingMisuse, IsReportedOnce) {
    ksim::SimProcess host("host");
    MappedBuffer buffer;
    PUCHAR address = buffer.MapInto(host);
    ASSERT_NE(address, nullptr);
    // Starts after the mapping is made, so that only the misuse and the clean-up are counted.
    ksim::SimVerifierCapture capture{ksim::SimCheck::MappingMisuse};
    GetParam().misuse(buffer, host, address);
    // A misuse must not leave a mapping behind, or the process would report it a second time when
    // it ends.
    EXPECT_EQ(host.MappingCount(), 0u);
    buffer.Release(); // the rest of the clean-up reports nothing more
    EXPECT_EQ(capture.Count(ksim::SimCheck::MappingMisuse), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingMisuse,
    testing::Values(
        MisuseCase{"MdlFreedWhileMapped",
                   [](MappedBuffer& buffer, ksim::SimProcess&, PUCHAR) { buffer.FreeMdl(); }},
        MisuseCase{"PoolFreedWhileMapped",
                   [](MappedBuffer& buffer, ksim::SimProcess&, PUCHAR) {
                       // Takes the MDL out of the buffer, so that the pool can be freed ahead of
                       // it and Release does not free it again.
                       PMDL mdl = buffer.mdl;
                       buffer.mdl = nullptr;
                       buffer.FreePool();
                       IoFreeMdl(mdl);
                   }},
        MisuseCase{"UnmappedWithAnotherMdl",
                   [](MappedBuffer& buffer, ksim::SimProcess& process, PUCHAR address) {
                       // Describes the same memory, but the mapping was made through buffer.mdl,
                       // and it must be undone through that one.
                       PMDL other = IoAllocateMdl(buffer.kernel, kSize, FALSE, FALSE, nullptr);
                       MmBuildMdlForNonPagedPool(other);
                       {
                           ksim::SimProcessScope scope(process);
                           MmUnmapLockedPages(address, other);
                       }
                       IoFreeMdl(other);
                   }},
        MisuseCase{"MappedInTheSystemProcess",
                   [](MappedBuffer& buffer, ksim::SimProcess& process, PUCHAR address) {
                       // Removes the valid mapping first, leaving the one made below as the only
                       // mistake.
                       buffer.UnmapFrom(process, address);
                       // Called without a process scope, so the thread is in the system process,
                       // where a user-mode mapping does not belong.
                       PVOID system = buffer.Map();
                       MmUnmapLockedPages(system, buffer.mdl);
                   }}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

} // namespace
