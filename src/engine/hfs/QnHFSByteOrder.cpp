// In-place conversion of the HFS records between disk (big-endian) and host
// order. Only the fields each record lists are turned; the others (names,
// four-character codes, reserved words) keep their disk order.
#include "engine/base/QnUtils.h"
#include "engine/hfs/QnHFS.h"

namespace {

// Members of packed records cannot bind to references; each field is
// swapped by value.
#define QN_SWAP(field) (field) = SwapBytes(field)

}  // namespace

void ToIntelByteOrder(TAppleDriversDescriptor& R) {
    QN_SWAP(R.sbSig);
    QN_SWAP(R.sbBlkSize);
    QN_SWAP(R.sbBlkCount);
    QN_SWAP(R.sbDevType);
    QN_SWAP(R.sbDevId);
    QN_SWAP(R.sbData);
    // Has to be turned before the loop limit is taken from it: on a little-endian host a count of
    // 1, stored as the bytes 00 01, would still read as 256.
    QN_SWAP(R.sbDrvrCount);
    // The count comes from the disk and may be damaged, so it is capped at APPLE_MAX_DRIVERS
    // before it indexes ddDrivers. Entries past the count keep their disk order.
    const int count = R.sbDrvrCount < APPLE_MAX_DRIVERS ? R.sbDrvrCount : APPLE_MAX_DRIVERS;
    for (int i = 0; i < count; ++i) {
        QN_SWAP(R.ddDrivers[i].ddBlock);
        QN_SWAP(R.ddDrivers[i].ddSize);
        QN_SWAP(R.ddDrivers[i].ddType);
    }
}

// Swapping is its own inverse: a second call on the same record puts these fields back into disk
// order, so the caller has to know which order a record is in.
void ToIntelByteOrder(TApplePartition& R) {
    QN_SWAP(R.pmSig);
    QN_SWAP(R.pmSigPad);
    QN_SWAP(R.pmMapBlkCnt);
    QN_SWAP(R.pmPyPartStart);
    QN_SWAP(R.pmPartBlkCnt);
    QN_SWAP(R.pmLgDataStart);
    QN_SWAP(R.pmDataCnt);
    QN_SWAP(R.pmPartStatus);
    QN_SWAP(R.pmLgBootStart);
    QN_SWAP(R.pmBootSize);
    QN_SWAP(R.pmBootAddr);
    QN_SWAP(R.pmBootAddr2);
    QN_SWAP(R.pmBootEntry);
    QN_SWAP(R.pmBootEntry2);
    QN_SWAP(R.pmBootCksum);
}

// The two halves are turned separately. The bytes 00 10 00 03 become start 16, count 3; one 32-bit
// swap over the pair would exchange them and give start 3, count 16.
void ToIntelByteOrder(THFSExtentRecord16& R) {
    QN_SWAP(R.xdrStABN);
    QN_SWAP(R.xdrNumABlks);
}

void ToIntelByteOrder(THFSMasterDirectoryBlock& R) {
    QN_SWAP(R.drSigWord);
    QN_SWAP(R.drCrDate);
    QN_SWAP(R.drLsMod);
    QN_SWAP(R.drAtrb);
    QN_SWAP(R.drNmFls);
    QN_SWAP(R.drVBMSt);
    QN_SWAP(R.drAllocPtr);
    QN_SWAP(R.drNmAlBlks);
    QN_SWAP(R.drAlBlkSiz);
    QN_SWAP(R.drClpSiz);
    QN_SWAP(R.drAlBlSt);
    QN_SWAP(R.drNxtCNID);
    QN_SWAP(R.drFreeBks);
    QN_SWAP(R.drVolBkUp);
    QN_SWAP(R.drVSeqNum);
    QN_SWAP(R.drWrCnt);
    QN_SWAP(R.drXTClpSiz);
    QN_SWAP(R.drCTClpSiz);
    QN_SWAP(R.drNmRtDirs);
    QN_SWAP(R.drFilCnt);
    QN_SWAP(R.drDirCnt);
    // The variant's three words, whichever form it holds.
    QN_SWAP(R.drExFields.Cache.drVCSize);
    QN_SWAP(R.drExFields.Cache.drVBMCSize);
    QN_SWAP(R.drExFields.Cache.drCtlCSize);
    QN_SWAP(R.drXTFlSize);
    // The loop variable must be a reference; a copy would be swapped and dropped, leaving the
    // array in disk order.
    for (auto& e : R.drXTExtRec) ToIntelByteOrder(e);
    QN_SWAP(R.drCTFlSize);
    for (auto& e : R.drCTExtRec) ToIntelByteOrder(e);
}

