// Byte-order helpers: every file format fixes its own byte order field by
// field through these, never by copying host memory.
#pragma once

#include <bit>
#include <cstdint>

// Most significant byte first: 0x1234 is stored as 12 34. The caller provides room for two bytes.
inline void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put_le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// Picks the order at run time, for formats whose byte order is known only then.
inline void put16(bool big_endian, uint8_t* p, uint16_t v)
{
    big_endian ? put_be16(p, v) : put_le16(p, v);
}
inline void put32(bool big_endian, uint8_t* p, uint32_t v)
{
    big_endian ? put_be32(p, v) : put_le32(p, v);
}
// Stores the float's bit pattern, not a converted value: 1.0f is 0x3F800000, so big-endian bytes
// are 3F 80 00 00.
inline void put_float32(bool big_endian, uint8_t* p, float f)
{
    put32(big_endian, p, std::bit_cast<uint32_t>(f));
}

inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before shifting; as a promoted signed int, a top byte of 0x80
// or more would be shifted into the sign bit.
inline uint32_t get_be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
// Reads byte by byte, so p needs no alignment, and the result is the same on any host.
inline uint32_t get_le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
