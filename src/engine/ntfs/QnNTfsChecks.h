// Plausibility checks that decide whether a sector buffer is an NTFS boot
// sector, a FILE record, an index buffer or a $LogFile page; the metadata file
// names; and the recognisers of $UpCase and $AttrDef pieces. The scan counts
// and stores a sector as the kind of structure whose check it passes, so every
// bound and its order matter. None of them raises: each answers false at the
// first failed test. The checks that apply update-sequence fix-ups change the
// buffer in place and may leave it partly fixed when they fail.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Types.h"

// The largest FILE record and index buffer the checks accept.
constexpr uint32_t NTFS_MAX_FILE_RECORD_SIZE = 65536;
constexpr uint32_t NTFS_MAX_INDX_BUFFER_SIZE = 129 * 512;

// Boot: 512 bytes.
bool IsNTFSBootRecordValid(const uint8_t* Boot, int32_t BytesPerSector, int64_t DeviceSectors);

// Header tests only, on the record's first 512 bytes; the buffer is not
// changed.
bool IsNTFILERecordHeaderValid(const uint8_t* Rec, int64_t VolumeSectors);
// Header tests, fix-ups in place, then the attribute walk. After true the
// buffer holds the record with its fix-ups undone. BufferSize is the number
// of bytes readable at Rec; nothing beyond it, nor beyond the record's
// allocated size, is read.
bool IsNTFILERecordValid(uint8_t* Rec, int64_t VolumeSectors,
                         uint32_t BufferSize = NTFS_MAX_FILE_RECORD_SIZE);
// Header tests, fix-ups in place, then the index entries. Nothing beyond
// BufferSize bytes is read.
bool IsNTINDXBufferValid(uint8_t* Buf, int64_t MaxVCN, uint32_t BufferSize = NTFS_MAX_INDX_BUFFER_SIZE);
// The first 512 bytes of a $LogFile restart page and record page; not changed.
bool IsNTRSTRRecordValid(const uint8_t* Rec);
bool IsNTRCRDRecordValid(const uint8_t* Rec);

// Choice of a FILE record's name among its $FILE_NAME values, visited in
// record order: NameSpace is the current name space (DOS before any name).
// Answers whether the candidate of CandidateSpace and CandidateLen characters
// is taken over the current name of CurrentLen characters, and updates
// NameSpace. The Win32 name wins over all others, POSIX over DOS names, and of
// several DOS names the last.
bool NTFSFileNameTaken(uint8_t& NameSpace, uint8_t CandidateSpace, uint32_t CandidateLen, uint32_t CurrentLen);

// The NTFS metadata file names, compared case-sensitively in this order.
extern const std::array<const char*, 19> SystemFiles;
// Whether the chosen name of a valid FILE record of Size bytes is one of
// SystemFiles.
bool IsNTFSSystemFileRecord(const uint8_t* Rec, int32_t Size);
// The fixed record number of a metadata name, compared case-insensitively;
// 255 for any other name.
uint8_t GetNTFSSystemFileIndex(const WideString& Name);

// Recognisers of 512-byte sectors of the $UpCase and $AttrDef tables.
bool IsUpCaseTablePart(const uint8_t* Sector, uint16_t& PieceNo);
// The same when the caller knows already whether the sector is all zeros.
bool IsUpCaseTablePart(const uint8_t* Sector, bool Zeros, uint16_t& PieceNo);
bool IsAttrDefTablePart(const uint8_t* Sector);
