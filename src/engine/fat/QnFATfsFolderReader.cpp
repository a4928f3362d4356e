#include "engine/fat/QnFATfsFolderReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "engine/fat/QnFATfsChecks.h"
#include "platform/CodePages.h"

namespace {

// A folder cluster larger than this is not a cluster but a corrupt geometry;
// the largest real one (the FAT12/16 root directory on 4 KiB sectors) is 16 MiB.
constexpr uint64_t MAX_FOLDER_CLUSTER_BYTES = 64ull << 20;

constexpr size_t LFN_CHARS_PER_PIECE = 13;
// The longest long name a FAT volume holds.
constexpr size_t LFN_MAX_CHARS = 255;


inline uint32_t EntryCluster(const uint8_t* e) {
    return (uint32_t(LE16(e + FATOffs::High_cl)) << 16) | LE16(e + FATOffs::First_cl);
}

// OEM bytes of a name part, without the blanks and control characters that
// pad it, as UTF-16.
WideString ShortNamePart(const uint8_t* p, size_t n) {
    size_t b = 0, e = n;
    while (b < e && p[b] <= 0x20) ++b;
    while (e > b && p[e - 1] <= 0x20) --e;
    return AnsiToWide(OemStrToAnsi(std::string(reinterpret_cast<const char*>(p + b), e - b)));
}

// Characters of one long-name piece part, up to its first NUL.
// Answers false when the part ended at a NUL.
bool AppendLfnChars(WideString& out, const uint8_t* p, int count) {
    for (int i = 0; i < count; ++i) {
        const WideChar c = WideChar(LE16(p + size_t(2 * i)));
        if (c == 0) return false;
        out.push_back(c);
    }
    return true;
}

WideString LfnPieceText(const uint8_t* e, bool stopAtFirstNul) {
    WideString s;
    if (stopAtFirstNul) {
        // A new name: the characters up to the first NUL of the whole piece.
        if (AppendLfnChars(s, e + FATOffs::LfnStr1, 5) && AppendLfnChars(s, e + FATOffs::LfnStr2, 6))
            AppendLfnChars(s, e + FATOffs::LfnStr3, 2);
    } else {
        AppendLfnChars(s, e + FATOffs::LfnStr1, 5);
        AppendLfnChars(s, e + FATOffs::LfnStr2, 6);
        AppendLfnChars(s, e + FATOffs::LfnStr3, 2);
    }
    return s;
}

// Joins the removed long-name pieces that end cluster X to the removed entry
// that begins cluster Y, when the checksums say they are one name: Y's own
// pieces (all full, so not the name's last piece) carry X's checksum, or
// Y's short entry, its first byte guessed as within a cluster, has it.
bool JoinRemovedName(TClusterRecord& X, TClusterRecord& Y) {
    if (!X.HasLastRemovedLFN || !Y.HasFirstRemoved || Y.Files.empty() || X.LastRemovedLFN.empty()) return false;
    TFATFileDescriptor& d = *Y.Files[0];
    if (Y.FirstRemovedHasPieces) {
        if (X.LastRemovedCheckSum != Y.FirstRemovedCheckSum) return false;
        if (d.Name.size() + X.LastRemovedLFN.size() > LFN_MAX_CHARS) return false;
        d.Name += X.LastRemovedLFN;
    } else {
        uint8_t name[sizeof Y.FirstRemovedShortName];
        std::memcpy(name, Y.FirstRemovedShortName, sizeof name);
        bool match = false;
        for (uint8_t g : {WideCharToOemUpper(X.LastRemovedLFN[0]), uint8_t('~')}) {
            name[0] = g;
            if (FATShortNameCheckSum(name) == X.LastRemovedCheckSum) {
                match = true;
                break;
            }
        }
        if (!match) return false;
        d.Name = X.LastRemovedLFN;
    }
    X.HasLastRemovedLFN = false;
    X.LastRemovedLFN.clear();
    Y.HasFirstRemoved = false;
    return true;
}

}  // namespace

