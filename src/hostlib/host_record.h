// SPDX-License-Identifier: MIT
// Host records as a host of the module makes them: zeroed blocks of a fixed
// size whose fields are read and written by their positions (cmxfilter.h,
// ombkernel.h, ombvector.h), the host addresses of the pointers one call
// hands over, and the release of the cache fltInfo leaves a host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include "toolkit/records/fields.h"

namespace hostlib {

// A zeroed record of `size` bytes, its fields read and written by position
// (omb::record::Fields). Its bytes keep their place when the record is
// moved; the address they were given is forgotten when the record goes, so
// the kernel's table does not grow with every call.
class HostRecord : public omb::record::Fields<HostRecord> {
public:
    explicit HostRecord(std::size_t size) : bytes_(size, 0) {}
    ~HostRecord();
    HostRecord(HostRecord&& other) noexcept = default;
    HostRecord& operator=(HostRecord&& other) = delete;
    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// Pointers that got a host address for one call (a file name, a record),
// whose addresses are given up when the scope ends.
class AddressScope {
public:
    AddressScope() = default;
    ~AddressScope();
    AddressScope(const AddressScope&) = delete;
    AddressScope& operator=(const AddressScope&) = delete;

    HostAddress addressOf(const void* pointer);

private:
    std::vector<const void*> pointers_;
};

// Releases the InfoCache a cache holder names, as a host must: a handle the
// module made (CMX_CACHE_OWNED) is freed with its drawing, a host's own
// handle stays; then the cache itself through the module's fltFreeData.
// The holder's field is cleared. Nothing happens when it names no cache.
void releaseCache(void* cacheHolder, CmxFreeDataFn freeData);

}  // namespace hostlib
