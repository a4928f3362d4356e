// The metadata reads that confirm a lost volume and give its label. Each
// reads through TDrives::ReadSectors in logical sectors of item Index, checks
// every field it follows before using it, and answers false when the
// structures cannot be read or do not hold together. Cancel is handed to the
// reads (a read error the user aborts sets it).
#pragma once

#include <cstdint>
#include <string>

class TDrives;

namespace lostvolumes {

// The root folder of a FAT volume: Count sectors (at most 128) from RootSector
// must read as a folder; the label is the first volume-label entry, if any.
bool ReadLabelFAT(TDrives& Drives, int32_t Index, int64_t RootSector, uint32_t Count, std::string& Label,
                  bool* Cancel);

// NTFS: the FILE record at MftSector must be valid and named "$MFT", and
// record 3 ($Volume) must be valid; the label is its volume name.
// RecordSize is the file-record size the boot sector gives.
bool ReadLabelNTFS(TDrives& Drives, int32_t Index, int64_t MftSector, uint32_t RecordSize, std::string& Label,
                   bool* Cancel);
// The same, with $MFT and the record size taken from Boot, the boot sector
// of the volume that starts at VolumeStart.
bool ReadLabelNTFSFromBoot(TDrives& Drives, int32_t Index, int64_t VolumeStart, const uint8_t* Boot,
                           std::string& Label, bool* Cancel);

// An HFS name in the Mac character set (Mac Roman) as UTF-8; control
// characters become "?".
std::string MacRomanToUtf8(const uint8_t* Text, size_t Length);

// HFS: Header is the host-order master directory block; the label is its
// volume name and the answer true. HFS+: Header is the host-order volume
// header; the answer is true only when the catalog gives the name of the
// root folder. VolumeStart is the volume's first sector.
bool ReadLabelHFS(TDrives& Drives, int32_t Index, bool IsHFSPlus, const void* Header, int64_t VolumeStart,
                  std::string& Label, bool* Cancel);

}  // namespace lostvolumes
