#include "KelmorDeviceBag.h"

#include <cstring>
#include <new>

#include <kx/KxProductFamily.h>

KelmorDeviceBag::KelmorDeviceBag(CplLibraryLoader& loader, uint32_t& familyId) : _loader(loader) {
    Build(familyId);
}

KelmorDeviceBag::~KelmorDeviceBag() {
    if (_initCalled) {
        _api->Cleanup();
    }
    delete[] _records;
    if (_api != nullptr) {
        _loader.Unload();
    }
}

const ConduixDeviceInfo* KelmorDeviceBag::GetItem(uint32_t i) const {
    if (_records == nullptr || i >= _count) {
        return nullptr;
    }
    return &_records[i];
}

void KelmorDeviceBag::Build(uint32_t& familyId) {
    const ConduixApi* api = nullptr;
    _status = _loader.Load(&api);
    if (_status < 0 || api == nullptr) {
        // Nothing of the library is ever called.
        if (_status >= 0) {
            _status = kCplLibraryNotLoaded;
        }
        return;
    }
    _api = api;
    _status = _api->Init();
    _initCalled = true;
    if (_status < 0) {
        return;
    }
    _status = _api->GetVersion(&_version);
    if (_status < 0) {
        return;
    }
    uint32_t n = 0;
    uint32_t recordSize = 0;
    _status = _api->GetDescriptorCount(&n, &recordSize);
    if (_status < 0 || n == 0) {
        return;
    }
    TakeRecords(n, recordSize, familyId);
}

// Records are read at the reported stride and copied into zeroed slots of
// their own size; a record whose size field is not ours is skipped.
void KelmorDeviceBag::TakeRecords(uint32_t n, uint32_t recordSize, uint32_t& familyId) {
    const uint64_t bytes = uint64_t{n} * recordSize;
    if (bytes == 0 || bytes > UINT32_MAX) {
        return;
    }
    _records = new (std::nothrow) ConduixDeviceInfo[n]();
    uint8_t* scratch = new (std::nothrow) uint8_t[bytes];
    if (_records == nullptr || scratch == nullptr) {
        delete[] scratch;
        return;
    }
    _status = _api->GetDescriptors(scratch, static_cast<uint32_t>(bytes));
    // 2: the list changed after the count; the buffer holds nothing.
    if (_status == kConduixOk) {
        const uint32_t copy = recordSize < kConduixDeviceInfoSize ? recordSize : kConduixDeviceInfoSize;
        for (uint32_t i = 0; i < n; ++i) {
            ConduixDeviceInfo record{};
            std::memcpy(&record, scratch + uint64_t{i} * recordSize, copy);
            if (record.size != kConduixDeviceInfoSize) {
                continue;
            }
            if (!ProductFamilyMatches(familyId, record.productId)) {
                continue;
            }
            _records[_count++] = record;
            familyId = record.productId;
        }
    }
    delete[] scratch;
}
