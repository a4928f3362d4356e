/*
 * Compiles byte keys, some with wildcard positions, into ternary trees that report the data
 * pointers of the keys matching at the start of a buffer. AddSolidKey and AddKey only collect
 * keys; BuildTree or BuildMatchTree must then compile them, and keys added later count from the
 * next build. Lookups gather their answer in one buffer of the tree, so it lasts until the next
 * lookup or build, and two lookups on one tree must not overlap. The TSTree_ functions at the end
 * work on a separate kind of tree that grows by insertion.
 */
#include "engine/recognizers/TernaryTree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/base/QnUtils.h"
#include "platform/Exceptions.h"

namespace {

int32_t KeyLength(const TKeyData& k) { return static_cast<int32_t>(k.Key.size()); }

// Whether every concrete byte of the key equals the buffer at its position.
bool KeyMatchesBuffer(const TKeyData& k, const uint8_t* buffer, int32_t len) {
    if (KeyLength(k) > len) return false;
    for (size_t p = 0; p < k.Key.size(); ++p)
        if (k.Key[p] != ANY_CHAR && k.Key[p] != buffer[p]) return false;
    return true;
}

}  // namespace

TTernarySearchTree::~TTernarySearchTree() { Clear(); }

// Takes every byte literally, so the key suits either kind of tree. Null or empty keys are dropped
// silently, and Data stays a bare pointer that this class does not free.
void TTernarySearchTree::AddSolidKey(const uint8_t* Key, int32_t Len, void* Data) {
    if (Len < 1 || Key == nullptr) return;
    TKeyData k;
    k.Key.assign(Key, Key + Len);
    k.Data = Data;
    FKeys.push_back(std::move(k));
}

void TTernarySearchTree::AddKey(const uint16_t* Key, int32_t Len, void* Data) {
    if (Len < 1 || Key == nullptr) return;
    // A key completes once its real bytes have matched. With '?' as the wildcard, 'A?' would
    // complete on a one-byte input shorter than the key. A real last byte rules that out and gives
    // each key at least one position to test.
    if (Key[Len - 1] >= 256) throw Exception("Invalid key, last character must not be an ANY_CHAR mask");
    TKeyData k;
    k.Key.resize(Len);
    for (int32_t i = 0; i < Len; ++i) k.Key[i] = Key[i] < 256 ? Key[i] : ANY_CHAR;
    k.Data = Data;
    FKeys.push_back(std::move(k));
}

int32_t TTernarySearchTree::GetMaxKeyLength() const {
    int32_t longest = 0;
    for (const TKeyData& k : FKeys) longest = std::max(longest, KeyLength(k));
    return longest;
}

void TTernarySearchTree::Clear() {
    ClearTree();
    FKeys.clear();
}

// Leaves the keys alone, so both builds can start with it and compile the same list anew. Until a
// build succeeds in setting a root, lookups find nothing.
void TTernarySearchTree::ClearTree() {
    FRoot = nullptr;
    FNodes.reset();
    while (FNodesData != nullptr) {
        TNodeData* next = FNodesData->Next;
        std::free(FNodesData);
        FNodesData = next;
    }
    FNodesDataSize = 0;
    FNodesDataCount = 0;
    FFindBuffer.clear();
    FFindBuffer.shrink_to_fit();
    FFindBufferPos = 0;
    FPairFilter.clear();
    FPairFilter.shrink_to_fit();
    FPairFilterOn = false;
    FFirstIncrement = 0;
    FLongestPath = 0;
    FAvgPath = 0;
    FPathsCount = 0;
    FNodesCount = 0;
}

// ---- build steps shared by both trees ----

