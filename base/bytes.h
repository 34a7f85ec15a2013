// Little-endian fields over byte buffers: the fax file headers, the banner
// records and TARNO.DAT are all laid out this way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

uint16_t GetLe16(std::span<const uint8_t> bytes, std::size_t offset);
uint32_t GetLe32(std::span<const uint8_t> bytes, std::size_t offset);
void PutLe16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value);
void PutLe32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value);
