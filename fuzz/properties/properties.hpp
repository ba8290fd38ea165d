// The properties the fuzz targets check, one entry point per target. The
// tests replay corpus and regression inputs through the same functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelp::fuzz {

// Reports a broken property. The fuzz targets trap so that libFuzzer keeps
// the input; the replay tests throw instead.
[[noreturn]] void property_failed(const std::string& what);

// CSV bytes through the CSV reader and the call interface, and through the
// CSV check, which must agree.
void run_generate(std::span<const std::uint8_t> input);
// Rows decoded from the input through the call interface.
void run_call_interface(std::span<const std::uint8_t> input);
// Image and key bytes through decrypt_image.
void run_decrypt(std::span<const std::uint8_t> input);
// A key and a run of units through the entry cipher and AES-256-XTS.
void run_cipher(std::span<const std::uint8_t> input);
// Text through page_budget_from_size and the extension rule.
void run_paths(std::span<const std::uint8_t> input);
// A values table through the check of a batch.
void run_batch_table(std::span<const std::uint8_t> input);
// Text through the Intel HEX reader and, once accepted, the writer.
void run_intel_hex(std::span<const std::uint8_t> input);

}  // namespace kelp::fuzz