void TTernarySearchTree::SortIndex(TIndex& Index, int32_t Column) {
    if (Index.size() < 2) return;
    FSortArray.fill(0);
    // Each key must be longer than Column and hold a real byte there, so the entries used are 1 to
    // 256. Bytes 7, 5, 5 put 1 in entry 8 and 2 in entry 6, which the next loop turns into the
    // starts 2 and 0.
    for (int32_t key : Index) ++FSortArray[FKeys[key].Key[Column] + 1];
    // Entry c + 1 becomes the start of byte c's bucket; entry 0 the total.
    int32_t start = 0;
    for (int32_t c = 1; c <= 256; ++c) {
        int32_t n = FSortArray[c];
        FSortArray[c] = start;
        start += n;
    }
    FSortArray[0] = start;
    TIndex sorted(Index.size());
    for (int32_t key : Index) sorted[FSortArray[FKeys[key].Key[Column] + 1]++] = key;
    Index.swap(sorted);
}

std::vector<TTernarySearchTree::TNodeRun> TTernarySearchTree::GetNodesArray(const TIndex& Index, int32_t Column) {
    std::vector<TNodeRun> runs;
    for (int32_t i = 0; i < static_cast<int32_t>(Index.size()); ++i) {
        uint16_t c = FKeys[Index[i]].Key[Column];
        // Index is sorted by this column, so equal bytes are neighbours: bytes 5, 5, 7 give the
        // runs 0..1 and 2..2, both ends included.
        if (runs.empty() || runs.back().Node->SplitChar != c) {
            TTSTNodeEx* node = FNodes->NewNode();
            node->SplitChar = c;
            runs.push_back({node, i, i});
        } else {
            runs.back().Last = i;
        }
    }
    return runs;
}

// The runs Lo..Hi as a binary tree weighted by key count: the root is the run
// that holds the middle key, so that a walk meets the crowded bytes early.
TTSTNodeEx* TTernarySearchTree::LinkNodesAsTree(std::vector<TNodeRun>& Runs, int32_t Hi, int32_t Lo) {
    if (Hi < Lo) return nullptr;
    // First and Last count keys, so target is the middle key, not the middle run. With runs 0..0,
    // 1..1 and 2..9 it is 4, i moves from 1 to 2, and the run with eight keys becomes the root.
    int32_t target = (Runs[Lo].First + Runs[Hi].Last) / 2;
    int32_t i = (Lo + Hi) / 2;
    while (i > Lo && target < Runs[i].First) --i;
    while (i < Hi && target > Runs[i].Last) ++i;
    TTSTNodeEx* node = Runs[i].Node;
    node->LowerNodes = LinkNodesAsTree(Runs, i - 1, Lo);
    node->GreaterNodes = LinkNodesAsTree(Runs, Hi, i + 1);
    return node;
}

TTernarySearchTree::TIndex TTernarySearchTree::GetSubIndex(const TIndex& Src, int32_t Start, int32_t Finish) {
    if (Finish < Start) return {};
    return TIndex(Src.begin() + Start, Src.begin() + Finish + 1);
}

TNodeData* TTernarySearchTree::NewData(int32_t Count) {
    size_t bytes = sizeof(TNodeData) + sizeof(void*) * static_cast<size_t>(Count);
    auto* d = static_cast<TNodeData*>(std::calloc(1, bytes));
    if (d == nullptr) throw EOutOfMemory("Out of memory");
    d->Count = Count;
    // The pointer array lies right behind the header in the same zeroed block, so the single free
    // in ClearTree, which follows the Next list, releases both.
    d->Data = reinterpret_cast<void**>(d + 1);
    d->Next = FNodesData;
    FNodesData = d;
    FNodesDataSize += static_cast<int32_t>(bytes);
    ++FNodesDataCount;
    return d;
}

// ---- the plain ternary search tree ----

void TTernarySearchTree::BuildTree(int32_t NodesIncrement, bool SelfCheck, bool CollectInfo) {
    // Clearing comes before the wildcard check, so a refused key set leaves no tree, only the
    // keys.
    ClearTree();
    TIndex index(FKeys.size());
    for (size_t i = 0; i < FKeys.size(); ++i) {
        index[i] = static_cast<int32_t>(i);
        for (uint16_t c : FKeys[i].Key)
            if (c == ANY_CHAR) throw Exception("Key could not be sparse. Use BuildMatchTree for sparse keys.");
    }
    if (index.empty()) return;
    FNodes = std::make_unique<TNodesStorage>(std::max(NodesIncrement, 1));
    FRoot = BuildSubTree(index, 0);
    FFirstIncrement = 0;
    FNodesCount = FNodes->GetAllocatedCount();
    if (CollectInfo) CollectTreeInfo();
    if (SelfCheck) PerformSelfCheck();
}

