// The inspector groups of a partition's records: its evidence flags, the
// partition table it was found in, its boot record, the Apple partition
// record, the HFS master directory blocks and HFS+ volume headers, and run
// lists. They are filled from the records themselves, so that a candidate
// of the partitions page and a volume of the file properties (which keeps
// its own copies of the same records) show them alike. Every group is an
// expanded category of display rows added last under its parent; Booleans
// read "Yes" or "-" and are shown as read-only check boxes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/hfs/QnHFSStructs.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/hfsadapter/QnHFSScanResult.h"
#include "engine/scan/QnScanResultNodes.h"
#include "ui/PropertyGrid.h"

namespace diskmere {

// ---- rows ----

// An expanded category added last under Parent.
TJvInspectorCustomCategoryItem* AddInspectorCategory(TJvCustomInspectorItem* Parent, const std::string& Title);
// A read-only text row.
TJvCustomInspectorItem* AddInspectorRow(TJvCustomInspectorItem* Parent, const std::string& Name,
                                        const std::string& Value);
// An unsigned decimal row.
TJvCustomInspectorItem* AddInspectorNumber(TJvCustomInspectorItem* Parent, const std::string& Name, uint64_t Value);
// A read-only Boolean: "Yes" or "-", as a check box.
TJvInspectorBooleanItem* AddInspectorFlag(TJvCustomInspectorItem* Parent, const std::string& Name, bool Value);
// Every Boolean below Item (Item included) shown as a check box.
void ShowBooleansAsCheckboxes(TJvCustomInspectorItem* Item);

// Value as Digits upper-case hexadecimal digits (the low ones when it has more).
std::string HexDigits(uint64_t Value, int Digits);
// A signature word as its low byte then its high byte, as characters.
std::string SignatureText(uint16_t Word);
// An HFS date as the platform's date-and-time text.
std::string HFSDateText(uint32_t Date);

// ---- groups ----

// "Flags" of a FAT candidate or volume: the evidence bits, then whether the
// two FAT copies were found.
TJvInspectorCustomCategoryItem* AddFATFlagsGroup(TJvCustomInspectorItem* Parent, uint32_t Flags);
TJvInspectorCustomCategoryItem* AddNTFSFlagsGroup(TJvCustomInspectorItem* Parent, uint32_t Flags);
// By the kind: the HFS+ bits or the HFS bits, then the common ones.
TJvInspectorCustomCategoryItem* AddHFSFlagsGroup(TJvCustomInspectorItem* Parent, uint32_t Flags,
                                                 THFSPartitionType FSType);

// "Partition table": its sector, then the start and end of each entry whose
// start and end differ.
TJvInspectorCustomCategoryItem* AddPartitionTableGroup(TJvCustomInspectorItem* Parent, const TPartitionTable& Table);
TJvInspectorCustomCategoryItem* AddNTFSBootRecordGroup(TJvCustomInspectorItem* Parent, const TNTFSBootRecord_& Boot);
// The FAT boot record, titled by the kind the flags give (bit 3 FAT 12,
// else bit 2 FAT 16, else FAT 32); BytesPerSector sizes the FAT 12 / 16
// root folder.
TJvInspectorCustomCategoryItem* AddFATBootRecordGroup(TJvCustomInspectorItem* Parent, const TFATBootRecord& Boot,
                                                      uint32_t Flags, uint32_t BytesPerSector);
TJvInspectorCustomCategoryItem* AddApplePartitionRecordGroup(TJvCustomInspectorItem* Parent,
                                                             const TApplePartitionSRRecord& Record);
TJvInspectorCustomCategoryItem* AddMDBGroup(TJvCustomInspectorItem* Parent, const std::string& Title,
                                            const THFSMDBRecord& MDB);
TJvInspectorCustomCategoryItem* AddVolumeHeaderGroup(TJvCustomInspectorItem* Parent, const std::string& Title,
                                                     const THFSPlusVHRecord& VH);
// Name + " (Cluster; Count)": one row a run, "0", "1", ...
TJvInspectorCustomCategoryItem* AddRunListGroup(TJvCustomInspectorItem* Parent, const std::string& Name,
                                                const TRunList& Runs);

}  // namespace diskmere