TClusterRecord::~TClusterRecord() {
    for (TFATFileDescriptor* d : Files) delete d;
}

void TFATStreamSectorReader::ReadSectors(uint32_t Sector, uint32_t BytesPerSector, bool* pCancel, void* pBuffer,
                                         uint32_t Count) {
    const int64_t total = int64_t(Count) * BytesPerSector;
    std::memset(pBuffer, 0, size_t(total));  // what a cancel leaves unread stays zero
    if (FStream == nullptr || total == 0) return;
    auto read = [&](uint64_t First, uint32_t N, void* Out) {
        const int64_t offset = int64_t(First) * BytesPerSector, bytes = int64_t(N) * BytesPerSector;
        return FStream->Seek64(offset, soFromBeginning) == offset && FStream->Read64(Out, bytes) == bytes;
    };
    ReadSectorsWithZeroFill(read, Sector, Count, BytesPerSector, pBuffer, 1,
                            [pCancel] { return pCancel != nullptr && *pCancel; });
}

TFATFolderReader::~TFATFolderReader() {
    SetParent(nullptr);
    while (!FChildrens.empty()) FChildrens.back()->SetParent(nullptr);
}

void TFATFolderReader::InitializeAsCluster(uint32_t Cluster, uint32_t Sector) {
    FSector = Sector;
    FName.clear();
    FParentCluster = 0;
    FParent = nullptr;
    FFlags = FAT_FOLDER_ARTEFACT;
    FMTime = FMDate = FCTime = FCDate = FADate = 0;
    FClusters.clear();
    auto r = std::make_unique<TClusterRecord>();
    r->Cluster = Cluster;
    FClusters.push_back(std::move(r));
    FHaveFirstLFNs = FHaveLastLFNs = FHaveFileDesc = false;
}

bool TFATFolderReader::InitializeFromStream(uint32_t Sector, TStream64* DiskStream, uint32_t Cluster,
                                            uint32_t SectorsPerCluster, uint32_t TotalClusters,
                                            uint32_t BytesPerSector, bool CheckDates, bool CheckTimes,
                                            bool ReadWholeCluster, bool* Cancel) {
    TFATStreamSectorReader reader(DiskStream);
    return InitializeFromStream(Sector, reader, Cluster, SectorsPerCluster, TotalClusters, BytesPerSector, CheckDates,
                                CheckTimes, ReadWholeCluster, Cancel);
}

bool TFATFolderReader::InitializeFromStream(uint32_t Sector, TFATSectorReader& DiskStream, uint32_t Cluster,
                                            uint32_t SectorsPerCluster, uint32_t TotalClusters,
                                            uint32_t BytesPerSector, bool CheckDates, bool CheckTimes,
                                            bool ReadWholeCluster, bool* Cancel) {
    const uint64_t bytes = uint64_t(SectorsPerCluster) * BytesPerSector;
    if (bytes == 0 || bytes > MAX_FOLDER_CLUSTER_BYTES) return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
    if (!buffer) return false;
    DiskStream.ReadSectors(Sector, BytesPerSector, Cancel, buffer.get(), SectorsPerCluster);
    if (Cancel != nullptr && *Cancel) return false;
    return InitializeFromBuffer(buffer.get(), uint32_t(bytes), Sector, Cluster, SectorsPerCluster, TotalClusters,
                                BytesPerSector, CheckDates, CheckTimes, ReadWholeCluster);
}

