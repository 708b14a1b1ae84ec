// How the JSON writers find the bytes of a text that need an escape; apart
// from json.h so that the switch costs its users nothing.
#pragma once

namespace qlr::json {

// On (the default), texts are scanned eight bytes at a time up to the next
// byte to escape; off, byte by byte (the reference the word scan is
// compared with). Every writer gives the same text either way.
void keep_word_quote_scan(bool on);

}  // namespace qlr::json
