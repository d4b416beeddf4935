#pragma once
// Model files compiled into the executable's read-only data by the build (an assembler
// .incbin per file, see cmake/inference.cmake), looked up by name. A model whose file was not
// there when the program was built is simply absent. Plain constant data: any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvanta::inference {

// The bytes of the model compiled in under `name` (compared byte for byte), or none.
std::optional<std::span<const std::uint8_t>> embedded_model(std::string_view name);
// The names of the models this build holds, in table order.
std::vector<std::string_view> embedded_model_names();

}  // namespace orvanta::inference
