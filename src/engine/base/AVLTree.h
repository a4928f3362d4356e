// A height-balanced search tree of caller-defined nodes. The tree owns the
// nodes it holds; each node class decides the order by overriding Compare,
// so a lookup is made with a key node of a compatible class.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>

class TAVLNode {
public:
    // The default constructor stands for the node's virtual constructor:
    // a fresh node has no children and balance 0.
    TAVLNode() = default;
    virtual ~TAVLNode() = default;
    // A copy would share the children of a node in a tree.
    TAVLNode(const TAVLNode&) = delete;
    TAVLNode& operator=(const TAVLNode&) = delete;

    // Called on a key node with a node of the tree: -1 when the key sorts
    // before Node, 0 when equal, +1 when after. Any other answer makes the
    // running search, insertion or removal give up without changing the tree.
    virtual int32_t Compare(TAVLNode* Node) = 0;

    // -1: the left subtree is one level higher, 0: equal, +1: the right one.
    int16_t nBalance = 0;
    TAVLNode* nLeft = nullptr;
    TAVLNode* nRight = nullptr;
};

// A node keyed by an unsigned 32-bit value.
class TCardinalAVLNode : public TAVLNode {
public:
    TCardinalAVLNode() = default;
    explicit TCardinalAVLNode(uint32_t AValue) : Value(AValue) {}
    int32_t Compare(TAVLNode* Node) override;

    uint32_t Value = 0;
};

// A node keyed by a pointer-sized value, such as the address of an item:
// the whole value takes part, so two addresses never share a key.
class TPointerAVLNode : public TAVLNode {
public:
    TPointerAVLNode() = default;
    explicit TPointerAVLNode(uintptr_t AValue) : Value(AValue) {}
    int32_t Compare(TAVLNode* Node) override;

    uintptr_t Value = 0;
};

// Called for each node in order; setting Abort stops the walk.
using TIterateProc = std::function<void(TAVLNode* Node, void* Data, bool& Abort)>;

class TAVLTree {
public:
    TAVLTree() = default;
    virtual ~TAVLTree();
    TAVLTree(const TAVLTree&) = delete;
    TAVLTree& operator=(const TAVLTree&) = delete;

    // Answers Node once it is inserted (the tree owns it from then on), the
    // equal node already present (Node stays the caller's), or nullptr when a
    // comparison gave up (Node stays the caller's).
    TAVLNode* Insert(TAVLNode* Node);
    // The node comparing equal to Key, or nullptr. Key is only compared.
    TAVLNode* Find(TAVLNode* Key) const;
    // Unlinks and answers the node equal to Key, which becomes the caller's
    // to free; nullptr when there is none. The node comes back without
    // children, so freeing it frees nothing of the tree.
    TAVLNode* Remove(TAVLNode* Key);
    // Visits the nodes in order, calling Proc with Data for each, until Proc
    // sets Abort.
    void Iterate(const TIterateProc& Proc, void* Data) const;
    // Frees all nodes.
    void Clear();

    TAVLNode* GetRootNode() const { return FRootNode; }
    int32_t GetCount() const { return FCount; }

protected:
    TAVLNode* FRootNode = nullptr;
    int32_t FCount = 0;
};

namespace AVLTree {

// Frees a subtree (left, then right, then the node) and clears the reference.
void FreeNode(TAVLNode*& Node);

template <class TNode>
    requires std::derived_from<TNode, TAVLNode>
void FreeNode(TNode*& Node) {
    TAVLNode* subtree = Node;
    Node = nullptr;
    FreeNode(subtree);
}

// Clears the reference, then frees the object.
template <class T>
void FreeAndNil(T*& Obj) {
    T* obj = Obj;
    Obj = nullptr;
    delete obj;
}

}  // namespace AVLTree