void ToIntelByteOrder(TRunListRecord& R) {
    QN_SWAP(R.LCN);
    QN_SWAP(R.Size);
}

// The width of each swap follows from the field's type. The 64-bit logicalSize must be turned as
// one value, since swapping it as two 32-bit words would leave its halves exchanged.
void ToIntelByteOrder(THFSPlusForkData& R) {
    QN_SWAP(R.logicalSize);
    QN_SWAP(R.clumpSize);
    QN_SWAP(R.totalBlocks);
    // The eight slots are turned without looking for the end of the list; an unused slot of zeros
    // reads the same in either order.
    for (int i = 0; i < 8; ++i) {
        QN_SWAP(R.extents[i].LCN);
        QN_SWAP(R.extents[i].Size);
    }
}

void ToIntelByteOrder(THFSPlusVolumeHeader& R) {
    QN_SWAP(R.vhSignature);
    QN_SWAP(R.vhVersion);
    QN_SWAP(R.vhAttributes);
    QN_SWAP(R.vhJournalInfoBlock);
    QN_SWAP(R.vhDateCreated);
    QN_SWAP(R.vhDateModified);
    QN_SWAP(R.vhDateBackedUp);
    QN_SWAP(R.vhDateChecked);
    QN_SWAP(R.vhFileCount);
    QN_SWAP(R.vhFolderCount);
    QN_SWAP(R.vhBlockSize);
    QN_SWAP(R.vhTotalBlocks);
    QN_SWAP(R.vhFreeBlocks);
    QN_SWAP(R.vhNextAllocation);
    QN_SWAP(R.vhRsrcClumpSize);
    QN_SWAP(R.vhDataClumpSize);
    QN_SWAP(R.vhNextCatalogID);
    QN_SWAP(R.vhWriteCount);
    QN_SWAP(R.vhEncodingsBitmap);
    // Each word is turned on its own, so a 64-bit value spread over two of them still has its high
    // half in the first.
    for (int i = 0; i < 8; ++i) QN_SWAP(R.vhFinderInfo[i]);
    ToIntelByteOrder(R.vhAllocationFile);
    ToIntelByteOrder(R.vhExtentsFile);
    ToIntelByteOrder(R.vhCatalogFile);
    ToIntelByteOrder(R.vhAttributesFile);
    ToIntelByteOrder(R.vhStartupFile);
}

// Covers the descriptor alone: the node's records and the offset table at its end stay in disk
// order. Node kind and height are single bytes and need no swap.
void ToIntelByteOrder(THFSBTreeNodeDescriptor& R) {
    QN_SWAP(R.ndFLink);
    QN_SWAP(R.ndBLink);
    QN_SWAP(R.ndNRecs);
    QN_SWAP(R.ndResv2);
}

// The tree type and compare type are single bytes, so they read the same before and after the
// call.
void ToIntelByteOrder(THFSBTHeaderRec& R) {
    QN_SWAP(R.bthDepth);
    QN_SWAP(R.bthRoot);
    QN_SWAP(R.bthNRecs);
    QN_SWAP(R.bthFNode);
    QN_SWAP(R.bthLNode);
    QN_SWAP(R.bthNodeSize);
    QN_SWAP(R.bthKeyLen);
    QN_SWAP(R.bthNNodes);
    QN_SWAP(R.bthFree);
    QN_SWAP(R.bthClumpSize);
    QN_SWAP(R.bthAttrs);
}

// The type and creator codes are left alone so that they still compare as character sequences.
void ToIntelByteOrder(THFSFInfo& R) {
    QN_SWAP(R.fdFlags);
    QN_SWAP(R.fdLocationX);
    QN_SWAP(R.fdLocationY);
    QN_SWAP(R.fdFldr);
}

void ToIntelByteOrder(THFSFXInfo& R) {
    QN_SWAP(R.fdIconID);
    QN_SWAP(R.fdComment);
    QN_SWAP(R.fdPutAway);
}

void ToIntelByteOrder(THFSDInfo& R) {
    for (int i = 0; i < 4; ++i) QN_SWAP(R.frRect[i]);
    QN_SWAP(R.frFlags);
    QN_SWAP(R.frLocationX);
    QN_SWAP(R.frLocationY);
    QN_SWAP(R.frView);
}

