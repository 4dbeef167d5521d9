// The hashed dictionary that linkers search: names to module pages, in a prime number of blocks.
#pragma once

#include <cstdint>

#include "library/model.h"

struct DictionaryHash {
  std::uint16_t block_index;
  std::uint16_t bucket_index;
  std::uint16_t block_step;
  std::uint16_t bucket_step;
};

std::uint32_t dictionary_prime(std::uint32_t blocks);
DictionaryHash dictionary_hash(const char* name, std::size_t length, std::uint32_t blocks);
std::uint32_t dictionary_write(LibraryContext* context);