bool TFATFolderReader::InitializeFromBuffer(uint8_t* Buffer, uint32_t Size, uint32_t Sector, uint32_t Cluster,
                                            uint32_t SectorsPerCluster, uint32_t TotalClusters,
                                            uint32_t BytesPerSector, bool CheckDates, bool CheckTimes,
                                            bool ReadWholeCluster) {
    const uint32_t entries = Size / FAT_DIR_ENTRY_SIZE;
    if (entries == 0 || BytesPerSector == 0) return false;
    const uint32_t bytesPerCluster = entries * FAT_DIR_ENTRY_SIZE;

    FSector = Sector;
    auto owned = std::make_unique<TClusterRecord>();
    TClusterRecord& r = *owned;
    FClusters.push_back(std::move(owned));
    r.Cluster = Cluster;
    r.Meat = true;

    WideString lfn;
    uint8_t seq = 0, sum = 0;
    const int64_t maxUnits = int64_t(TotalClusters) * SectorsPerCluster;
    bool answer = false;
    uint32_t start = 0;
    // Of the running long name: all its pieces share Sum, all are full, and
    // all after its first are full. Leading: the entries so far are removed
    // pieces from entry 0 on, a name that may have begun in an earlier cluster.
    bool runSameSum = false, runFull = false, runTailFull = false;
    bool leading = false;
    // Whether the running live name began at its last piece (0x40) and went
    // down one number at a time: only such a name is whole. One that began
    // at entry 0 may go on from the cluster before and is joined there.
    bool runWhole = false, runAtStart = false;

    if (entries >= 2 && IsFATFolderFirstSector(Buffer)) {
        FParentCluster = EntryCluster(Buffer + FAT_DIR_ENTRY_SIZE);
        r.Meat = false;
        answer = true;
        start = 2;
    } else {
        leading = true;
        if (CheckFATFileDescriptor(Buffer, CheckDates, CheckTimes, BytesPerSector, maxUnits) ==
                FAT_ENTRY_LONG_NAME &&
            Buffer[0] != 0xE5 && !(Buffer[0] & 0x40)) {
            // The cluster continues a long name whose higher pieces lie in an
            // earlier cluster of the folder.
            r.HasFirstLFN = true;
            r.FirstCheckSum = Buffer[FATOffs::LfnCheckSum];
            r.FirstNumber = Buffer[0] & 0x3F;
        }
    }

    for (uint32_t i = start; i < entries; ++i) {
        uint8_t* e = Buffer + size_t(i) * FAT_DIR_ENTRY_SIZE;
        int32_t code = CheckFATFileDescriptor(e, CheckDates, CheckTimes, BytesPerSector, maxUnits);
        // A label that carries a cluster is still the volume's label.
        if (code == FAT_ENTRY_INVALID && IsFATLabelWithCluster(e, CheckDates, CheckTimes, BytesPerSector, maxUnits))
            code = FAT_ENTRY_VALID;
        if (code == FAT_ENTRY_VALID) {
            const uint32_t cluster = EntryCluster(e);
            const uint32_t length = LE32(e + FATOffs::Length);
            const bool leadingEntry = leading;
            leading = false;
            if (cluster >= TotalClusters || length / bytesPerCluster >= TotalClusters || e[0] == '.') {
                if (r.Files.empty()) r.HasFirstLFN = false;
            } else {
                auto* d = new TFATFileDescriptor;
                r.Files.push_back(d);
                const uint8_t attr = e[FATOffs::Attr];
                // 0xE5 marks a deleted entry; 0x05 stands for a live name
                // whose first byte is 0xE5.
                const bool deleted = e[0] == 0xE5;
                if (deleted) {
                    e[0] = 'x';
                    d->Attr = uint16_t(attr | FAT_FILE_DELETED | FAT_FILE_REALLY_DELETED);
                } else {
                    if (i == 0) {
                        r.HasFirstDescriptor = true;
                        r.FirstNameCheckSum = FATShortNameCheckSum(e);
                    }
                    d->Attr = attr & 0x7F;
                }
                if (e[0] == 0x05) {
                    e[0] = 0xE5;
                    d->Name = ShortNamePart(e, 8);
                    e[0] = 0x05;
                } else {
                    d->Name = ShortNamePart(e, 8);
                }
                // Windows keeps a name of one case in the short entry alone and
                // marks a lower-case base or extension in the NT byte.
                const uint8_t ntCase = (attr & ATTR_VOLUME_ID) ? 0 : e[FATOffs::NTRes];
                if (ntCase & FAT_NT_LOWER_BASE) d->Name = WideLowerCase(d->Name);
                if (std::memcmp(e + 8, "   ", 3) != 0) {
                    if (!(attr & ATTR_VOLUME_ID)) d->Name.push_back(u'.');
                    const WideString ext = ShortNamePart(e + 8, 3);
                    d->Name += (ntCase & FAT_NT_LOWER_EXT) ? WideLowerCase(ext) : ext;
                }
                d->MTime = LE16(e + FATOffs::WrTime);
                d->MDate = LE16(e + FATOffs::WrDate);
                d->CTime = LE16(e + FATOffs::CrTime);
                d->CDate = LE16(e + FATOffs::CrDate);
                d->ADate = LE16(e + FATOffs::LstAccDate);
                d->Cluster = cluster;
                d->Length = length;
                if (deleted) {
                    // The first byte is lost; guess it from the long name, then
                    // as the "~" of a generated short name.
                    bool named = false;
                    if (seq == 1 && !lfn.empty()) {
                        const uint8_t guesses[2] = {WideCharToOemUpper(lfn[0]), uint8_t('~')};
                        for (uint8_t g : guesses) {
                            e[0] = g;
                            if (FATShortNameCheckSum(e) == sum) {
                                d->Name = lfn;
                                named = true;
                                break;
                            }
                        }
                        e[0] = 'x';
                    }
                    // The cluster's first entry: its name may go on in the
                    // cluster before. Pieces that are all full, of one checksum
                    // that the short entry matches, are not a whole name.
                    if (leadingEntry && r.Files.size() == 1) {
                        if (lfn.empty() && i == 0) {
                            r.HasFirstRemoved = true;
                            std::memcpy(r.FirstRemovedShortName, e, sizeof r.FirstRemovedShortName);
                        } else if (named && runSameSum && runFull) {
                            r.HasFirstRemoved = true;
                            r.FirstRemovedHasPieces = true;
                            r.FirstRemovedCheckSum = sum;
                        }
                    }
                } else if (FATShortNameCheckSum(e) == sum && seq == 1 && (runWhole || (runAtStart && r.HasFirstLFN))) {
                    d->Name = lfn;
                } else if (r.Files.size() == 1) {
                    r.HasFirstLFN = false;
                }
                answer = true;
            }
            lfn.clear();
            seq = 0;
        } else if (code == FAT_ENTRY_EMPTY) {
            leading = false;
            if (r.Files.empty()) r.HasFirstLFN = false;
            lfn.clear();
            seq = 0;
            if (!ReadWholeCluster) break;
        } else if (code == FAT_ENTRY_LONG_NAME) {
            const uint8_t no = e[FATOffs::LfnNo], checkSum = e[FATOffs::LfnCheckSum];
            const bool full = LfnPieceText(e, true).size() == LFN_CHARS_PER_PIECE;
            if (!lfn.empty() && ((checkSum == sum && (no & 0x3F) + 1 == seq) || no == 0xE5)) {
                lfn = LfnPieceText(e, false) + lfn;
                runSameSum = runSameSum && checkSum == sum;
                runFull = runFull && full;
                runTailFull = runTailFull && full;
                if (no == 0xE5 || (no & 0x40)) runWhole = false;
            } else {
                lfn = LfnPieceText(e, true);
                sum = checkSum;
                runWhole = no != 0xE5 && (no & 0x40) && (no & 0x3F) != 0;
                runAtStart = i == 0;
                if (i > 0 && r.Files.empty()) r.HasFirstLFN = false;
                if (i > 0) leading = false;
                runSameSum = runTailFull = true;
                runFull = full;
            }
            if (no != 0xE5) leading = false;
            seq = no == 0xE5 ? 1 : (no & 0x3F);
            if (i == entries - 1 && !lfn.empty() && no != 0xE5 && runWhole) {
                r.HasLastLFN = true;
                r.LastLFN = lfn;
                r.LastCheckSum = checkSum;
                r.LastNumber = no & 0x3F;
            }
            if (i == entries - 1 && !lfn.empty() && no == 0xE5 && runSameSum && runTailFull) {
                r.HasLastRemovedLFN = true;
                r.LastRemovedLFN = lfn;
                r.LastRemovedCheckSum = sum;
            }
        } else {
            leading = false;
            lfn.clear();
            seq = 0;
            if (r.Files.empty()) r.HasFirstLFN = false;
        }
    }

    FHaveFirstLFNs = r.HasFirstLFN;
    FHaveLastLFNs = r.HasLastLFN;
    FHaveFileDesc = r.HasFirstDescriptor;
    return answer;
}

