// SPDX-License-Identifier: MIT
#include "support/shapes_session.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombvector.h>

namespace cmxtest {

// Gives a test a ready parse session and runs one handler on it. The constructor sets the header
// characters ('1' for Fixed, '2' otherwise; '2' for Little, '4' otherwise), initialises the zeroed
// handle block and then points the session at that block. What a handler draws during call() is
// therefore what drawing() reads back. If vectorInit fails, the constructor throws and the
// destructor with its vectorFree does not run.
ShapeSession::ShapeSession(Layout layout, ByteOrder order, double coordScale)
    : layout_(layout), order_(order), handle_(CMX_VECTOR_HANDLE_SIZE, 0) {
    cmx::resetSession(session_);
    session_.header.majorVersion = layout == Layout::Fixed ? '1' : '2';
    session_.header.byteOrder = order == ByteOrder::Little ? '2' : '4';
    session_.header.coordScale = coordScale;
    if (vectorInit(handle_.data()) != 1) throw std::runtime_error("vectorInit failed");
    session_.vector = handle_.data();
}

ShapeSession::~ShapeSession() { vectorFree(handle_.data()); }

const omb::Drawing& ShapeSession::drawing() const {
    const omb::Drawing* d = omb::drawingOf(handle_.data());
    if (!d) throw std::runtime_error("the handle holds no drawing");
    return *d;
}

int32_t ShapeSession::call(ShapeHandler handler, const Bytes& data) {
    return call(handler, data, int32_t(data.size()));
}

int32_t ShapeSession::call(ShapeHandler handler, const Bytes& data, int32_t size) {
    if (size > int32_t(data.size())) throw std::invalid_argument("size beyond the data");
    std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size()]);
    // An empty vector may return a null data(), which memcpy must not be given even for a length
    // of zero.
    if (!data.data().empty()) std::memcpy(exact.get(), data.data().data(), data.size());
    return handler(session_, exact.get(), size);
}

std::string layoutOrderName(const LayoutOrder& p) {
    std::string name = std::get<0>(p) == Layout::Fixed ? "Fixed" : "Tagged";
    name += std::get<1>(p) == ByteOrder::Little ? "Little" : "Big";
    return name;
}

std::vector<LayoutOrder> allLayoutsAndOrders() {
    return {{Layout::Fixed, ByteOrder::Little},
            {Layout::Fixed, ByteOrder::Big},
            {Layout::Tagged, ByteOrder::Little},
            {Layout::Tagged, ByteOrder::Big}};
}

}  // namespace cmxtest
