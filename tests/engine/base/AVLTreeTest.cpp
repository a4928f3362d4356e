/*
 * Checks the AVL tree against expected shapes, an ordered map and its ownership rules, and then
 * the ordering of the two ready-made node types. The tests drive it with a node that counts its
 * live instances, so a leak shows as a count that is not zero. Insert answers the node now in the
 * tree for that key, and the caller still owns its own node when the answer is a different one or
 * null. Remove hands the unlinked node back to the caller, while Clear and the tree's destructor
 * free what is left. The structural checks walk the public child links in order and compare real
 * heights with the stored balances.
 */
#include "engine/base/AVLTree.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// A node that counts live instances and can be told to give up comparing
// against one key.
class TKeyNode : public TAVLNode {
public:
    explicit TKeyNode(int32_t AKey) : Key(AKey) { ++Alive; }
    ~TKeyNode() override { --Alive; }
    // Answers -1, 0 or 1 for the order and 2 for no answer. The cast is unchecked, so a tree may
    // hold only nodes of this type. GiveUpAt is tested first, so even an equal key can give up.
    int32_t Compare(TAVLNode* Node) override {
        const int32_t other = static_cast<TKeyNode*>(Node)->Key;
        if (other == GiveUpAt) return 2;
        return Key < other ? -1 : Key > other ? 1 : 0;
    }

    int32_t Key;
    // Belongs to the node whose Compare is called, that is the search key, and not to the node in
    // the tree. The default lies outside the keys used in these tests, so ordinary nodes do not
    // give up.
    int32_t GiveUpAt = INT32_MIN;
    // Shared by all tests in the process, which compare it with absolute numbers, so each test
    // must free all its nodes before it ends.
    static inline int Alive = 0;
};

int32_t KeyOf(const TAVLNode* n) { return static_cast<const TKeyNode*>(n)->Key; }

// "k" for a leaf, "k(left,right)" otherwise, "-" for a missing child.
std::string Shape(const TAVLNode* n) {
    if (!n) return "-";
    std::string s = std::to_string(KeyOf(n));
    // Both sides are printed as soon as one child exists, so "3(1,-)" and "3(-,1)" stay distinct.
    if (n->nLeft || n->nRight) s += "(" + Shape(n->nLeft) + "," + Shape(n->nRight) + ")";
    return s;
}

// Checks order and balance of every node; answers the subtree's height.
int CheckSubtree(const TAVLNode* n, std::vector<int32_t>& keys) {
    if (!n) return 0;
    const int hl = CheckSubtree(n->nLeft, keys);
    // The last key is the in-order predecessor from anywhere in the tree, not just a child. The
    // strict comparison therefore finds a misplaced node deep in a subtree and also rejects
    // duplicates.
    if (!keys.empty()) {
        EXPECT_LT(keys.back(), KeyOf(n)) << "order broken at " << KeyOf(n);
    }
    keys.push_back(KeyOf(n));
    const int hr = CheckSubtree(n->nRight, keys);
    // The stored balance is right height minus left: in "6(-,7)" node 6 has 1 - 0 = 1.
    EXPECT_EQ(n->nBalance, hr - hl) << "balance wrong at " << KeyOf(n);
    return 1 + std::max(hl, hr);
}

std::vector<int32_t> CheckTree(const TAVLTree& tree) {
    std::vector<int32_t> keys;
    const int height = CheckSubtree(tree.GetRootNode(), keys);
    EXPECT_EQ(tree.GetCount(), static_cast<int32_t>(keys.size()));
    // The known upper bound for the height of an AVL tree. Seven keys give 1.4405 * log2(9) -
    // 0.3277, about 4.24, so a height of 4 is allowed and 5 is not. The small addend absorbs
    // rounding.
    EXPECT_LE(height, 1.4405 * std::log2(keys.size() + 2.0) - 0.3277 + 1e-9);
    return keys;
}

// Allocates the node and deletes it again unless the tree took it, so the caller never has to free
// anything. For a key already present the answer is the older node.
TAVLNode* InsertKey(TAVLTree& tree, int32_t key) {
    auto* node = new TKeyNode(key);
    TAVLNode* answer = tree.Insert(node);
    if (answer != node) delete node;
    return answer;
}

