// Ternary search trees over byte keys. TTernarySearchTree collects keys
// (optionally with positions that match any byte) and compiles them once into
// a tree that one walk over the input answers, whatever the number of keys:
// the signature identification finds every file signature at the start of a
// sector with it, and maps extensions to file types. The TSTree_ routines are
// a plain ternary tree of byte strings with integer data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/QnUtilsStorage.h"

// A key position that matches any byte.
constexpr uint16_t ANY_CHAR = 0xFFFF;
// Random buffers the self-check offers to the compiled tree.
constexpr int32_t SELF_CHECK_RANDOM_DATA_LOOPS = 10000;

// One collected key.
struct TKeyData {
    std::vector<uint16_t> Key;  // 0..255 a byte that must match, ANY_CHAR any byte
    std::vector<bool> Lines;    // build-time marks, one per position
    int32_t FullLines = 0;      // number of marked positions
    void* Data = nullptr;       // the caller's
};

// The data of the keys that end at one node. All blocks of a tree are chained
// through Next and freed together; Data points just past the block's header.
struct TNodeData {
    int32_t Count;
    TNodeData* Next;
    void** Data;
};

// A compiled node. Each Inc is the signed distance from the position this
// node tests to the position the following node tests.
struct TTSTNodeEx {
    uint32_t SplitChar;        // the byte value tested
    TNodeData* MatchItems;     // the keys that end here, nullptr when none
    int32_t MatchInc;
    TTSTNodeEx* EqualNodes;    // the tested byte equals SplitChar
    int32_t NoMatchGInc;
    TTSTNodeEx* GreaterNodes;  // the byte is greater
    int32_t NoMatchLInc;
    TTSTNodeEx* LowerNodes;    // the byte is smaller, or the position lies beyond the input
};

// The nodes of one tree, allocated many at a time and freed with the storage.
class TNodesStorage : public TRecordsStorage {
public:
    explicit TNodesStorage(int32_t Increment) : TRecordsStorage(Increment, sizeof(TTSTNodeEx)) {}
    // A node with every field 0.
    TTSTNodeEx* NewNode() { return static_cast<TTSTNodeEx*>(Alloc()); }
};

class TTernarySearchTree {
public:
    TTernarySearchTree() = default;
    ~TTernarySearchTree();
    TTernarySearchTree(const TTernarySearchTree&) = delete;
    TTernarySearchTree& operator=(const TTernarySearchTree&) = delete;

    // Appends a key of Len bytes, every byte significant; Len < 1 adds nothing.
    void AddSolidKey(const uint8_t* Key, int32_t Len, void* Data);
    // Appends a key of Len codes; a code of 256 or more matches any byte.
    // Raises Exception when the last code is such a wildcard (nothing is added).
    void AddKey(const uint16_t* Key, int32_t Len, void* Data);

    // Compiles keys without wildcards into a ternary search tree; raises
    // Exception on a key with a wildcard. The keys stay for a rebuild.
    void BuildTree(int32_t NodesIncrement, bool SelfCheck, bool CollectInfo);
    // Compiles any keys into a decision tree with the fallbacks built in.
    void BuildMatchTree(int32_t NodesIncrement, bool SelfCheck, bool CollectInfo);

    // The data of every key that matches Data at offset 0. Items points into
    // the tree's find buffer, valid until the next lookup, build or clear.
    bool FindMatches(const uint8_t* Data, int32_t Len, void**& Items, int32_t& Count);
    // True only when FindMatches would find nothing at Data without a walk
    // of the tree: the pair filter rules its first bytes out.
    bool CannotMatch(const uint8_t* Data, int32_t Len) const { return PairFilterRejects(Data, Len); }
    // The data of the keys equal to the whole of Data.
    bool Find(const uint8_t* Data, int32_t Len, void**& Items, int32_t& Count);

    // Discards the keys and the compiled tree.
    void Clear();
    // Discards the compiled tree, its data blocks, the find buffer and the
    // statistics; the keys stay.
    void ClearTree();

    int32_t GetMaxKeyLength() const;
    // Offers every key and many random buffers to the compiled tree; raises
    // Exception when an answer is missing or wrong.
    void PerformSelfCheck();

