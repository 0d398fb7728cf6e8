/*
 * Moves record fields byte by byte, whatever the machine's byte order, and gives up kernel
 * addresses when their owners end.
 */
#include "draw/records.h"

namespace cmxdraw {

// Runs before bytes_ is freed, while data() still names the block.
HostRecord::~HostRecord() { kernelForgetAddress(bytes_.data()); }

int32_t HostRecord::i32Of(const void* record, int position) {
    const auto* p = static_cast<const uint8_t*>(record) + position;
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

void HostRecord::setI32(int position, int32_t value) {
    auto v = uint32_t(value);
    // Low byte first: 0x2002 is stored as 02 20 00 00.
    for (int i = 0; i < 4; ++i) bytes_[std::size_t(position + i)] = uint8_t(v >> (8 * i));
}

void HostRecord::setPointer(int position, const void* pointer) {
    setI32(position, int32_t(kernelAddressOf(pointer)));
}

AddressScope::~AddressScope() {
    for (const void* p : pointers_) kernelForgetAddress(p);
}

HostAddress AddressScope::addressOf(const void* pointer) {
    // A pointer passed twice is listed, and later forgotten, twice.
    if (pointer) pointers_.push_back(pointer);
    return kernelAddressOf(pointer);
}

}  // namespace cmxdraw