void TFATFolderReader::AddMeatClusters(TFATFolderReader* Other) {
    if (Other == nullptr || Other == this || Other->FClusters.empty()) return;
    const size_t firstNew = FClusters.size();
    for (auto& r : Other->FClusters) FClusters.push_back(std::move(r));
    Other->FClusters.clear();
    FHaveFirstLFNs = FHaveFirstLFNs || Other->FHaveFirstLFNs;
    FHaveLastLFNs = FHaveLastLFNs || Other->FHaveLastLFNs;
    FHaveFileDesc = FHaveFileDesc || Other->FHaveFileDesc;
    Other->FHaveFirstLFNs = Other->FHaveLastLFNs = Other->FHaveFileDesc = false;
    if ((FHaveFileDesc && FHaveLastLFNs) || (FHaveFirstLFNs && FHaveLastLFNs)) {
        if (JoinLongNames()) RecomputeReaderFlags();
    }
    JoinRemovedLongNames(firstNew);
}

// Pairs among the records already held and among those just added were tried
// before, so only pairs of one old and one new record are: each added record
// costs one pass over the reader. The record just before the added ones (in
// chain order when the processor follows the chain) is tried first.
void TFATFolderReader::JoinRemovedLongNames(size_t FirstNew) {
    for (size_t j = FirstNew; j < FClusters.size(); ++j) {
        TClusterRecord& added = *FClusters[j];
        for (size_t i = FirstNew; i-- > 0;) {
            TClusterRecord& held = *FClusters[i];
            if (added.HasFirstRemoved) JoinRemovedName(held, added);
            if (added.HasLastRemovedLFN) JoinRemovedName(added, held);
            if (!added.HasFirstRemoved && !added.HasLastRemovedLFN) break;
        }
    }
}