// Expects every key in Index to be longer than Depth, and reorders Index. Keys ending at this
// depth leave their data on the node and longer ones go a level deeper: with 'AB' and 'ABC' the B
// node both carries data and leads on to C. Equal keys share one node and one data array.
TTSTNodeEx* TTernarySearchTree::BuildSubTree(TIndex& Index, int32_t Depth) {
    SortIndex(Index, Depth);
    std::vector<TNodeRun> runs = GetNodesArray(Index, Depth);
    TTSTNodeEx* root = LinkNodesAsTree(runs, static_cast<int32_t>(runs.size()) - 1, 0);
    for (const TNodeRun& run : runs) {
        TIndex sub = GetSubIndex(Index, run.First, run.Last);
        TIndex rest;
        std::vector<void*> ending;
        for (int32_t key : sub) {
            if (KeyLength(FKeys[key]) == Depth + 1)
                ending.push_back(FKeys[key].Data);
            else
                rest.push_back(key);
        }
        if (!ending.empty()) {
            run.Node->MatchItems = NewData(static_cast<int32_t>(ending.size()));
            std::copy(ending.begin(), ending.end(), run.Node->MatchItems->Data);
        }
        if (!rest.empty()) {
            run.Node->EqualNodes = BuildSubTree(rest, Depth + 1);
            run.Node->MatchInc = 1;
        }
    }
    return root;
}

// ---- the match tree for keys with wildcards ----

void TTernarySearchTree::BuildMatchTree(int32_t NodesIncrement, bool SelfCheck, bool CollectInfo) {
    ClearTree();
    TIndex index(FKeys.size());
    for (size_t i = 0; i < FKeys.size(); ++i) {
        index[i] = static_cast<int32_t>(i);
        TKeyData& k = FKeys[i];
        // A true entry marks a position that needs no more testing, a wildcard now or a tested
        // byte later; the key is complete when FullLines equals its length.
        k.Lines.assign(k.Key.size(), false);
        k.FullLines = 0;
        for (size_t p = 0; p < k.Key.size(); ++p)
            if (k.Key[p] == ANY_CHAR) {
                k.Lines[p] = true;
                ++k.FullLines;
            }
    }
    // The marks serve this build only. A destructor removes them on the early return as well as
    // when a build step or the self-check throws.
    struct TMarksCleaner {
        std::vector<TKeyData>& Keys;
        ~TMarksCleaner() {
            for (TKeyData& k : Keys) {
                k.Lines.clear();
                k.FullLines = 0;
            }
        }
    } cleaner{FKeys};
    if (index.empty()) return;
    FNodes = std::make_unique<TNodesStorage>(std::max(NodesIncrement, 1));
    // FFirstIncrement receives the position that the root tests; Walk starts there, and it need
    // not be 0.
    FRoot = BuildMatchSubTree(index, FFirstIncrement, nullptr, 0);
    FNodesCount = FNodes->GetAllocatedCount();
    // Has to come before the self-check, which looks keys up through FindMatches and so tests the
    // filter too.
    BuildPairFilter();
    if (CollectInfo) CollectTreeInfo();
    if (SelfCheck) PerformSelfCheck();
}

