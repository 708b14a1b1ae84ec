// Decimal text of floating values, shared by the JSON writers and by model
// code that shows a number in a message. Digits are always the shortest that
// read back to the same value of the given width (so 0.7f gives "0.7", while
// the same value widened to double gives "0.699999988079071").
#pragma once

#include <string>

namespace qlr {

// The JSON layout: decimal notation for magnitudes from 1e-5 up to below
// 1e16, a whole value ending in ".0" (1.0, 0.0, -0.0, 100.0); otherwise
// exponent form with no plus sign or leading zeros (1e16, 1e-6, 1.5e17).
// Non-finite values give "NaN", "inf" and "-inf" (not JSON: the JSON writers
// refuse them before calling this).
std::string float_text(double value);
std::string float_text(float value);

// Without a forced fraction and never in exponent form: 1.5 -> "1.5",
// 2.0 -> "2", 1e-7 -> "0.0000001", NaN -> "NaN", +inf -> "inf",
// -inf -> "-inf".
std::string float_text_plain(double value);
std::string float_text_plain(float value);

}  // namespace qlr
