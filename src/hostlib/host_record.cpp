// SPDX-License-Identifier: MIT
#include "hostlib/host_record.h"

#include <cmxfilter/ombvector.h>

namespace hostlib {

// Gives up kernel addresses when the record or scope that owns them ends, and releases a holder's
// cache. A moved-from record has no bytes left, so only the last owner forgets the address.
HostRecord::~HostRecord() {
    if (!bytes_.empty()) kernelForgetAddress(bytes_.data());
}

AddressScope::~AddressScope() {
    for (const void* p : pointers_) kernelForgetAddress(p);
}

HostAddress AddressScope::addressOf(const void* pointer) {
    if (pointer) pointers_.push_back(pointer);
    return kernelAddressOf(pointer);
}

void releaseCache(void* cacheHolder, CmxFreeDataFn freeData) {
    void* cache = omb::record::pointer(cacheHolder, CMX_CACHE_HOLDER_FIELD);
    if (!cache) return;
    // The handle is read and freed first, since freeData then releases the cache that names it.
    if (omb::record::i32(cache, CMX_CACHE_OWNED) != 0) {
        void* handle = omb::record::pointer(cache, CMX_CACHE_HANDLE);
        vectorFree(handle);
        kernelFree(handle);
    }
    freeData(cache, CMX_FREE_RELEASE);
    omb::record::setI32(cacheHolder, CMX_CACHE_HOLDER_FIELD, 0);
}

}  // namespace hostlib
