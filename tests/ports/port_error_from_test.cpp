// Every source of a store failure keeps its text whole, and the prefix is
// only added on display.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "engine/err/engine_error.h"
#include "platform/json.h"
#include "ports/port_error_from.h"

namespace qlr::ports {
namespace {

using engine::EngineError;
using engine::ErrorCode;

// Each case builds an error through one conversion function; the loop then checks that the result
// is the Store variant and that its display is the prefix followed by the source's text. The empty
// text pins that the prefix, trailing space included, stands even when nothing follows it.
TEST(PortErrorFrom, EverySourceDisplaysItsTextAfterThePrefix) {
  // Named so that it outlives the borrowed conversion below, while the taken conversion gets a
  // temporary of the same code; both must display alike.
  const EngineError finished(ErrorCode::TxFinished);
  struct Case {
    const char* what;
    PortError error;
    std::string display;
  };
  // The re-wrapped cases keep the inner error's full display, not its bare text: store("t")
  // already shows "magasin : t", so wrapping it gives the prefix twice, and a not-found error
  // keeps its own "introuvable : " after the prefix.
  const std::vector<Case> cases = {
      {"empty fixed text", store_error_with_message(""), "magasin : "},
      {"fixed text", store_error_with_message("journal illisible"), "magasin : journal illisible"},
      {"owned text", from_owned_text("fermeture"), "magasin : fermeture"},
      {"engine error taken", from_engine_error(EngineError(ErrorCode::TxFinished)),
       "magasin : Couldn't update a finished transaction"},
      {"engine error borrowed", from_engine_error_ref(finished),
       "magasin : Couldn't update a finished transaction"},
      {"engine error with fields",
       from_engine_error(EngineError::make(ErrorCode::InvalidArguments, "f", "Expected 1.")),
       "magasin : Incorrect arguments for function f(). Expected 1."},
      {"json write", from_json_error(json::WriteError{"cannot write non-finite number NaN as JSON"}),
       "magasin : cannot write non-finite number NaN as JSON"},
      {"int narrowing", from_int_conversion_error(),
       "magasin : out of range integral type conversion attempted"},
      {"duration range", from_duration_range_error(),
       "magasin : Source duration value is out of range for the target type"},
      {"model invariant", from_model_error(model::ModelError::invariant("la relation est vide")),
       "magasin : la relation est vide"},
      {"model bound", from_model_error(model::ModelError::bound_exceeded("label", 128, 130)),
       "magasin : label dépasse la borne de 128 octets (130)"},
      {"task cancelled", from_join_error(JoinError{7, true, std::nullopt}),
       "magasin : task 7 was cancelled"},
      {"task panicked", from_join_error(JoinError{8, false, std::nullopt}), "magasin : task 8 panicked"},
      {"task panicked with message", from_join_error(JoinError{9, false, "boom"}),
       "magasin : task 9 panicked with message boom"},
      {"not found re-wrapped", from_port_error(PortError::not_found("x")), "magasin : introuvable : x"},
      {"store failure re-wrapped", from_port_error(PortError::store("t")), "magasin : magasin : t"},
      {"conflict re-wrapped", from_port_error(PortError::version_conflict("n", 1, 2)),
       "magasin : conflit de version sur n : attendu 1, trouvé 2"},
  };
  for (const auto& c : cases) {
    // A version conflict that went through from_port_error must be a Store too, so its type is
    // lost and only its text survives.
    ASSERT_NE(c.error.get_if<PortError::Store>(), nullptr) << c.what;
    EXPECT_EQ(c.error.to_string(), c.display) << c.what;
  }
}

TEST(PortErrorFrom, JsonReaderFailureKeepsItsPosition) {
  auto parsed = json::parse("[1,");
  ASSERT_FALSE(parsed.has_value());
  // Copied first, because the next line moves the error out of parsed.
  const std::string text = parsed.error().to_string();
  EXPECT_EQ(from_json_error(std::move(parsed.error())).to_string(), "magasin : " + text);
  // The column number is left open; the line is known because the truncated input has no line
  // break.
  EXPECT_NE(text.find(" at line 1 column "), std::string::npos);
}

TEST(PortErrorFrom, IoFailureOfTheSystemKeepsItsTextAndCode) {
  const std::error_code os(ENOENT, std::system_category());
  // The expected wording comes from strerror at run time, so the test doesn't depend on the C
  // library's phrasing; the errno value then follows in parentheses.
  EXPECT_EQ(from_io_error(os).to_string(),
            "magasin : " + std::string(std::strerror(ENOENT)) + " (os error " + std::to_string(ENOENT) + ")");

  // A failure that is not the system's own carries no code.
  const std::error_code other = std::make_error_code(std::io_errc::stream);
  // The iostream category has its own message, which must appear with no "(os error ...)" suffix.
  EXPECT_EQ(from_io_error(other).to_string(), "magasin : " + other.message());
}

}  // namespace
}  // namespace qlr::ports