// The records are not in chain order (the processor joins clusters in the
// order it finds them), so each record looks both ways for its partner.
bool TFATFolderReader::JoinLongNames() {
    bool joined = false;
    const size_t n = FClusters.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        TClusterRecord& ri = *FClusters[i];
        if (ri.HasFirstLFN) {
            for (size_t f = i + 1; f < n; ++f) {
                TClusterRecord& rf = *FClusters[f];
                if (rf.HasLastLFN && rf.LastCheckSum == ri.FirstCheckSum && rf.LastNumber == ri.FirstNumber + 1) {
                    if (!ri.Files.empty()) {
                        ri.Files[0]->Name += rf.LastLFN;
                        rf.LastLFN.clear();
                        rf.HasLastLFN = false;
                        ri.HasFirstLFN = false;
                        joined = true;
                    }
                    break;
                }
            }
        }
        if (ri.HasLastLFN) {
            for (size_t f = i + 1; f < n; ++f) {
                TClusterRecord& rf = *FClusters[f];
                if (ri.LastNumber == 1) {
                    if (!(rf.HasFirstDescriptor && rf.FirstNameCheckSum == ri.LastCheckSum)) continue;
                    if (!rf.Files.empty()) {
                        rf.Files[0]->Name = ri.LastLFN;
                        rf.HasFirstDescriptor = false;
                        ri.LastLFN.clear();
                        ri.HasLastLFN = false;
                        joined = true;
                    }
                } else {
                    if (!(rf.HasFirstLFN && rf.FirstCheckSum == ri.LastCheckSum && ri.LastNumber == rf.FirstNumber + 1))
                        continue;
                    if (!rf.Files.empty()) {
                        rf.Files[0]->Name += ri.LastLFN;
                        rf.HasFirstLFN = false;
                        ri.LastLFN.clear();
                        ri.HasLastLFN = false;
                        joined = true;
                    }
                }
                break;
            }
        }
        if (ri.HasFirstDescriptor) {
            for (size_t f = i + 1; f < n; ++f) {
                TClusterRecord& rf = *FClusters[f];
                if (rf.HasLastLFN && rf.LastNumber == 1 && rf.LastCheckSum == ri.FirstNameCheckSum) {
                    if (!ri.Files.empty()) {
                        ri.Files[0]->Name = rf.LastLFN;
                        rf.LastLFN.clear();
                        rf.HasLastLFN = false;
                        ri.HasFirstDescriptor = false;
                        joined = true;
                    }
                    break;
                }
            }
        }
    }
    return joined;
}

