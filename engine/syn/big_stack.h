// Runs a parse on a thread with a large stack: the parsers recurse natively,
// and the deepest text that the depth limits admit must fit whatever stack
// the caller's thread has (sanitizer builds need many times the usual frame).
#pragma once

#include <functional>

namespace qlr::engine::syn {

// Runs `work` to completion on a stack of at least 16 MiB: on the calling
// thread when its own stack is that big (the tool's threads), otherwise on a
// helper thread with a 64 MiB stack (or inline when none can be made).
void run_on_big_stack(const std::function<void()>& work);

}  // namespace qlr::engine::syn
