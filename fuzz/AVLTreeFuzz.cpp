// Drives the AVL tree with insert, remove, find and iterate sequences read
// from the input and checks each answer against an ordered map, and the
// order and balance of every node from time to time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "engine/base/AVLTree.h"
#include "FuzzCheck.h"

namespace {

uint32_t ValueOf(const TAVLNode* n) { return static_cast<const TCardinalAVLNode*>(n)->Value; }

int CheckSubtree(const TAVLNode* n, std::vector<uint32_t>& values) {
    if (!n) return 0;
    const int hl = CheckSubtree(n->nLeft, values);
    FUZZ_CHECK(values.empty() || values.back() < ValueOf(n));
    values.push_back(ValueOf(n));
    const int hr = CheckSubtree(n->nRight, values);
    FUZZ_CHECK(n->nBalance == hr - hl);
    return 1 + (hl > hr ? hl : hr);
}

void CheckTree(const TAVLTree& tree, const std::map<uint32_t, TAVLNode*>& model) {
    std::vector<uint32_t> values;
    CheckSubtree(tree.GetRootNode(), values);
    FUZZ_CHECK(tree.GetCount() == static_cast<int32_t>(model.size()));
    FUZZ_CHECK(values.size() == model.size());
    size_t i = 0;
    for (const auto& entry : model) FUZZ_CHECK(values[i++] == entry.first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TAVLTree tree;
    std::map<uint32_t, TAVLNode*> model;
    TCardinalAVLNode key;  // one reusable key, as callers keep it
    for (size_t i = 0; i + 1 < size; i += 2) {
        // Low three bits: the operation, weighted towards changes; the next
        // two and the second byte: a key out of 1024, so that keys repeat.
        const uint8_t op = data[i] & 7;
        key.Value = static_cast<uint32_t>((data[i] >> 3) & 3) << 8 | data[i + 1];
        auto it = model.find(key.Value);
        switch (op) {
        case 0:
        case 1:
        case 2: {
            auto* node = new TCardinalAVLNode(key.Value);
            TAVLNode* answer = tree.Insert(node);
            if (it == model.end()) {
                FUZZ_CHECK(answer == node);
                model[key.Value] = node;
            } else {
                FUZZ_CHECK(answer == it->second);
                delete node;
            }
            break;
        }
        case 3:
        case 4: {
            TAVLNode* removed = tree.Remove(&key);
            FUZZ_CHECK(removed == (it == model.end() ? nullptr : it->second));
            if (removed) {
                FUZZ_CHECK(!removed->nLeft && !removed->nRight);
                model.erase(it);
                delete removed;
            }
            break;
        }
        case 5:
        case 6:
            FUZZ_CHECK(tree.Find(&key) == (it == model.end() ? nullptr : it->second));
            break;
        default: {
            // Iterate, aborting after the key's value of nodes.
            size_t visited = 0;
            auto next = model.begin();
            tree.Iterate([&](TAVLNode* n, void*, bool& abort) {
                FUZZ_CHECK(next != model.end() && n == next->second);
                ++next;
                if (++visited == key.Value) abort = true;
            }, nullptr);
            const size_t expected = key.Value == 0 ? model.size()
                                                   : (key.Value < model.size() ? key.Value : model.size());
            FUZZ_CHECK(visited == expected);
            CheckTree(tree, model);
            break;
        }
        }
        FUZZ_CHECK(tree.GetCount() == static_cast<int32_t>(model.size()));
    }
    CheckTree(tree, model);
    return 0;
}
