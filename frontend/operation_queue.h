// The operation codes the command syntax gives and the routine that queues them on the run
// settings' lists.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t OP_ADD = 1;
inline constexpr std::uint16_t OP_EXTRACT = 2;
inline constexpr std::uint16_t OP_REPLACE = 4;
inline constexpr std::uint16_t OP_REMOVE = 8;

// Appends an item holding operand_name to the lists the operation code names.
void queue_operation(std::uint16_t code);
