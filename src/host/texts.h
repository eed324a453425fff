// The texts a JavaScript caller can see in an error, as bare strings: the native addon composes
// its messages from them (messages.cc, fault.cc, guarded_call.cc), and the WebAssembly module
// hands the same strings to its glue, so both backends say exactly the same. Nothing here
// depends on the host.
#pragma once

#include <string_view>

namespace tamberlin::messages {

// The TypeErrors of argument reading.
inline constexpr std::string_view NOT_ENOUGH_ARGUMENTS = "not enough arguments";
inline constexpr std::string_view NOT_A_BYTE_ARRAY = "failed to downcast any to Uint8Array";

// Every Error's message starts with this, then the separator and the fault's text.
inline constexpr std::string_view INTERNAL_ERROR_PREFIX = "internal error in tamberlin module";
// Between a prefix or phrase and what follows it.
inline constexpr std::string_view SEPARATOR = ": ";

// Phrase that starts the text of a failed result used as if it had succeeded, then the detail.
inline constexpr std::string_view FAILED_RESULT_PHRASE = "failed result used as success";
// The details of the failed results a caller can cause.
inline constexpr std::string_view WRONG_KEY_LENGTH_DETAIL = "ArrayConversionError(())";
inline constexpr std::string_view REFUSED_DETAIL = "Error";

// Followed by the sealed message's length in decimal.
inline constexpr std::string_view SHORT_SEALED = "range end index 12 out of range for slice of length ";
// Followed by the random source's error code in decimal.
inline constexpr std::string_view RANDOM_FAILED = "Error: OS Error: ";

}  // namespace tamberlin::messages
