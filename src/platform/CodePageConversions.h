// Windows code pages over the C library's converters: which pages there are,
// how long their characters can be, and decoding bytes of one page into
// UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Types.h"

// Flags of MultiByteToWideChar.
constexpr uint32_t MB_PRECOMPOSED = 0x00000001;
constexpr uint32_t MB_ERR_INVALID_CHARS = 0x00000008;

constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_OEMCP = 1;

struct TCPInfo {
    uint32_t MaxCharSize = 0;
};

// The ANSI code page (65001: UTF-8 is the ANSI code page here) and the OEM one (437).
uint32_t GetACP();
uint32_t GetOEMCP();

// True when the page is one this system can decode.
bool IsValidCodePage(uint32_t codePage);
// False for a page the system cannot decode.
bool GetCPInfo(uint32_t codePage, TCPInfo& info);
// Calls back with every page the system can decode, in ascending order;
// a false answer ends the enumeration.
void EnumSystemCodePages(const std::function<bool(uint32_t codePage)>& callback);
// The page numbers EnumSystemCodePages gives.
std::vector<uint32_t> SystemCodePages();

// Decodes count bytes of the page into UTF-16 text. With MB_ERR_INVALID_CHARS
// an invalid or incomplete sequence fails the whole call; without it each
// undecodable byte becomes U+FFFD. False (and out left empty) for a page the
// system cannot decode or, with the flag, for bad bytes.
bool MultiByteToWideChar(uint32_t codePage, uint32_t flags, const void* bytes, size_t count, WideString& out);

// What decoding the bytes as one character of the page gives.
enum class TCharDecode { Decoded, Incomplete, Invalid };
// Decodes exactly count bytes as exactly one character (one code point, one
// or two UTF-16 units) into ch. Incomplete: the bytes begin a character that
// needs more of them; Invalid: no character begins so.
TCharDecode DecodeOneCharacter(uint32_t codePage, const void* bytes, size_t count, WideString& ch);
