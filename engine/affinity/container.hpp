#pragma once
// An Affinity document file: the header, the chain of allocation tables (one per saved revision)
// naming every entry, and reading one entry's bytes (stored, zlib or Zstandard, with its predictor
// undone and its size and CRC-32 checked) under a per-entry and a running total limit.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/affinity/error.hpp"

namespace tindrel_affinity {

struct ArchiveEntry {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t unpacked_size = 0;
  std::uint64_t stored_size = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t id = 0;
  std::uint8_t coding = 0;
};

// The limits the import passes.
inline constexpr std::uint64_t kEntryLimit = 0x10000000;  // 256 MiB
inline constexpr std::uint64_t kTotalLimit = 0x40000000;  // 1 GiB

struct Container {
  std::span<const std::uint8_t> data;  // borrowed: the caller keeps the bytes alive
  std::unordered_map<std::string, ArchiveEntry> entries;
  std::uint64_t first_table = 0;
  std::uint64_t header_value = 0;
  std::uint64_t version_word = 0;
  std::uint64_t tables_read = 0;
  std::uint64_t unpacked_total = 0;
  std::uint64_t entry_limit = kEntryLimit;
  std::uint64_t total_limit = kTotalLimit;

  static std::expected<Container, AffinityError> read(std::span<const std::uint8_t> bytes, std::uint64_t entry_limit,
                                                      std::uint64_t total_limit);
  // A failed read leaves the running total as it was.
  std::expected<std::vector<std::uint8_t>, AffinityError> read_entry(std::string_view name);
  // The two halves of a read: the limits checked and the entry counted in the running total,
  // then its bytes unpacked and checked (which only reads the file, so entries unpack side by side).
  std::expected<ArchiveEntry, AffinityError> reserve_entry(std::string_view name);
  std::expected<std::vector<std::uint8_t>, AffinityError> unpack_entry(const ArchiveEntry& entry) const;
};

std::expected<std::vector<std::uint8_t>, AffinityError> unpack_zlib(std::span<const std::uint8_t> stored,
                                                                    std::uint64_t unpacked_size);
std::expected<std::vector<std::uint8_t>, AffinityError> unpack_zstd(std::span<const std::uint8_t> stored,
                                                                    std::uint64_t unpacked_size);
std::expected<void, AffinityError> undo_predictor(std::vector<std::uint8_t>& bytes, std::uint8_t coding);

}  // namespace tindrel_affinity