// One level: test the position that the most keys still constrain; the keys
// that leave it open are compiled first into the fallback that every outcome
// of this test leads to, so a walk never has to come back.
TTSTNodeEx* TTernarySearchTree::BuildMatchSubTree(TIndex& Index, int32_t& Position, TTSTNodeEx* FallbackNode,
                                                  int32_t FallbackPosition) {
    Position = 0;
    int32_t longest = 0;
    for (int32_t key : Index) longest = std::max(longest, KeyLength(FKeys[key]));
    int32_t best = -1;
    int32_t bestCount = 0;
    for (int32_t j = 0; j < longest; ++j) {
        int32_t count = 0;
        for (int32_t key : Index) {
            const TKeyData& k = FKeys[key];
            if (KeyLength(k) > j && !k.Lines[j]) ++count;
        }
        // Strictly greater, so the lowest position wins a tie. For 'AB' and '?B', position 0
        // counts one key and position 1 two, so B is tested first: it completes '?B', then a
        // MatchInc of -1 steps back to test A.
        if (count > bestCount) {
            bestCount = count;
            best = j;
        }
    }
    if (bestCount == 0) return nullptr;
    const int32_t j = best;
    Position = j;

    TIndex h, o;
    for (int32_t key : Index) {
        TKeyData& k = FKeys[key];
        // A key goes to h if this test constrains it, else to o, never to both. Each real byte of
        // a key is thus settled once, and the tree has no more nodes than the keys have real
        // bytes.
        if (KeyLength(k) > j && !k.Lines[j]) {
            k.Lines[j] = true;
            ++k.FullLines;
            h.push_back(key);
        } else {
            o.push_back(key);
        }
    }
    SortIndex(h, j);
    std::vector<TNodeRun> runs = GetNodesArray(h, j);
    TTSTNodeEx* root = LinkNodesAsTree(runs, static_cast<int32_t>(runs.size()) - 1, 0);

    if (!o.empty()) {
        int32_t p = 0;
        TTSTNodeEx* fallback = BuildMatchSubTree(o, p, FallbackNode, FallbackPosition);
        if (fallback != nullptr) {
            FallbackNode = fallback;
            FallbackPosition = p;
        }
    }

    for (const TNodeRun& run : runs) {
        TTSTNodeEx* node = run.Node;
        TIndex sub = GetSubIndex(h, run.First, run.Last);
        TIndex rest;
        std::vector<void*> ending;
        for (int32_t key : sub) {
            const TKeyData& k = FKeys[key];
            if (k.FullLines == KeyLength(k))
                ending.push_back(k.Data);
            else
                rest.push_back(key);
        }
        if (!ending.empty()) {
            node->MatchItems = NewData(static_cast<int32_t>(ending.size()));
            std::copy(ending.begin(), ending.end(), node->MatchItems->Data);
        }
        if (!rest.empty()) {
            int32_t p = 0;
            node->EqualNodes = BuildMatchSubTree(rest, p, FallbackNode, FallbackPosition);
            node->MatchInc = p - j;
        }
        // The fallback is also entered after a match, since its keys may match the same input.
        // Increments are relative to j and can be negative. Links between nodes of this level get
        // none here, because those nodes test the same position.
        if (node->EqualNodes == nullptr) {
            node->EqualNodes = FallbackNode;
            node->MatchInc = FallbackPosition - j;
        }
        if (node->GreaterNodes == nullptr) {
            node->GreaterNodes = FallbackNode;
            node->NoMatchGInc = FallbackPosition - j;
        }
        if (node->LowerNodes == nullptr) {
            node->LowerNodes = FallbackNode;
            node->NoMatchLInc = FallbackPosition - j;
        }
    }
    return root;
}

// ---- statistics and self-check ----

// On a match tree the fallbacks are shared, so this counts the paths of the
// unfolded tree; it is asked for only when tuning key sets.
void TTernarySearchTree::GetTreeInfo(TTSTNodeEx* Node, int32_t Depth, int64_t& Sum) {
    if (Node->LowerNodes != nullptr) GetTreeInfo(Node->LowerNodes, Depth + 1, Sum);
    if (Node->EqualNodes != nullptr) {
        // Links of all three kinds add to the depth, so it counts comparisons. A path ends where
        // EqualNodes is empty: a tree holding only 'ABC' has one path of depth 3.
        GetTreeInfo(Node->EqualNodes, Depth + 1, Sum);
    } else {
        Sum += Depth;
        ++FPathsCount;
        FLongestPath = std::max(FLongestPath, Depth);
    }
    if (Node->GreaterNodes != nullptr) GetTreeInfo(Node->GreaterNodes, Depth + 1, Sum);
}