void TFATFolderReader::RecomputeReaderFlags() {
    FHaveFirstLFNs = FHaveLastLFNs = FHaveFileDesc = false;
    for (const auto& r : FClusters) {
        FHaveFirstLFNs = FHaveFirstLFNs || r->HasFirstLFN;
        FHaveLastLFNs = FHaveLastLFNs || r->HasLastLFN;
        FHaveFileDesc = FHaveFileDesc || r->HasFirstDescriptor;
    }
}

bool TFATFolderReader::AssignFolderPropertiesFromFileDescriptor(const TFATFileDescriptor& D) {
    // A live folder keeps the entry it has.
    if ((FFlags & FAT_FOLDER_FILE_DESCRIPTOR_FOUND) && !(FFlags & FAT_FOLDER_DELETED)) return false;
    FName = D.Name;
    FFlags = (FFlags & ~FAT_FOLDER_DELETED) | (D.Attr & 0xFF) | FAT_FOLDER_FILE_DESCRIPTOR_FOUND;
    FMTime = D.MTime;
    FMDate = D.MDate;
    FCTime = D.CTime;
    FCDate = D.CDate;
    FADate = D.ADate;
    return true;
}

void TFATFolderReader::AssignFolderDescriptorsToChildrens(uint32_t TotalClusters) {
    // The first child (in order) of each main cluster.
    std::unordered_map<uint32_t, TFATFolderReader*> byCluster;
    for (TFATFolderReader* c : FChildrens) byCluster.emplace(c->GetMainCluster(), c);
    if (byCluster.empty()) return;

    auto tryCandidate = [&](uint32_t cluster, const TFATFileDescriptor& d) {
        auto it = byCluster.find(cluster);
        return it != byCluster.end() && it->second->AssignFolderPropertiesFromFileDescriptor(d);
    };
    for (auto& r : FClusters) {
        auto& files = r->Files;
        size_t kept = 0;
        for (size_t k = 0; k < files.size(); ++k) {
            TFATFileDescriptor* d = files[k];
            bool assigned = false;
            if (d->Attr & ATTR_DIRECTORY) {
                const uint32_t c = d->Cluster;
                assigned = tryCandidate(c, *d);
                // A deleted entry may have lost the high word of its cluster.
                if (!assigned && c < 0x10000 && (d->Attr & FAT_FILE_DELETED) && TotalClusters > c) {
                    const uint32_t more = (TotalClusters - c) >> 16;
                    for (uint32_t m = 1; m <= more && !assigned; ++m) assigned = tryCandidate(c + (m << 16), *d);
                }
            }
            if (assigned) {
                delete d;
                // A removed name of the cluster before must not go to the next one.
                if (k == 0) r->HasFirstRemoved = false;
            } else {
                files[kept++] = d;
            }
        }
        files.resize(kept);
    }
}

