// Host records: fixed-size blocks of bytes read and written by position,
// little-endian, with 32-bit host addresses for the pointers they hold.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

#include "ombkernel.h"

namespace cmxdraw {

class HostRecord {
public:
    explicit HostRecord(std::size_t size) : bytes_(size, 0) {}
    ~HostRecord();
    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }

    int32_t i32(int position) const { return i32Of(bytes_.data(), position); }
    uint32_t u32(int position) const { return uint32_t(i32(position)); }
    void setI32(int position, int32_t value);
    // Stores the host address of `pointer` (0 for null).
    void setPointer(int position, const void* pointer);
    // The native pointer an address field names, or null.
    void* pointer(int position) const { return kernelPointerOf(u32(position)); }

    static int32_t i32Of(const void* record, int position);

private:
    std::vector<uint8_t> bytes_;
};

// Pointers that got a host address for one call (a file name, a record), whose
// addresses are given up when the scope ends so the kernel's table does not
// grow with every file. Records forget their own address themselves.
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

}  // namespace cmxdraw