void TTernarySearchTree::CollectTreeInfo() {
    if (FRoot == nullptr) return;
    int64_t sum = 0;
    GetTreeInfo(FRoot, 1, sum);
    if (FPathsCount != 0) FAvgPath = static_cast<double>(sum) / static_cast<double>(FPathsCount);
}

void TTernarySearchTree::PerformSelfCheck() {
    // One byte more than the longest key, so that random data follows each key. The fixed seed
    // below makes a failure repeatable.
    const int32_t len = GetMaxKeyLength() + 1;
    std::vector<uint8_t> buffer(len);
    std::mt19937 random(0x51E1F);
    auto fillRandom = [&] {
        for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
    };
    void** items = nullptr;
    int32_t count = 0;
    for (const TKeyData& k : FKeys) {
        fillRandom();
        for (size_t p = 0; p < k.Key.size(); ++p)
            if (k.Key[p] != ANY_CHAR) buffer[p] = static_cast<uint8_t>(k.Key[p]);
        if (!FindMatches(buffer.data(), len, items, count)) throw Exception("SelfCheck: not match for key");
        if (std::find(items, items + count, k.Data) == items + count)
            throw Exception("SelfCheck: not Data match for key among found items");
    }
    for (int32_t loop = 0; loop < SELF_CHECK_RANDOM_DATA_LOOPS; ++loop) {
        fillRandom();
        FindMatches(buffer.data(), len, items, count);
        for (int32_t i = 0; i < count; ++i) {
            // The reverse check: an item must belong to a key that really matches. Several keys
            // may share one Data pointer, hence the search through all of them.
            bool explained = std::any_of(FKeys.begin(), FKeys.end(), [&](const TKeyData& k) {
                return k.Data == items[i] && KeyMatchesBuffer(k, buffer.data(), len);
            });
            if (!explained) throw Exception("SelfCheck: Cannot find key for recognized random data");
        }
    }
}

// ---- lookups ----

void TTernarySearchTree::PutItemsToFindBuffer(const TNodeData* Items, int32_t& Count) {
    size_t needed = static_cast<size_t>(FFindBufferPos) + static_cast<size_t>(Items->Count);
    if (FFindBuffer.size() < needed) FFindBuffer.resize(needed);
    std::copy(Items->Data, Items->Data + Items->Count, FFindBuffer.begin() + FFindBufferPos);
    FFindBufferPos = static_cast<int32_t>(needed);
    Count += Items->Count;
}

// One walk of the compiled tree. Positions are tracked as an offset from Data
// so that a test beyond the input never forms an address outside it.
template <bool ExactOnly>
bool TTernarySearchTree::Walk(const uint8_t* Data, int32_t Len, void**& Items, int32_t& Count) {
    Count = 0;
    Items = nullptr;
    FFindBufferPos = 0;
    if (Data == nullptr || Len < 0) Len = 0;
    const uint64_t len = static_cast<uint64_t>(Len);
    int64_t pos = FFirstIncrement;
    const TTSTNodeEx* node = FRoot;
    while (node != nullptr) {
        // A position past the end counts as lower than any byte. On a match tree this follows the
        // lower links, all testing that same position, down to the fallback, whose keys may be
        // short enough to match.
        if (static_cast<uint64_t>(pos) >= len || Data[pos] < node->SplitChar) {
            pos += node->NoMatchLInc;
            node = node->LowerNodes;
        } else if (Data[pos] > node->SplitChar) {
            pos += node->NoMatchGInc;
            node = node->GreaterNodes;
        } else {
            // With ExactOnly the matching byte must be the last of the input, so on a plain tree
            // Find returns just the keys equal to all of Data, while FindMatches also returns
            // shorter keys that Data begins with.
            if (node->MatchItems != nullptr && (!ExactOnly || static_cast<uint64_t>(pos) + 1 == len))
                PutItemsToFindBuffer(node->MatchItems, Count);
            pos += node->MatchInc;
            node = node->EqualNodes;
        }
    }
    if (Count > 0) Items = FFindBuffer.data();
    return Count > 0;
}