    int32_t GetLongestPath() const { return FLongestPath; }
    double GetAvgPath() const { return FAvgPath; }
    int64_t GetPathsCount() const { return FPathsCount; }
    int32_t GetNodesCount() const { return FNodesCount; }
    int32_t GetNodesDataCount() const { return FNodesDataCount; }
    int32_t GetNodesDataSize() const { return FNodesDataSize; }
    int32_t GetKeysCount() const { return static_cast<int32_t>(FKeys.size()); }

private:
    // One run of equal bytes in a sorted key list, with its node.
    struct TNodeRun {
        TTSTNodeEx* Node;
        int32_t First;
        int32_t Last;
    };
    using TIndex = std::vector<int32_t>;

    void SortIndex(TIndex& Index, int32_t Column);
    std::vector<TNodeRun> GetNodesArray(const TIndex& Index, int32_t Column);
    static TTSTNodeEx* LinkNodesAsTree(std::vector<TNodeRun>& Runs, int32_t Hi, int32_t Lo);
    static TIndex GetSubIndex(const TIndex& Src, int32_t Start, int32_t Finish);
    TNodeData* NewData(int32_t Count);
    TTSTNodeEx* BuildSubTree(TIndex& Index, int32_t Depth);
    TTSTNodeEx* BuildMatchSubTree(TIndex& Index, int32_t& Position, TTSTNodeEx* FallbackNode,
                                  int32_t FallbackPosition);
    void GetTreeInfo(TTSTNodeEx* Node, int32_t Depth, int64_t& Sum);
    void CollectTreeInfo();
    void PutItemsToFindBuffer(const TNodeData* Items, int32_t& Count);
    template <bool ExactOnly>
    bool Walk(const uint8_t* Data, int32_t Len, void**& Items, int32_t& Count);
    void BuildPairFilter();
    bool PairFilterRejects(const uint8_t* Data, int32_t Len) const;

    TTSTNodeEx* FRoot = nullptr;
    std::vector<TKeyData> FKeys;
    std::unique_ptr<TNodesStorage> FNodes;
    int32_t FFirstIncrement = 0;
    int32_t FLongestPath = 0;
    double FAvgPath = 0;
    int64_t FPathsCount = 0;
    std::array<int32_t, 257> FSortArray{};
    int32_t FNodesCount = 0;
    std::vector<void*> FFindBuffer;
    int32_t FFindBufferPos = 0;  // pointers in use
    TNodeData* FNodesData = nullptr;
    int32_t FNodesDataSize = 0;
    int32_t FNodesDataCount = 0;
    // A look at two byte pairs before the walk of a match tree: a table of
    // bits for the values of bytes 0-1 of the keys with real bytes there, one
    // for bytes 4-5 of the others. Most sectors start with no key's pair, and
    // their walk is skipped. Off when a key has neither pair.
    std::vector<uint64_t> FPairFilter;
    bool FPairFilterOn = false;
};

// The plain tree.
struct TTSTreeNode {
    uint8_t SplitChar = 0;
    std::vector<uint32_t> Items;
    TTSTreeNode* GreaterNodes = nullptr;
    TTSTreeNode* EqualNodes = nullptr;
    TTSTreeNode* LowerNodes = nullptr;
};

struct TTSTreeDataRecord {
    std::vector<uint8_t> Key;
    uint32_t Data = 0;
};
using TTSTreeData = std::vector<TTSTreeDataRecord>;

// A balanced tree holding all records; nullptr for an empty array.
TTSTreeNode* TSTree_Build(const TTSTreeData& Data);
// An empty key is not inserted.
void TSTree_Insert(TTSTreeNode*& Root, const uint8_t* Key, int32_t Len, uint32_t Data);
inline void TSTree_Insert(TTSTreeNode*& Root, const std::vector<uint8_t>& Key, uint32_t Data) {
    TSTree_Insert(Root, Key.data(), static_cast<int32_t>(Key.size()), Data);
}
// The data of the key equal to Key; empty when there is none.
void TSTree_Find(const TTSTreeNode* Root, const uint8_t* Key, int32_t Len, std::vector<uint32_t>& Items);
// Frees every node and clears Root.
void TSTree_Destroy(TTSTreeNode*& Root);
