// fill_random in WebAssembly: the embedder's cryptographic random source, given to the module
// as an import (the JavaScript glue passes crypto.getRandomValues or randomFillSync). No WASI
// call is made.
#include "random.h"

extern "C" __attribute__((import_module("env"), import_name("tamberlin_random"))) std::uint32_t
tamberlin_random(std::uint8_t* buffer, std::size_t length);

namespace tamberlin {

std::uint32_t fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  return tamberlin_random(out.data(), out.size());
}

}  // namespace tamberlin
