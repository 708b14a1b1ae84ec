// What a read that lends its stored bytes hands them to.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace qlr::engine::kvs {

// Receives a value read in place: the bytes last for the call only.
using ValueSink = std::function<void(std::span<const uint8_t>)>;

}  // namespace qlr::engine::kvs