void TFATFolderReader::DeleteAllNonFileFileDescriptors() {
    for (auto& r : FClusters) {
        auto& files = r->Files;
        size_t kept = 0;
        for (size_t k = 0; k < files.size(); ++k) {
            TFATFileDescriptor* d = files[k];
            if (d->Attr & (ATTR_VOLUME_ID | ATTR_DIRECTORY)) {
                if (k == 0) r->HasFirstRemoved = false;
                delete d;
            } else {
                files[kept++] = d;
            }
        }
        files.resize(kept);
    }
}

void TFATFolderReader::AddFileDescriptor(TFATFileDescriptor* D) {
    if (D == nullptr) return;
    if (FClusters.empty()) FClusters.push_back(std::make_unique<TClusterRecord>());
    FClusters.front()->Files.push_back(D);
}

void TFATFolderReader::TransfereFileDescriptorsToFolder(TFATFolderReader* Target) {
    if (Target == nullptr || Target == this) return;
    for (auto& r : FClusters) {
        for (TFATFileDescriptor* d : r->Files) Target->AddFileDescriptor(d);
        r->Files.clear();
    }
    FClusters.clear();
    FHaveFirstLFNs = FHaveLastLFNs = FHaveFileDesc = false;
}

void TFATFolderReader::SetParent(TFATFolderReader* P) {
    if (P == FParent) return;
    if (FParent != nullptr) {
        auto& siblings = FParent->FChildrens;
        auto it = std::find(siblings.begin(), siblings.end(), this);
        if (it != siblings.end()) siblings.erase(it);
    }
    FParent = P;
    if (P != nullptr) P->FChildrens.push_back(this);
}

uint32_t TFATFolderReader::GetMainCluster() const { return FClusters.empty() ? 0 : FClusters.front()->Cluster; }

bool TFATFolderReader::GetFolder() const { return !FClusters.empty() && !FClusters.front()->Meat; }

int32_t TFATFolderReader::GetFileDescriptorsCount() const {
    size_t n = 0;
    for (const auto& r : FClusters) n += r->Files.size();
    return int32_t(n);
}

TFATFileDescriptor* TFATFolderReader::GetFileDescriptor(int32_t Index) const {
    if (Index < 0) return nullptr;
    size_t i = size_t(Index);
    for (const auto& r : FClusters) {
        if (i < r->Files.size()) return r->Files[i];
        i -= r->Files.size();
    }
    return nullptr;
}

uint32_t TFATFolderReader::GetClusters(int32_t Index) const {
    const TClusterRecord* r = GetClusterRecord(Index);
    return r != nullptr ? r->Cluster : 0;
}

const TClusterRecord* TFATFolderReader::GetClusterRecord(int32_t Index) const {
    if (Index < 0 || size_t(Index) >= FClusters.size()) return nullptr;
    return FClusters[size_t(Index)].get();
}

TFATFolderReader* TFATFolderReader::GetChildrens(int32_t Index) const {
    if (Index < 0 || size_t(Index) >= FChildrens.size()) return nullptr;
    return FChildrens[size_t(Index)];
}

void TFATFolderReader::SetMarked(bool Value) {
    // Iterative, and each reader once: parent links made while linking lost
    // folders may form a cycle until the processor breaks it.
    std::vector<TFATFolderReader*> pending{this};
    std::unordered_set<TFATFolderReader*> seen{this};
    while (!pending.empty()) {
        TFATFolderReader* r = pending.back();
        pending.pop_back();
        r->SetFlag(FAT_FOLDER_MARKED, Value);
        for (TFATFolderReader* c : r->FChildrens)
            if (seen.insert(c).second) pending.push_back(c);
    }
}
