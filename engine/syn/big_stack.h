// Runs a parse where the stack suffices: the parsers recurse natively, and
// the deepest text that the depth limits admit must fit whatever stack the
// caller's thread has (sanitizer builds need many times the usual frame).
#pragma once

#include <functional>

namespace qlr::engine::syn {

// Runs `work` to completion with room for the deepest parse: on the calling
// thread when enough of its stack is left (the tool's threads), otherwise on
// a helper thread with a big stack (or inline when none can be made, where
// each level's stack check still holds).
void run_on_big_stack(const std::function<void()>& work);

}  // namespace qlr::engine::syn