void ToIntelByteOrder(THFSDXInfo& R) {
    QN_SWAP(R.frScrollX);
    QN_SWAP(R.frScrollY);
    QN_SWAP(R.frOpenChain);
    QN_SWAP(R.frUnused);
    QN_SWAP(R.frComment);
    QN_SWAP(R.frPutAway);
}

void ToIntelByteOrder(THFSPlusFXInfo& R) {
    QN_SWAP(R.fdFinderFlags);
    QN_SWAP(R.fdPutAway);
}

void ToIntelByteOrder(THFSPlusDXInfo& R) {
    QN_SWAP(R.frScrollX);
    QN_SWAP(R.frScrollY);
    QN_SWAP(R.frFlags);
    QN_SWAP(R.frPutAway);
}

void ToIntelByteOrder(THFSPlusBSDInfo& R) {
    QN_SWAP(R.ownerID);
    QN_SWAP(R.groupID);
    QN_SWAP(R.fileMode);
    // Extra is a single 32-bit word with several readings, such as inode number or link count. One
    // swap serves them all; swapping it again through another member would undo this one.
    QN_SWAP(R.Extra.iNodeNum);
}

void ToIntelByteOrder(THFSBTCatDirRec& R) {
    QN_SWAP(R.dirVal);
    QN_SWAP(R.dirDirID);
    QN_SWAP(R.dirCrDat);
    QN_SWAP(R.dirMdDat);
    QN_SWAP(R.dirBkDat);
    ToIntelByteOrder(R.dirUsrInfo);
    ToIntelByteOrder(R.dirFndrInfo);
}

void ToIntelByteOrder(THFSBTCatFileRec& R) {
    QN_SWAP(R.filFlNum);
    QN_SWAP(R.filStBlk);
    QN_SWAP(R.filLgLen);
    QN_SWAP(R.filPyLen);
    QN_SWAP(R.filRStBlk);
    QN_SWAP(R.filRLgLen);
    QN_SWAP(R.filRPyLen);
    QN_SWAP(R.filCrDat);
    QN_SWAP(R.filMdDat);
    QN_SWAP(R.filBkDat);
    QN_SWAP(R.filClpSize);
    for (auto& e : R.filExtRec) ToIntelByteOrder(e);
    for (auto& e : R.filRExtRec) ToIntelByteOrder(e);
    ToIntelByteOrder(R.filUsrWds);
    ToIntelByteOrder(R.filFndrInfo);
}

// The name is a length byte followed by one-byte characters, so only the parent ID depends on byte
// order.
void ToIntelByteOrder(THFSBTCatThdRec& R) { QN_SWAP(R.thdParID); }

void ToIntelByteOrder(THFSPlusBTCatDirRec& R) {
    // The record kind is two bytes here, so a caller that picks the overload by kind has to allow
    // for disk order: a folder's 00 01 reads as 256 on a little-endian host before this call and
    // as 1 after it.
    QN_SWAP(R.recType);
    QN_SWAP(R.valence);
    QN_SWAP(R.folderID);
    QN_SWAP(R.createDate);
    QN_SWAP(R.contentModDate);
    QN_SWAP(R.attributeModDate);
    QN_SWAP(R.accessDate);
    QN_SWAP(R.backupDate);
    QN_SWAP(R.textEncoding);
    ToIntelByteOrder(R.permissions);
    ToIntelByteOrder(R.FolderInfo);
    ToIntelByteOrder(R.finderInfo);
}

// Writes across the whole structure, so the kind must be known to be a file and the full record
// must be present; on a shorter thread record it would alter bytes that belong to whatever
// follows.
void ToIntelByteOrder(THFSPlusBTCatFileRec& R) {
    QN_SWAP(R.recType);
    QN_SWAP(R.fileID);
    QN_SWAP(R.createDate);
    QN_SWAP(R.contentModDate);
    QN_SWAP(R.attributeModDate);
    QN_SWAP(R.accessDate);
    QN_SWAP(R.backupDate);
    QN_SWAP(R.textEncoding);
    ToIntelByteOrder(R.dataFork);
    ToIntelByteOrder(R.resourceFork);
    ToIntelByteOrder(R.permissions);
    ToIntelByteOrder(R.userInfo);
    ToIntelByteOrder(R.finderInfo);
}

void ToIntelByteOrder(THFSPlusBTCatThdRec& R) {
    QN_SWAP(R.recType);
    QN_SWAP(R.parentID);
    // Counts 16-bit characters, not bytes: a length of 5 stands for 10 bytes of name. The
    // characters themselves are not turned here.
    QN_SWAP(R.nodeNameLen);
}
