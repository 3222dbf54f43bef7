// Fuzz target for the JSON reader of the installation record.
//
// Any input must end in a record or in a reading error with a position, never
// in a crash, a hang or undefined behaviour. A record that was read must write
// and read back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "install_config.hpp"
#include "json.hpp"

namespace {

using namespace installer;

// Reading errors from memory always carry a position (only stream failures have none).
template <class T>
void check_error(const json::JsonResult<T>& r) {
  if (!r && r.error().line == 0) std::abort();
}

template <class T>
void read_and_round_trip(std::string_view text) {
  auto value = json::from_json<T>(text);
  check_error(value);
  if (!value) return;
  auto written = json::to_json(*value);
  if (!written) std::abort();
  auto again = json::from_json<T>(*written);
  if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  json::StringSource source(text);
  auto config = visit_install_config(source);
  check_error(config);
  if (config) {
    json::StringSink sink;
    if (!serialize_install_config(*config, sink)) std::abort();
    json::StringSource again_source(sink.data());
    auto again = visit_install_config(again_source);
    if (!again || !(*again == *config)) std::abort();
  }

  // The child records and values on their own reach the same code from other entry points.
  read_and_round_trip<Registry>(text);
  read_and_round_trip<PreInstallRun>(text);
  read_and_round_trip<AdditionalInstaller>(text);
  read_and_round_trip<std::vector<Product>>(text);
  read_and_round_trip<std::vector<std::string>>(text);
  return 0;
}