// The key node lives on the stack and is only compared. An absent key makes Remove answer null,
// and deleting null does nothing.
void RemoveKey(TAVLTree& tree, int32_t key) {
    TKeyNode k(key);
    delete tree.Remove(&k);
}

struct TShapeCase {
    std::vector<int32_t> inserts;
    std::vector<int32_t> removes;
    std::string shape;
};

TEST(AVLTree, RotationsAndRemovalsGiveTheBalancedShape) {
    // All inserts of a case run before its removals. For {2, 1, 3, 4} the tree is 2(1,3(-,4));
    // removing 1 leaves 2 with a right side two levels higher, and one left rotation gives 3(2,4).
    const TShapeCase cases[] = {
        {{1, 2, 3}, {}, "2(1,3)"},  // single rotations
        {{3, 2, 1}, {}, "2(1,3)"},
        {{3, 1, 2}, {}, "2(1,3)"},  // double rotations
        {{1, 3, 2}, {}, "2(1,3)"},
        // The root of a perfect tree gives way to the leftmost node of its right subtree.
        {{4, 2, 6, 1, 3, 5, 7}, {4}, "5(2(1,3),6(-,7))"},
        {{2, 1}, {2}, "1"},                           // no right child
        {{2, 1, 3}, {2}, "3(1,-)"},                   // right child without a left one
        {{4, 2, 5, 1, 3}, {4}, "2(1,5(3,-))"},        // ... with the left side higher
        {{2, 1, 3, 4}, {1}, "3(2,4)"},                // single rotation after a removal
        {{3, 1, 5, 4}, {1}, "4(3,5)"},                // double rotation after a removal
        {{5, 2, 8, 1, 4, 7, 9, 3, 6}, {5}, "6(2(1,4(3,-)),8(7,9))"},  // successor two levels down
        {{4, 2, 6, 1, 3, 5, 7}, {1, 2, 3}, "6(4(-,5),7)"},
    };
    for (const auto& c : cases) {
        TAVLTree tree;
        for (int32_t k : c.inserts) ASSERT_NE(InsertKey(tree, k), nullptr);
        for (int32_t k : c.removes) RemoveKey(tree, k);
        EXPECT_EQ(Shape(tree.GetRootNode()), c.shape) << "case " << c.shape;
        CheckTree(tree);
    }
    EXPECT_EQ(TKeyNode::Alive, 0);
}

TEST(AVLTree, RandomSequenceMatchesAnOrderedMapAndStaysBalanced) {
    // The fixed seed makes each run repeat the same sequence, so a failing step number can be
    // reproduced.
    std::mt19937 rng(20240501);
    TAVLTree tree;
    std::map<int32_t, TAVLNode*> model;
    const int steps = 40000;
    for (int step = 0; step < steps; ++step) {
        const int32_t key = static_cast<int32_t>(rng() % 3000);
        // Grow for the first half, shrink for the second.
        const unsigned insertShare = step < steps / 2 ? 65 : 30;
        // Removal has 25 of 100 rolls throughout and Find gets the rest. With 65 for inserts the
        // tree settles near 65/90, about 72% of the 3000 keys; with 30 it tends to 30/55, about
        // 55%. So it shrinks although inserts are still rolled more often, because many of them
        // hit a present key.
        const unsigned roll = rng() % 100;
        if (roll < insertShare) {
            auto* node = new TKeyNode(key);
            TAVLNode* answer = tree.Insert(node);
            auto it = model.find(key);
            if (it == model.end()) {
                // The model stores the pointer, so later steps check that the tree answers this
                // very node and not just one with an equal key.
                ASSERT_EQ(answer, node);
                model[key] = node;
            } else {
                ASSERT_EQ(answer, it->second);
                delete node;
            }
        } else if (roll < insertShare + 25) {
            TKeyNode k(key);
            TAVLNode* removed = tree.Remove(&k);
            auto it = model.find(key);
            ASSERT_EQ(removed, it == model.end() ? nullptr : it->second);
            if (removed) {
                model.erase(it);
                EXPECT_EQ(removed->nLeft, nullptr);
                EXPECT_EQ(removed->nRight, nullptr);
                delete removed;
            }
        } else {
            TKeyNode k(key);
            auto it = model.find(key);
            ASSERT_EQ(tree.Find(&k), it == model.end() ? nullptr : it->second);
        }
        ASSERT_EQ(tree.GetCount(), static_cast<int32_t>(model.size()));
        // The full walk visits every node, so it runs only now and then and after the last step;
        // the count is compared at each step.
        if (step % 97 == 0 || step == steps - 1) {
            std::vector<int32_t> expected;
            for (const auto& [k, v] : model) expected.push_back(k);
            ASSERT_EQ(CheckTree(tree), expected) << "after step " << step;
        }
    }
    // Needed before the count is checked, because the tree is still in scope there and would keep
    // its nodes alive.
    tree.Clear();
    EXPECT_EQ(TKeyNode::Alive, 0);
}

