// Every text a JavaScript caller can see in an error, in the order of docs/api.md's error table,
// and the faults that carry them. Raise sites pass their own position through, so a fault
// report still names the line that decided to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/fault.h"
#include "host/status.h"
#include "host/texts.h"

namespace tamberlin::messages {

// The bare texts are in host/texts.h.

// A key argument that is not 32 bytes, whichever argument and length.
[[noreturn]] void raise_wrong_key_length(SourceSite site = SourceSite::here());
// A sealed message too short to hold its nonce.
[[noreturn]] void raise_short_sealed(std::uint64_t length, SourceSite site = SourceSite::here());
// Every other refused opening, and a plaintext too long to seal: one text for all.
[[noreturn]] void raise_refused(SourceSite site = SourceSite::here());
// A result longer than the largest Uint8Array this host can make; asked for it, the host would
// end the process instead of failing the call.
[[noreturn]] void raise_result_too_long(std::size_t length, std::size_t limit, SourceSite site = SourceSite::here());
// The host made a result array of another length than asked for.
[[noreturn]] void raise_result_length_mismatch(SourceSite site = SourceSite::here());
// The random source failed with the system's error code.
[[noreturn]] void raise_random_failed(std::uint32_t code, SourceSite site = SourceSite::here());
// A Node-API status that had to be napi_ok; the failed-assertion text.
Text failed_assertion_text(Status received);
// The host could not make the string of a TypeError's message of this many bytes.
[[noreturn]] void raise_string_length_overflow(std::size_t length, SourceSite site = SourceSite::here());

}  // namespace tamberlin::messages
