// LZNT1, the NTFS compression format, over one compression unit.
#pragma once

#include <cstdint>

// Decompresses the chunks in SrcLen bytes at Src into DestLen bytes at Dest.
// Answers true as soon as DestLen bytes are produced; false when the input
// ends first or holds an invalid token, with Dest partly written. Bytes that
// a damaged unit does not produce (the tail, and copies from before Dest) are
// left as they were, so callers clear Dest first to read damage as zeros.
// Nothing outside Src[0..SrcLen) and Dest[0..DestLen) is touched.
bool NTFS_decompress(const void* Src, void* Dest, uint32_t SrcLen, int32_t DestLen);
