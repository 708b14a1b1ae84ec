// Lends the parser's record-id, datetime and duration readers to the
// lenient value conversion, which sits below the parser.
#pragma once

namespace qlr::engine::syn {

// Idempotent and safe between threads; the datastore calls it when built.
void install_text_readers();

}  // namespace qlr::engine::syn