namespace {

// 4096 bits a table, so that both stay in the first-level cache; the pairs
// sharing a bit only let more walks through.
constexpr size_t PairBits = 4096;
constexpr int32_t SecondPair = 4;

// Yields 12 bits: 0x52 and 0x61 give 0x520 ^ 0x61 = 0x541, a bit they share with 0x53 and 0x71.
size_t PairIndex(uint8_t A, uint8_t B) { return ((size_t(A) << 4) ^ B) & (PairBits - 1); }

}  // namespace

// A key with real bytes at 0 and 1 goes to the first table, else one with
// real bytes at 4 and 5 to the second; a key with neither turns the filter off.
void TTernarySearchTree::BuildPairFilter() {
    FPairFilter.assign(2 * PairBits / 64, 0);
    FPairFilterOn = true;
    auto real = [](const TKeyData& k, size_t p) { return p < k.Key.size() && k.Key[p] <= 0xFF; };
    for (const TKeyData& k : FKeys) {
        size_t bit;
        if (real(k, 0) && real(k, 1))
            bit = PairIndex(uint8_t(k.Key[0]), uint8_t(k.Key[1]));
        else if (real(k, SecondPair) && real(k, SecondPair + 1))
            bit = PairBits + PairIndex(uint8_t(k.Key[SecondPair]), uint8_t(k.Key[SecondPair + 1]));
        else {
            FPairFilter.clear();
            FPairFilterOn = false;
            return;
        }
        FPairFilter[bit / 64] |= uint64_t(1) << (bit % 64);
    }
}

// True only when no key can match Data: every key's pair is elsewhere.
bool TTernarySearchTree::PairFilterRejects(const uint8_t* Data, int32_t Len) const {
    // Bytes 4 and 5 are read below, so inputs under six bytes go straight to the walk. Plain trees
    // do so too, as only BuildMatchTree fills the filter.
    if (!FPairFilterOn || Data == nullptr || Len < SecondPair + 2) return false;
    const size_t first = PairIndex(Data[0], Data[1]);
    const size_t second = PairBits + PairIndex(Data[SecondPair], Data[SecondPair + 1]);
    // A key sets its bit in one table only, so both bits must be clear before the input may be
    // refused.
    return ((FPairFilter[first / 64] >> (first % 64)) & 1) == 0 && ((FPairFilter[second / 64] >> (second % 64)) & 1) == 0;
}

bool TTernarySearchTree::FindMatches(const uint8_t* Data, int32_t Len, void**& Items, int32_t& Count) {
    if (PairFilterRejects(Data, Len)) {
        Count = 0;
        Items = nullptr;
        FFindBufferPos = 0;
        return false;
    }
    return Walk<false>(Data, Len, Items, Count);
}

bool TTernarySearchTree::Find(const uint8_t* Data, int32_t Len, void**& Items, int32_t& Count) {
    return Walk<true>(Data, Len, Items, Count);
}

// ---- the plain tree of byte strings ----

