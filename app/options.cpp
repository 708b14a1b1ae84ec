/*
 * Parses the "--name value" pairs that follow the command word. Lookups by name scan the whole
 * list and tolerate stray words, so check_options must also run: it walks the list strictly two by
 * two and rejects what the lookups skip. Errors come back as failed Results with French text.
 */
#include "app/options.h"

#include <algorithm>

namespace qlr::app {

namespace {

bool starts_with_dashes(std::string_view s) { return s.starts_with("--"); }

}  // namespace

std::string usage_text() {
  return "Usage :\n"
         "  quorin-legacy-recovery export --profile <profil Quorin 0.3> [--legacy-store <quorin-vesk.vkv 0.2>] "
         "--output <nouveau dossier>\n"
         "  quorin-legacy-recovery apply --profile <profil Quorin> --bundle <legacy-memory.bundle.json> "
         "[--expected-sha256 <empreinte>]\n"
         "  quorin-legacy-recovery verify --profile <profil Quorin> --bundle <legacy-memory.bundle.json> "
         "[--expected-sha256 <empreinte>]\n"
         "\n"
         "Fermez Quorin avant chaque commande. L'export ouvre uniquement une copie du magasin 0.2. "
         "L'application transforme une copie de la V3, garde une sauvegarde puis l'installe. "
         "La vérification rouvre le profil installé dans un processus séparé.";
}

Result<std::optional<std::string>> option_value(const OptionList& options, std::string_view name) {
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < options.size()) {
    // A word that doesn't match moves the scan by one, not two, so a stray word can't hide the
    // name behind it.
    if (options[i] != name) {
      ++i;
      continue;
    }
    // Tested before repetition: "--output a --output" reports a missing value, not a repeated
    // option. A value with a single dash, such as "-x", passes.
    if (i + 1 >= options.size() || starts_with_dashes(options[i + 1]))
      return fail("valeur absente après " + std::string(name));
    if (found) return fail("option répétée : " + std::string(name));
    found = options[i + 1];
    i += 2;
  }
  return found;
}

Result<std::string> required_option(const OptionList& options, std::string_view name) {
  auto value = QLR_TRY(option_value(options, name));
  if (!value) return fail("option requise absente : " + std::string(name));
  return std::move(*value);
}

Result<void> check_options(const OptionList& options, std::span<const std::string_view> accepted) {
  // Even positions must be names: in "x --output d", "x" is refused here although option_value
  // finds "d".
  for (std::size_t i = 0; i < options.size(); i += 2) {
    const std::string& element = options[i];
    bool known = starts_with_dashes(element) &&
                 std::find(accepted.begin(), accepted.end(), std::string_view(element)) != accepted.end();
    if (!known) return fail("option inconnue : " + element);
    if (i + 1 >= options.size() || starts_with_dashes(options[i + 1]))
      return fail("valeur absente après " + element);
  }
  return {};
}

}  // namespace qlr::app