TEST(AVLTree, EqualNodesAreNotInsertedTwice) {
    TAVLTree tree;
    auto* first = new TKeyNode(7);
    ASSERT_EQ(tree.Insert(first), first);
    // A stack object on purpose: the tree must not link it in, or it would later delete memory
    // that was never allocated with new.
    TKeyNode twin(7);
    EXPECT_EQ(tree.Insert(&twin), first);
    // Comparing the node with itself gives 0, so it is found as the existing one. An answer equal
    // to the argument thus does not prove that the node was newly added.
    EXPECT_EQ(tree.Insert(first), first);  // a node already in the tree
    EXPECT_EQ(tree.GetCount(), 1);
    EXPECT_EQ(tree.Insert(nullptr), nullptr);
    EXPECT_EQ(tree.Find(nullptr), nullptr);
    EXPECT_EQ(tree.Remove(nullptr), nullptr);
}

TEST(AVLTree, AComparisonThatGivesUpLeavesTheTreeAsItWas) {
    TAVLTree tree;
    for (int32_t k : {4, 2, 6, 1, 3, 5, 7}) InsertKey(tree, k);
    const std::string before = Shape(tree.GetRootNode());
    // {key, the tree key whose comparison gives up}: at the root, deep on the
    // path to a present key, and where a new key would be placed.
    const std::pair<int32_t, int32_t> cases[] = {{3, 4}, {3, 3}, {0, 1}, {8, 7}};
    // The tree is 4(2(1,3),6(5,7)). Key 3 gives up at once at 4, or after 4 and 2 at its equal 3;
    // key 0 passes 4 and 2 and gives up at 1; key 8 passes 4 and 6 and gives up at 7.
    for (const auto& [key, giveUpAt] : cases) {
        auto* node = new TKeyNode(key);
        node->GiveUpAt = giveUpAt;
        EXPECT_EQ(tree.Find(node), nullptr) << key << "/" << giveUpAt;
        EXPECT_EQ(tree.Remove(node), nullptr) << key << "/" << giveUpAt;
        EXPECT_EQ(tree.Insert(node), nullptr) << key << "/" << giveUpAt;
        // A null answer from Insert leaves the node with the caller, so it is freed here.
        delete node;
    }
    EXPECT_EQ(Shape(tree.GetRootNode()), before);
    EXPECT_EQ(tree.GetCount(), 7);
}

TEST(AVLTree, TheTreeFreesWhatItOwnsAndNothingElse) {
    {
        TAVLTree tree;
        for (int32_t k = 0; k < 5; ++k) InsertKey(tree, k);
        tree.Clear();
        EXPECT_EQ(tree.GetCount(), 0);
        EXPECT_EQ(tree.GetRootNode(), nullptr);
        EXPECT_EQ(TKeyNode::Alive, 0);

        // Refills the tree that was just cleared. Fifteen ascending keys rebalance into a perfect
        // tree of four levels with 7 at the top.
        for (int32_t k = 0; k < 15; ++k) InsertKey(tree, k);
        TKeyNode key(7);  // the root, which has two subtrees
        TAVLNode* removed = tree.Remove(&key);
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(tree.GetCount(), 14);
        AVLTree::FreeNode(removed);  // frees that node alone
        // FreeNode takes the pointer by reference and sets it to null.
        EXPECT_EQ(removed, nullptr);
        EXPECT_EQ(TKeyNode::Alive, 15);  // 14 in the tree and the key
        CheckTree(tree);
    }
    EXPECT_EQ(TKeyNode::Alive, 0);

    auto* lone = new TKeyNode(1);
    AVLTree::FreeAndNil(lone);
    EXPECT_EQ(lone, nullptr);
    EXPECT_EQ(TKeyNode::Alive, 0);
}