namespace {

TTSTreeNode* NewChain(const uint8_t* Key, int32_t Len, uint32_t Data) {
    TTSTreeNode* first = nullptr;
    TTSTreeNode** link = &first;
    for (int32_t i = 0; i < Len; ++i) {
        *link = new TTSTreeNode;
        (*link)->SplitChar = Key[i];
        if (i == Len - 1) (*link)->Items.push_back(Data);
        link = &(*link)->EqualNodes;
    }
    return first;
}

int32_t CompareTreeRecords(void* Item1, void* Item2) {
    const auto& a = static_cast<const TTSTreeDataRecord*>(Item1)->Key;
    const auto& b = static_cast<const TTSTreeDataRecord*>(Item2)->Key;
    size_t common = std::min(a.size(), b.size());
    // An empty key may have a null data(), so memcmp is skipped for it. After a shared prefix the
    // shorter key sorts first.
    int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

void InsertBalanced(TTSTreeNode*& Root, const TPointersArray& Sorted, int32_t Lo, int32_t Hi) {
    while (Lo <= Hi) {
        // The middle record goes in first, then the lower half by recursion and the upper by the
        // loop, which keeps the recursion logarithmic. Seven records go in as 3, 1, 0, 2, 5, 4, 6;
        // in sorted order they could form long chains of greater links.
        int32_t mid = (Lo + Hi) / 2;
        const auto* rec = static_cast<const TTSTreeDataRecord*>(Sorted[mid]);
        TSTree_Insert(Root, rec->Key, rec->Data);
        InsertBalanced(Root, Sorted, Lo, mid - 1);
        Lo = mid + 1;
    }
}

}  // namespace

// The caller owns the tree and frees it with TSTree_Destroy; without records the root is null.
TTSTreeNode* TSTree_Build(const TTSTreeData& Data) {
    TPointersArray sorted;
    sorted.reserve(Data.size());
    for (const TTSTreeDataRecord& rec : Data) sorted.push_back(const_cast<TTSTreeDataRecord*>(&rec));
    QuickSort_PointersArray(sorted, CompareTreeRecords, nullptr);
    TTSTreeNode* root = nullptr;
    InsertBalanced(root, sorted, 0, static_cast<int32_t>(sorted.size()) - 1);
    return root;
}

void TSTree_Insert(TTSTreeNode*& Root, const uint8_t* Key, int32_t Len, uint32_t Data) {
    if (Len < 1 || Key == nullptr) return;
    if (Root == nullptr) {
        Root = NewChain(Key, Len, Data);
        return;
    }
    TTSTreeNode* node = Root;
    int32_t i = 0;
    for (;;) {
        // Only an equal byte moves on in the key; the lower and greater links compare the same
        // byte with another node.
        if (node->SplitChar < Key[i]) {
            if (node->GreaterNodes == nullptr) {
                node->GreaterNodes = NewChain(Key + i, Len - i, Data);
                return;
            }
            node = node->GreaterNodes;
        } else if (node->SplitChar > Key[i]) {
            if (node->LowerNodes == nullptr) {
                node->LowerNodes = NewChain(Key + i, Len - i, Data);
                return;
            }
            node = node->LowerNodes;
        } else if (i == Len - 1) {
            // Reached by a repeated key or by one that begins a longer key; earlier Data values
            // stay in Items.
            node->Items.push_back(Data);
            return;
        } else {
            ++i;
            if (node->EqualNodes == nullptr) {
                node->EqualNodes = NewChain(Key + i, Len - i, Data);
                return;
            }
            node = node->EqualNodes;
        }
    }
}

void TSTree_Find(const TTSTreeNode* Root, const uint8_t* Key, int32_t Len, std::vector<uint32_t>& Items) {
    Items.clear();
    if (Key == nullptr) return;
    const TTSTreeNode* node = Root;
    int32_t i = 0;
    while (node != nullptr && Len > 0) {
        if (Key[i] < node->SplitChar) {
            node = node->LowerNodes;
        } else if (Key[i] > node->SplitChar) {
            node = node->GreaterNodes;
        } else if (Len == 1) {
            // The node may be a mere step of longer keys: with only 'ABC' stored, looking for 'AB'
            // ends here and copies an empty list.
            Items = node->Items;
            return;
        } else {
            node = node->EqualNodes;
            ++i;
            --Len;
        }
    }
}

// Iterative, so that a long chain of keys inserted in order cannot exhaust the stack.
void TSTree_Destroy(TTSTreeNode*& Root) {
    std::vector<TTSTreeNode*> pending;
    if (Root != nullptr) pending.push_back(Root);
    // The caller's pointer is cleared, so a second call on it does nothing.
    Root = nullptr;
    while (!pending.empty()) {
        TTSTreeNode* node = pending.back();
        pending.pop_back();
        for (TTSTreeNode* child : {node->LowerNodes, node->EqualNodes, node->GreaterNodes})
            if (child != nullptr) pending.push_back(child);
        delete node;
    }
}
