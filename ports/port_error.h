// The one error of every store and archive operation. Its display is the
// whole message, with no prefix of its own beyond the variant's.
#pragma once

#include "model/lib.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>

namespace qlr::ports {

class PortError {
 public:
  // "introuvable : " + what.
  struct NotFound {
    std::string what;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  // "déjà présent : " + what.
  struct Duplicate {
    std::string what;
    friend bool operator==(const Duplicate&, const Duplicate&) = default;
  };
  // "conflit de version sur " + subject + " : attendu " + expected + ", trouvé " + found.
  struct VersionConflict {
    std::string subject;
    std::uint64_t expected = 0;
    std::uint64_t found = 0;
    friend bool operator==(const VersionConflict&, const VersionConflict&) = default;
  };
  // "magasin : " + text; the archive's texts begin with "archive : ".
  struct Store {
    std::string text;
    friend bool operator==(const Store&, const Store&) = default;
  };

  // Variants in their fixed order; the model error shows as its own text.
  using Variant = std::variant<model::ModelError, NotFound, Duplicate, VersionConflict, Store>;

  // A model error converts into the Model variant, so QLR_TRY passes one on.
  PortError(model::ModelError error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] static PortError not_found(std::string what);
  [[nodiscard]] static PortError duplicate(std::string what);
  [[nodiscard]] static PortError version_conflict(std::string subject, std::uint64_t expected,
                                                  std::uint64_t found);
  [[nodiscard]] static PortError store(std::string text);

  [[nodiscard]] const Variant& variant() const { return v_; }
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The display text of the variant.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const PortError&, const PortError&) = default;

 private:
  explicit PortError(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

// Writes the display text (for test failure output and logs).
std::ostream& operator<<(std::ostream& out, const PortError& error);

template <class T>
using Result = qlr::Result<T, PortError>;

}  // namespace qlr::ports