TEST(AVLTree, IterateVisitsInOrderAndStopsOnAbort) {
    TAVLTree tree;
    int calls = 0;
    tree.Iterate([&](TAVLNode*, void*, bool&) { ++calls; }, nullptr);
    EXPECT_EQ(calls, 0);

    for (int32_t k : {5, 3, 8, 1, 4, 7, 9, 2, 6}) InsertKey(tree, k);
    std::vector<int32_t> seen;
    // Only its address matters: it shows that Iterate passes the caller's data pointer through
    // unchanged.
    int tag = 0;
    tree.Iterate([&](TAVLNode* n, void* data, bool&) {
        EXPECT_EQ(data, &tag);
        seen.push_back(KeyOf(n));
    }, &tag);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    seen.clear();
    tree.Iterate([&](TAVLNode* n, void*, bool& abort) {
        seen.push_back(KeyOf(n));
        // The flag takes effect after the call that sets it, so the third key is still recorded
        // and the fourth is not visited.
        if (seen.size() == 3) abort = true;
    }, nullptr);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
}

TEST(CardinalAVLNode, OrdersByUnsignedValue) {
    struct {
        uint32_t key, other;
        int32_t answer;
    } const cases[] = {
        {0xFFFFFFFFu, 1, 1}, {1, 0xFFFFFFFFu, -1}, {0x80000000u, 0x7FFFFFFFu, 1}, {5, 5, 0},
    };
    // A signed comparison would turn the first case round, since 0xFFFFFFFF read as int32_t is -1
    // and would sort below 1.
    for (const auto& c : cases) {
        TCardinalAVLNode key(c.key), other(c.other);
        EXPECT_EQ(key.Compare(&other), c.answer) << c.key << " vs " << c.other;
    }

    TAVLTree tree;
    for (uint32_t v : {0xFFFFFFFFu, 1u, 0x80000000u, 0u}) tree.Insert(new TCardinalAVLNode(v));
    std::vector<uint32_t> seen;
    tree.Iterate([&](TAVLNode* n, void*, bool&) {
        seen.push_back(static_cast<TCardinalAVLNode*>(n)->Value);
    }, nullptr);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 0x80000000u, 0xFFFFFFFFu}));
    TCardinalAVLNode key(0x80000000u);
    ASSERT_NE(tree.Find(&key), nullptr);
    EXPECT_EQ(static_cast<TCardinalAVLNode*>(tree.Find(&key))->Value, 0x80000000u);
}

TEST(PointerAVLNode, OrdersByTheWholePointerValue) {
    // Values that agree in their low 32 bits are still distinct keys.
    const uintptr_t low = 0x12345678u;
    // Sets bit 40 above the same low half, which needs a 64-bit uintptr_t. A comparison cut to 32
    // bits would call the two equal, and the second Insert below would answer first.
    const uintptr_t high = (uintptr_t{1} << 40) | low;
    struct {
        uintptr_t key, other;
        int32_t answer;
    } const cases[] = {{high, low, 1}, {low, high, -1}, {high, high, 0}, {UINTPTR_MAX, 0, 1}};
    for (const auto& c : cases) {
        TPointerAVLNode key(c.key), other(c.other);
        EXPECT_EQ(key.Compare(&other), c.answer) << c.key << " vs " << c.other;
    }

    TAVLTree tree;
    auto* first = new TPointerAVLNode(low);
    auto* second = new TPointerAVLNode(high);
    ASSERT_EQ(tree.Insert(first), first);
    ASSERT_EQ(tree.Insert(second), second);
    EXPECT_EQ(tree.GetCount(), 2);
    TPointerAVLNode key(high);
    EXPECT_EQ(tree.Find(&key), second);
    // Changing the value is allowed because this node is not in the tree; doing so to a linked
    // node would break the order that searches rely on.
    key.Value = low;
    EXPECT_EQ(tree.Find(&key), first);
}

}  // namespace
