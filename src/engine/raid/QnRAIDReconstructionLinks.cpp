// The configuration search of one hypothesis: the peak deltas of every pair
// of drives are matched (the structure that follows one drive's run must
// begin a known number of stripes later on the other drive), each match
// gives an offset node per drive (its data offset modulo the cycle) and a
// link between them (the difference of the two data offsets); chains of
// linked members become configurations, the best 2 x N of them are kept,
// rewritten into one canonical form of the layout and weighted.
#include <algorithm>
#include <limits>

#include "engine/raid/QnRAIDReconstruction.h"

namespace {

// The % operator keeps the sign of the dividend, so a negative remainder is lifted by m and the
// result lies in 0..m-1: Mod(-3, 8) gives -3 + 8 = 5. A modulus of 0 or less gives 0 instead of a
// division by zero.
int64_t Mod(int64_t a, int64_t m) {
    if (m <= 0) return 0;
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Candidate stripe ends of one delta that are tried: a FILE record of more
// than 4 KiB is no real one, and the pairs of candidates of two deltas are
// tried against each other.
constexpr int32_t kMaxOffsetCandidates = 8;
// Deltas of one drive with the same logical index that one delta is
// matched against (only lying records repeat numbers).
constexpr size_t kMaxEqualDeltas = 8;

int32_t Candidates(const TDelta& d) { return std::clamp(d.OffsetsCount(), 0, kMaxOffsetCandidates); }

// Shift, g, l and o of a link between member positions j < t.
struct TLinkShape {
    int64_t Shift = 0, g = 0, l = 0, o = 0;
};

// In each parity layout g equals o - l, so the delta that CalcDisksLinks derives agrees with both
// node offsets modulo the cycle; a new layout must keep this. For rtRAID5_bk with N = 4, S = 128,
// j = 0 and t = 1, Shift is -1 * 2 - 1 = -3, g is 128, l is -384 and o is -256. RAID 0 sets only
// Shift, the other three stay 0.
TLinkShape LinkShape(TRAIDType Type, int64_t N, int64_t S, int64_t D, int64_t j, int64_t t) {
    TLinkShape s;
    switch (Type) {
        case TRAIDType::rtRAID0: s.Shift = t - j - 1; break;
        case TRAIDType::rtRAID5_bk:
            s.Shift = -(t - j) * (N - 2) - 1 - (t == N - 1 ? 1 : 0);
            s.g = S * (t - j);
            s.l = -S * (N - 1 - j);
            s.o = -S * (N - 1 - t);
            break;
        case TRAIDType::rtRAID5_fw:
            s.Shift = N * (t - j) - 1 - (j == 0 ? 1 : 0);
            s.g = -S * (t - j);
            s.l = -S * j;
            s.o = -S * t;
            break;
        case TRAIDType::rtRAID5_bk_dynamic:
            s.Shift = -(t - j) * (N - 1) - 1;
            s.g = S * (t - j);
            s.l = -S * (N - 1 - j);
            s.o = -S * (N - 1 - t);
            break;
        case TRAIDType::rtRAID5_fw_dynamic:
            s.Shift = (t - j) * (N - 1) - 1;
            s.g = -S * (t - j);
            s.l = -S * j;
            s.o = -S * t;
            break;
        case TRAIDType::rtRAID5_HP:
            s.Shift = -(t - j) * ((N - 1) * D - 1) - 1 - (t == N - 1 ? 1 : 0);
            s.g = S * D * (t - j);
            s.l = -S * D * (N - 1 - j);
            s.o = -S * D * (N - 1 - t);
            break;
    }
    return s;
}

}  // namespace

// ---- offset and link nodes ----

int32_t TOffsetNode::Compare(TAVLNode* Node) {
    // Position, drive and offset are the whole key. Weight is left out, so that repeated finds of
    // one offset meet in one node and add up there.
    const auto* o = static_cast<const TOffsetNode*>(Node);
    if (const int32_t c = RAIDSign(RaidDisk, o->RaidDisk)) return c;
    if (const int32_t c = RAIDSign(Disk, o->Disk)) return c;
    return RAIDSign(Offset, o->Offset);
}

// The order is that of the two end nodes, then of the delta. Identical node pointers need no
// comparison, and two links between the same nodes with different deltas stay separate links.
int32_t TLinkNode::Compare(TAVLNode* Node) {
    auto* o = static_cast<TLinkNode*>(Node);
    if (FromDisk != o->FromDisk)
        if (const int32_t c = FromDisk->Compare(o->FromDisk)) return c;
    if (ToDisk != o->ToDisk)
        if (const int32_t c = ToDisk->Compare(o->ToDisk)) return c;
    return RAIDSign(DeltaOffset, o->DeltaOffset);
}

// ---- the offsets tree ----

TOffsetsAVLTree::TOffsetsAVLTree(TRAIDType RaidType, int32_t DisksCount, uint32_t StripeSize, uint32_t ParityDelay,
                                 int32_t MaxDiskNumber)
    : FRaidType(RaidType), FRaidDisksCount(std::max(DisksCount, 1)), FStripeSize(StripeSize),
      FParityDelay(std::max<uint32_t>(ParityDelay, 1)), FMaxDiskNumber(MaxDiskNumber),
      FMaxConfigs(2 * std::max(DisksCount, 1)) {
    const int64_t n = FRaidDisksCount;
    const int64_t s = FStripeSize;
    // The layout repeats after this many sectors, and offsets count only modulo it. With 4 drives
    // and stripes of 128 sectors that is 128 for RAID 0 and 512 for the plain parity layouts;
    // rtRAID5_HP with a delay of 16 gives 4 * 16 * 128 = 8192. TRAIDCfgNode::CycleSectors must
    // give the same value, since it reduces the offsets stored here.
    FRaidCycleSectors = RaidType == TRAIDType::rtRAID0
                            ? s
                            : (RaidType == TRAIDType::rtRAID5_HP ? n * FParityDelay * s : n * s);
    OffsetsIndex.resize(size_t(FRaidDisksCount));
}

// The list owns its records through raw pointers, so they are freed one by one; Next is read
// before its record goes.
TOffsetsAVLTree::~TOffsetsAVLTree() {
    while (FConfigs != nullptr) {
        TConfigRecord* next = FConfigs->Next;
        delete FConfigs;
        FConfigs = next;
    }
}

// Insert hands back the node that is in the tree, which is either the fresh one or an equal one
// found there. Only in the first case does the tree take ownership; otherwise the unique_ptr frees
// the duplicate, and the weight goes to the existing node.
TOffsetNode* TOffsetsAVLTree::AddOffset(int32_t RaidDisk, int32_t Disk, uint32_t Offset, int64_t Weight) {
    auto fresh = std::make_unique<TOffsetNode>(RaidDisk, Disk, Offset);
    auto* node = static_cast<TOffsetNode*>(Insert(fresh.get()));
    if (node == fresh.get()) fresh.release();
    if (node != nullptr) node->Weight += Weight;
    return node;
}

// Each call adds the two weights to the end nodes as well as to the link. Finding the same link
// twice with weights 3 and 2 leaves Weight 10 and Count 2 on the link, 6 on the first node and 4
// on the second.
void TOffsetsAVLTree::AddLink(int32_t FromRaidDisk, int32_t FromDisk, uint32_t FromOffset, int64_t FromWeight,
                              int32_t ToRaidDisk, int32_t ToDisk, uint32_t ToOffset, int64_t ToWeight,
                              int64_t DeltaOffset) {
    TOffsetNode* from = AddOffset(FromRaidDisk, FromDisk, FromOffset, FromWeight);
    TOffsetNode* to = AddOffset(ToRaidDisk, ToDisk, ToOffset, ToWeight);
    if (from == nullptr || to == nullptr) return;
    auto fresh = std::make_unique<TLinkNode>(from, to, DeltaOffset);
    auto* link = static_cast<TLinkNode*>(FDiskLinks.Insert(fresh.get()));
    if (link == fresh.get()) fresh.release();
    if (link == nullptr) return;
    link->Weight += FromWeight + ToWeight;
    ++link->Count;
}

// Fills the adjacency lists that the search walks. It has to run once, after the last AddOffset or
// AddLink and before FindConfigs: a second run would append each link and node again, and nodes
// added later would be missing.
void TOffsetsAVLTree::IndexNodes() {
    FDiskLinks.Iterate(
        [](TAVLNode* n, void*, bool&) {
            auto* link = static_cast<TLinkNode*>(n);
            link->FromDisk->LinksFromThisNode.push_back(link);
            link->ToDisk->LinksToThisNode.push_back(link);
        },
        nullptr);
    Iterate(
        [this](TAVLNode* n, void*, bool&) {
            auto* node = static_cast<TOffsetNode*>(n);
            if (node->RaidDisk >= 0 && node->RaidDisk < FRaidDisksCount)
                OffsetsIndex[size_t(node->RaidDisk)].push_back(node);
        },
        nullptr);
}

// The pointers are borrowed from the list: they end with the tree, or earlier if RemoveConfig
// drops the record.
std::vector<const TConfigRecord*> TOffsetsAVLTree::Configs() const {
    std::vector<const TConfigRecord*> out;
    for (const TConfigRecord* r = FConfigs; r != nullptr; r = r->Next) out.push_back(r);
    return out;
}

// Where a neighbour is absent, the head or tail pointer is updated in its place. The record is
// deleted here, so a caller that walks the list must read Next first.
void TOffsetsAVLTree::RemoveConfig(TConfigRecord* Record) {
    (Record->Prev ? Record->Prev->Next : FConfigs) = Record->Next;
    (Record->Next ? Record->Next->Prev : FConfigsLast) = Record->Prev;
    --FConfigsCount;
    delete Record;
}

// Keeps the list sorted by member count, then by weight, both descending, and no longer than
// FMaxConfigs, which is 8 for 4 drives. The last record is thus the worst one, which
// ProcessConfigs relies on to cut its search.
void TOffsetsAVLTree::InsertConfig(std::unique_ptr<TConfigRecord> Record) {
    const auto better = [](const TConfigRecord& a, const TConfigRecord& b) {
        return a.DisksCount > b.DisksCount || (a.DisksCount == b.DisksCount && a.Weight > b.Weight);
    };
    // Only a strictly better last record turns the new one away. An equal newcomer is put ahead of
    // its equals, and the last record falls off the end.
    if (FConfigsCount >= FMaxConfigs && FConfigsLast != nullptr && better(*FConfigsLast, *Record)) return;
    // After the last configuration that is strictly better: ahead of its equals.
    TConfigRecord* after = FConfigsLast;
    while (after != nullptr && !better(*after, *Record)) after = after->Prev;
    TConfigRecord* r = Record.release();
    r->Prev = after;
    r->Next = after ? after->Next : FConfigs;
    (r->Next ? r->Next->Prev : FConfigsLast) = r;
    (after ? after->Next : FConfigs) = r;
    ++FConfigsCount;
    while (FConfigsCount > FMaxConfigs) RemoveConfig(FConfigsLast);
}

// Turns the current chain of nodes, whose offsets are known only modulo the cycle, into data
// offsets that keep the link deltas. The first member takes its node's offset, each later one the
// previous member's offset plus the delta of the link between them.
void TOffsetsAVLTree::AddCurConfig(int32_t Members, int64_t LinksCount, int64_t Weight) {
    auto record = std::make_unique<TConfigRecord>();
    record->Cfg.resize(size_t(FRaidDisksCount));
    record->DisksCount = Members;
    record->Weight = Weight;
    record->LinksCount = LinksCount;
    // Positions may be empty, so the previous member is the last filled position and not simply p
    // - 1.
    int32_t last = -1;
    for (int32_t p = 0; p < FRaidDisksCount; ++p) {
        const TCurMember& cur = FCurConfig[size_t(p)];
        if (cur.Node == nullptr) continue;
        TConfigMember& m = record->Cfg[size_t(p)];
        m.Disk = cur.Node->Disk;
        const int64_t h = cur.Node->Offset;
        if (last < 0) {
            m.Offset = h;
        } else {
            const TCurMember& prev = FCurConfig[size_t(last)];
            // The sum equals h modulo the cycle but may be lower than it. With a cycle of 512, a
            // previous offset of 100, a delta of -200 and h = 412, the sum is -100.
            const int64_t at = record->Cfg[size_t(last)].Offset + (prev.Link ? prev.Link->DeltaOffset : 0);
            if (at >= h) {
                m.Offset = at;
            } else {
                // The members before start later by the difference.
                m.Offset = h;
                // In that example this member gets 412 and the earlier ones rise by 412 + 100 =
                // 512, a whole cycle: 100 becomes 612, and 412 - 612 is still -200. All earlier
                // members have to move together, or the deltas between them would break.
                for (int32_t q = 0; q < p; ++q)
                    if (record->Cfg[size_t(q)].Disk >= 0) record->Cfg[size_t(q)].Offset += h - at;
            }
        }
        last = p;
    }
    InsertConfig(std::move(record));
}

// Depth-first search over the links. FCurConfig holds the path from the start node to here and
// FCurUsedDrives the drives on it; both are shared by the whole recursion, so each call must undo
// its own entries before it returns. Members counts the path without Node.
void TOffsetsAVLTree::ProcessConfigs(TOffsetNode* Node, int32_t Members) {
    // Each call costs its links once to follow them and once more to weigh
    // a chain that ends here.
    if (FSearchBudget <= 0 || Node->Disk < 0 || size_t(Node->Disk) >= FCurUsedDrives.size() ||
        Node->RaidDisk < 0 || Node->RaidDisk >= FRaidDisksCount)
        return;
    // The budget is shared by all chains of the tree. Once it is used up, further calls return at
    // once and the configurations found so far remain.
    FSearchBudget -= 1 + 2 * int64_t(Node->LinksFromThisNode.size());
    const bool full = FConfigsCount >= FMaxConfigs;
    // The left side is the most members a chain through this node can reach: those before it,
    // itself and one for each later position. With 4 positions, a node at position 2 and one
    // member before it, that is 4 - 2 + 1 = 3, so the node is skipped if the worst kept
    // configuration has 4.
    if (full && FConfigsLast != nullptr && FRaidDisksCount - Node->RaidDisk + Members < FConfigsLast->DisksCount)
        return;
    ++Members;
    const size_t pos = size_t(Node->RaidDisk);
    FCurConfig[pos].Node = Node;
    FCurUsedDrives[size_t(Node->Disk)] = true;
    bool followed = false;
    for (TLinkNode* link : Node->LinksFromThisNode) {
        const TOffsetNode* target = link->ToDisk;
        // A drive can fill only one position, and positions must rise along the chain, which also
        // guarantees that the recursion ends.
        if (target->Disk < 0 || size_t(target->Disk) >= FCurUsedDrives.size() || FCurUsedDrives[size_t(target->Disk)] ||
            target->RaidDisk <= Node->RaidDisk)
            continue;
        // Set before the descent, whatever comes of it: a chain that could go on is not stored as
        // a shorter one, even if the next call is cut off.
        followed = true;
        FCurConfig[pos].Link = link;
        ProcessConfigs(link->ToDisk, Members);
        FCurConfig[pos].Link = nullptr;
    }
    const bool fullNow = FConfigsCount >= FMaxConfigs;
    // Only the end of a chain is stored. With a full list it is weighed only if it has at least as
    // many members as the last record, since InsertConfig would refuse it otherwise.
    if (!followed && (!fullNow || (FConfigsLast != nullptr && FConfigsLast->DisksCount <= Members))) {
        int64_t links = 0;
        int64_t weight = 0;
        for (int32_t j = 0; j < FRaidDisksCount; ++j) {
            const TCurMember& cur = FCurConfig[size_t(j)];
            if (cur.Node == nullptr) continue;
            if (cur.Link != nullptr) {
                links += cur.Link->Count;
                weight += cur.Link->Weight;
            }
            // Links that skip members of the chain also speak for it.
            for (const TLinkNode* other : cur.Node->LinksFromThisNode) {
                // The link the chain follows is already counted above. The others add weight but
                // not to the link count: in a chain 0, 1, 2 a link straight from 0 to 2 is such a
                // one.
                if (other == cur.Link) continue;
                const int32_t t = other->ToDisk->RaidDisk;
                if (t > j + 1 && t < FRaidDisksCount && FCurConfig[size_t(t)].Node == other->ToDisk)
                    weight += other->Weight;
            }
        }
        AddCurConfig(Members, links, weight);
    }
    FCurConfig[pos].Node = nullptr;
    FCurUsedDrives[size_t(Node->Disk)] = false;
}

// Needs the lists of IndexNodes. Chains start only at nodes with outgoing and no incoming links,
// so the tail of a chain is not searched again as a chain of its own. The last position is left
// out as a start because links lead to higher positions.
void TOffsetsAVLTree::FindConfigs() {
    FCurConfig.assign(size_t(FRaidDisksCount), {});
    FCurUsedDrives.assign(size_t(std::max(FMaxDiskNumber, 0)), false);
    for (int32_t p = 0; p + 1 < FRaidDisksCount; ++p)
        for (TOffsetNode* node : OffsetsIndex[size_t(p)])
            if (!node->LinksFromThisNode.empty() && node->LinksToThisNode.empty()) ProcessConfigs(node, 0);
    if (FConfigsCount >= FMaxConfigs) return;
    // Members that nothing links: each drive's best offset at each position.
    for (int32_t p = 0; p < FRaidDisksCount; ++p) {
        // A copy, so that the sort leaves the order in OffsetsIndex alone.
        std::vector<TOffsetNode*> nodes = OffsetsIndex[size_t(p)];
        // Groups the nodes by drive with the heaviest first, and the smaller offset first among
        // equal weights. The loop below can then take the first unlinked node of each drive.
        std::stable_sort(nodes.begin(), nodes.end(), [](const TOffsetNode* a, const TOffsetNode* b) {
            if (a->Disk != b->Disk) return a->Disk < b->Disk;
            if (a->Weight != b->Weight) return a->Weight > b->Weight;
            return a->Offset < b->Offset;
        });
        int32_t lastDisk = -1;
        for (TOffsetNode* node : nodes) {
            if (!node->LinksFromThisNode.empty() || !node->LinksToThisNode.empty() || node->Disk == lastDisk) continue;
            lastDisk = node->Disk;
            FCurConfig.assign(size_t(FRaidDisksCount), {});
            FCurConfig[size_t(p)].Node = node;
            AddCurConfig(1, 0, node->Weight);
        }
    }
    FCurConfig.assign(size_t(FRaidDisksCount), {});
}

// One layout can be written with a rotated order and shifted offsets. Bringing these spellings to
// one form lets Contains compare position by position. The stripe size must not be 0, which
// CalcDiskConfigs ensures before any configuration exists.
void TOffsetsAVLTree::NormalizeConfig(TConfigRecord& R) const {
    const int32_t n = FRaidDisksCount;
    const int64_t s = FStripeSize;
    const int64_t c = FRaidCycleSectors;
    std::vector<TConfigMember>& m = R.Cfg;
    const auto present = [&](int32_t p) { return m[size_t(p)].Disk >= 0; };
    // Mod accepts a negative count, so a rotation to the right can be passed as a negative k.
    const auto rotateLeft = [&](int32_t k) {
        k = int32_t(Mod(k, n));
        std::rotate(m.begin(), m.begin() + k, m.end());
    };
    const auto moveMember = [&](int32_t from, int32_t to, int64_t offset) {
        m[size_t(to)] = {m[size_t(from)].Disk, offset};
        m[size_t(from)] = {};
    };
    switch (FRaidType) {
        case TRAIDType::rtRAID0: {
            // Members whose data begins a whole stripe or more after the
            // others' are the start of the array's next row.
            for (int32_t round = 0; round <= 2 * n + 1; ++round) {
                int32_t lowest = -1;
                bool stopped = false;
                // Looks from the end for the unbroken tail of members whose offset is a stripe or
                // more; empty positions do not interrupt it. With stripes of 128 and offsets 10,
                // 20, 140 the tail is position 2: it drops to 12 and comes to the front, giving
                // 12, 10, 20.
                for (int32_t p = n - 1; p >= 0; --p) {
                    if (!present(p)) continue;
                    if (m[size_t(p)].Offset < s) {
                        stopped = true;
                        break;
                    }
                    lowest = p;
                }
                if (lowest < 0) break;
                int64_t lower = s;
                if (!stopped) {
                    // Every member starts a stripe or more later: all of
                    // them move down by whole stripes at once.
                    int64_t least = std::numeric_limits<int64_t>::max();
                    for (int32_t p = 0; p < n; ++p)
                        if (present(p)) least = std::min(least, m[size_t(p)].Offset);
                    // Offsets 300, 410, 420 with stripes of 128 have a least of 300, so all drop
                    // by 2 * 128 = 256 to 44, 154, 164. The next round takes the last two as a
                    // tail and ends at 26, 36, 44.
                    lower = (least / s) * s;
                }
                for (int32_t p = lowest; p < n; ++p)
                    if (present(p)) m[size_t(p)].Offset -= lower;
                rotateLeft(lowest);
            }
            // Empty positions at the end are moved to the front, so the last position is filled:
            // A, B, empty, empty becomes empty, empty, A, B.
            int32_t empty = 0;
            while (empty < n && !present(n - 1 - empty)) ++empty;
            if (empty > 0 && empty < n) std::rotate(m.begin(), m.end() - empty, m.end());
            break;
        }
        case TRAIDType::rtRAID5_bk:
        case TRAIDType::rtRAID5_HP: {
            // A lone member fits both ends of the order, with offsets one step apart modulo the
            // cycle; the spelling with the lower offset is chosen. With 4 drives and stripes of
            // 128, offset 200 at position 0 becomes 72 at position 3, and offset 400 at position 3
            // becomes 400 + 128 - 512 = 16 at position 0.
            if (R.DisksCount != 1) break;
            const int64_t t = FRaidType == TRAIDType::rtRAID5_HP ? c / n : s;
            if (present(0) && m[0].Offset >= t)
                moveMember(0, n - 1, m[0].Offset - t);
            else if (present(n - 1) && m[size_t(n - 1)].Offset + t >= c)
                moveMember(n - 1, 0, m[size_t(n - 1)].Offset + t - c);
            break;
        }
        case TRAIDType::rtRAID5_fw: {
            // The mirror image of the case above: here the last position has the offset that is
            // one stripe higher modulo the cycle.
            if (R.DisksCount != 1) break;
            if (present(n - 1) && m[size_t(n - 1)].Offset >= s)
                moveMember(n - 1, 0, m[size_t(n - 1)].Offset - s);
            else if (present(0) && m[0].Offset + s >= c)
                moveMember(0, n - 1, m[0].Offset + s - c);
            break;
        }
        case TRAIDType::rtRAID5_bk_dynamic:
        case TRAIDType::rtRAID5_fw_dynamic: {
            // One stripe lower on every member is one rotation of the order;
            // all whole stripes are taken at once.
            int64_t least = std::numeric_limits<int64_t>::max();
            for (int32_t p = 0; p < n; ++p)
                if (present(p)) least = std::min(least, m[size_t(p)].Offset);
            if (least == std::numeric_limits<int64_t>::max() || s <= 0 || least < s) break;
            // A least offset of 300 with stripes of 128 gives k = 2: all members drop by 256, and
            // the order turns by two positions, to the left for rtRAID5_bk_dynamic and to the
            // right for rtRAID5_fw_dynamic. Afterwards the least offset is below one stripe.
            const int64_t k = least / s;
            for (int32_t p = 0; p < n; ++p)
                if (present(p)) m[size_t(p)].Offset -= k * s;
            rotateLeft(FRaidType == TRAIDType::rtRAID5_bk_dynamic ? int32_t(k % n) : -int32_t(k % n));
            break;
        }
    }
}

void TOffsetsAVLTree::NormalizeConfigs() {
    for (TConfigRecord* r = FConfigs; r != nullptr; r = r->Next) NormalizeConfig(*r);
}

// True if each member of Q stands in P with an equal entry. Empty positions of Q ask nothing of P,
// so P may have more members.
bool TOffsetsAVLTree::Contains(const TConfigRecord& P, const TConfigRecord& Q) const {
    const int32_t n = FRaidDisksCount;
    bool same = true;
    for (int32_t k = 0; k < n && same; ++k)
        if (Q.Cfg[size_t(k)].Disk >= 0 && !(Q.Cfg[size_t(k)] == P.Cfg[size_t(k)])) same = false;
    if (same || FRaidType != TRAIDType::rtRAID0) return same;
    // RAID 0: Q may be a part of P that begins at another position.
    int32_t j = 0;
    while (j < n && P.Cfg[size_t(j)].Disk != Q.Cfg[0].Disk) ++j;
    if (j >= n) return false;
    for (int32_t k = 0; k < n; ++k) {
        if (Q.Cfg[size_t(k)].Disk < 0) continue;
        // Q may only be shifted towards higher positions of P; a member that would land past the
        // end means it is not contained.
        if (j + k >= n || !(Q.Cfg[size_t(k)] == P.Cfg[size_t(j + k)])) return false;
    }
    return true;
}

// The list runs from best to worst, so a record is dropped only in favour of one that ranks at
// least as high. It must follow NormalizeConfigs, or equal layouts in different spellings would
// both stay.
void TOffsetsAVLTree::CleanupConfigs() {
    for (TConfigRecord* p = FConfigs; p != nullptr; p = p->Next) {
        for (TConfigRecord* q = p->Next; q != nullptr;) {
            // Read before the removal, which deletes q.
            TConfigRecord* next = q->Next;
            if (Contains(*p, *q)) RemoveConfig(q);
            q = next;
        }
    }
}

// ---- one hypothesis ----

int64_t TRAIDCfgNode::CycleSectors() const {
    const int64_t n = DisksCount;
    const int64_t s = SectorsPerStripe;
    if (RaidType == TRAIDType::rtRAID0) return s;
    if (RaidType == TRAIDType::rtRAID5_HP) return n * std::max<uint32_t>(HPParityDelay, 1) * s;
    return n * s;
}

// Links A at position J to B at position T, with J below T. False means only that Step asked to
// stop; finding no link is still true. B.Index must be sorted by logical index, as the binary
// search below depends on it.
bool TRAIDCfgNode::CalcDisksLinks(TDiskIndexRecord& A, int32_t J, TDiskIndexRecord& B, int32_t T,
                                  const std::function<bool(int64_t)>& Step) {
    const int64_t n = DisksCount;
    const int64_t s = SectorsPerStripe;
    const int64_t c = CycleSectors();
    const bool raid0 = RaidType == TRAIDType::rtRAID0;
    const TLinkShape shape = LinkShape(RaidType, n, s, std::max<uint32_t>(HPParityDelay, 1), J, T);
    bool linked = false;
    for (const TDelta* u : A.Index) {
        if (!Step(1)) return false;
        // The deltas of B whose first structure lies Shift runs after u's last.
        auto it = std::lower_bound(B.Index.begin(), B.Index.end(), u, [&](const TDelta* w, const TDelta* key) {
            return w->IsAfterLogicalIndex(*key, shape.Shift) < 0;
        });
        // With at most 8 deltas here and 8 candidates on each side, one delta of A costs no more
        // than 8 * 8 * 8 = 512 combinations.
        for (size_t seen = 0; it != B.Index.end() && seen < kMaxEqualDeltas; ++it, ++seen) {
            const TDelta* w = *it;
            if (w->IsAfterLogicalIndex(*u, shape.Shift) != 0) break;
            const int32_t ui = Candidates(*u);
            const int32_t wk = Candidates(*w);
            for (int32_t i = 0; i < ui; ++i) {
                for (int32_t k = 0; k < wk; ++k) {
                    if (!u->ValidOffsetsCombination(i, *w, k)) continue;
                    const int64_t e = u->Offset(i);
                    const int64_t g = w->Offset(k);
                    int64_t h = 0, idx = 0, delta = 0;
                    if (raid0) {
                        h = Mod(e, s);
                        idx = Mod(g, s);
                        delta = g - e;
                    } else {
                        // Example for rtRAID5_bk with 4 drives, stripes of 128, J = 0 and T = 1: e
                        // = 1000 and g = 1100 give h = Mod(616, 512) = 104, idx = Mod(844, 512) =
                        // 332 and delta = 1100 + 128 - 1000 = 228. Then 228 + 104 - 332 = 0, so
                        // the delta fits both offsets.
                        h = Mod(e + shape.l, c);
                        idx = Mod(g + shape.o, c);
                        delta = g + shape.g - e;
                        if (Mod(delta + h - idx, c) != 0) continue;
                    }
                    DiskOffsets->AddLink(J, A.DiskNo, uint32_t(h), u->OffsetWeight(i), T, B.DiskNo, uint32_t(idx),
                                         w->OffsetWeight(k), delta);
                    linked = true;
                }
            }
        }
    }
    // Marks both drives, so that CalcDiskConfigs does not add unlinked offsets for them.
    if (linked) A.HasLinks = B.HasLinks = true;
    return true;
}

// Adds offset nodes without links for a drive that matched no other, so that FindConfigs can still
// offer it as a configuration of one member.
void TRAIDCfgNode::CalcDisksOffsets(TDiskIndexRecord& Record) {
    const int64_t n = DisksCount;
    const int64_t s = SectorsPerStripe;
    const int64_t c = CycleSectors();
    std::vector<int32_t> positions;
    if (RAIDKnowsPositions(RaidType)) {
        // A drive of unknown position is tried at both ends of the order, in line with how
        // CalcDiskConfigs pairs such drives.
        if (Record.RAIDDiskNo >= 0) positions = {Record.RAIDDiskNo};
        else positions = {0, int32_t(n - 1)};
    } else {
        for (int32_t a = 0; a < n; ++a) positions.push_back(a);
    }
    const int64_t d = RaidType == TRAIDType::rtRAID5_HP ? std::max<uint32_t>(HPParityDelay, 1) : 1;
    for (const TDelta* delta : Record.Index) {
        const int32_t count = Candidates(*delta);
        for (int32_t i = 0; i < count; ++i) {
            const int64_t x = delta->Offset(i);
            const int32_t weight = delta->OffsetWeight(i);
            for (int32_t a : positions) {
                if (a < 0 || a >= n) continue;
                int64_t offset = 0;
                // The shifts must equal l and o of LinkShape for the same position. For rtRAID5_bk
                // with 4 drives, stripes of 128 and a = 1, the shift is (1 - 4 + 1) * 128 = -256,
                // as there.
                switch (RaidType) {
                    case TRAIDType::rtRAID0: offset = Mod(x, s); break;
                    case TRAIDType::rtRAID5_bk:
                    case TRAIDType::rtRAID5_bk_dynamic: offset = Mod(x + (a - n + 1) * s, c); break;
                    case TRAIDType::rtRAID5_fw:
                    case TRAIDType::rtRAID5_fw_dynamic: offset = Mod(x - a * s, c); break;
                    case TRAIDType::rtRAID5_HP: offset = Mod(x + (a - n + 1) * s * d, c); break;
                }
                DiskOffsets->AddOffset(a, Record.DiskNo, uint32_t(offset), weight);
            }
        }
    }
}

// False means that Step asked to stop, and the results are then incomplete. A layout that cannot
// be read returns true with an empty tree, which is why the tree is made before that check.
bool TRAIDCfgNode::CalcDiskConfigs(int32_t DrivesCount, const std::function<bool(int64_t)>& Step) {
    const int32_t n = DisksCount;
    DiskOffsets = std::make_unique<TOffsetsAVLTree>(RaidType, n, SectorsPerStripe, HPParityDelay, DrivesCount);
    // Parity layouts are read only with three members or more; a stripe of
    // 0 sectors is no layout.
    if (n < 1 || n > MAX_DISK_IN_RAID || SectorsPerStripe == 0 || (RaidType != TRAIDType::rtRAID0 && n < 3))
        return true;
    for (TDiskIndexRecord& r : DiskIndexes) {
        if (r.DiskNo < 0 || r.DiskNo >= DrivesCount || r.RAIDDiskNo >= n) continue;
        r.HasLinks = false;
        // Index borrows pointers from Deltas and takes only those with this hypothesis' FdB. The
        // sort below is what the binary search in CalcDisksLinks needs.
        r.Index.clear();
        for (TDelta* d : r.Deltas)
            if (d->FdB == FdB) r.Index.push_back(d);
        std::stable_sort(r.Index.begin(), r.Index.end(),
                         [](const TDelta* a, const TDelta* b) { return a->Cmp_ByLogicalIndex(*b) < 0; });
        if (!Step(int64_t(r.Index.size()))) return false;
    }
    const auto usable = [&](const TDiskIndexRecord& r) {
        return r.DiskNo >= 0 && r.DiskNo < DrivesCount && r.RAIDDiskNo < n;
    };
    for (TDiskIndexRecord& a : DiskIndexes) {
        if (!usable(a)) continue;
        // Both orders of a pair come up. For types without known positions, each drive is thus
        // tried before and after the other at every pair of positions.
        for (TDiskIndexRecord& b : DiskIndexes) {
            if (&a == &b || !usable(b) || a.DiskNo == b.DiskNo) continue;
            if (!RAIDKnowsPositions(RaidType)) {
                for (int32_t j = 0; j < n; ++j)
                    for (int32_t t = j + 1; t < n; ++t)
                        if (!CalcDisksLinks(a, j, b, t, Step)) return false;
                continue;
            }
            const int32_t pa = a.RAIDDiskNo;
            const int32_t pb = b.RAIDDiskNo;
            if (pa >= 0 && pb >= 0) {
                // Of the two orders only the one with rising positions is used, so a pair is
                // linked once.
                if (pa < pb && !CalcDisksLinks(a, pa, b, pb, Step)) return false;
            } else if (pa >= 0) {
                // A drive of unknown position is at an end of the order.
                if (pa < n - 1 && !CalcDisksLinks(a, pa, b, n - 1, Step)) return false;
                // With 4 drives and a at position 2, the other drive is tried at position 3 and at
                // position 0. The reverse case, where only b is known, does nothing, because the
                // swapped pair handles it.
                if (pa > 0 && !CalcDisksLinks(b, 0, a, pa, Step)) return false;
            } else if (pb < 0) {
                if (!CalcDisksLinks(a, 0, b, n - 1, Step)) return false;
            }
        }
    }
    // HasLinks is final only after all pairs have been tried, so this cannot move into the loop
    // above.
    for (TDiskIndexRecord& r : DiskIndexes)
        if (usable(r) && !r.HasLinks) CalcDisksOffsets(r);
    DiskOffsets->IndexNodes();
    // Every chain step is bounded by the links and nodes there are.
    DiskOffsets->FSearchBudget =
        1000000 + 64 * (int64_t(DiskOffsets->GetCount()) + int64_t(DiskOffsets->FDiskLinks.GetCount()));
    DiskOffsets->FindConfigs();
    DiskOffsets->NormalizeConfigs();
    DiskOffsets->CleanupConfigs();
    const int64_t c = CycleSectors();
    // All weights of this list grow by the same positive factor, so its order stays valid. A
    // weight of 10 with a cycle of 512 sectors becomes 5120.
    for (TConfigRecord* r = DiskOffsets->FConfigs; r != nullptr; r = r->Next) r->Weight *= c;
    return true;
}
