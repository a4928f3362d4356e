/*
 * Keeps the tree balanced by recursion over references to links: each helper gets the parent's own
 * pointer (or the root pointer), so assigning P rehangs the subtree without a parent field.
 * Insertion and removal go down by Compare, and on the way back Grew or Shrank tells each level
 * whether the side below changed height, which decides between adjusting a balance, rotating and
 * stopping. The public methods change the count only when a node was really placed or unlinked.
 */
#include "engine/base/AVLTree.h"

namespace {

// The node in P's place has its left side two levels higher after an
// insertion; afterwards the node in P's place is balanced.
void RotateLeft(TAVLNode*& P) {
    TAVLNode* p = P;
    TAVLNode* l = p->nLeft;
    // The left child leans outward, so lifting it once is enough: inserting 3, 2, 1 puts 2 on top
    // of 1 and 3.
    if (l->nBalance == -1) {
        p->nLeft = l->nRight;
        l->nRight = p;
        p->nBalance = 0;
        P = l;
    } else {
        // The left child leans inward, so its right child goes to the top: inserting 3, 1, 2 gives
        // 2 with 1 on its left and 3 on its right.
        TAVLNode* r = l->nRight;
        l->nRight = r->nLeft;
        r->nLeft = l;
        p->nLeft = r->nRight;
        r->nRight = p;
        // The lifted node's two subtrees are shared out. If it leaned right, its shorter left part
        // went to l, which now leans left; if it leaned left, its shorter right part went to p,
        // which now leans right.
        l->nBalance = r->nBalance == 1 ? -1 : 0;
        p->nBalance = r->nBalance == -1 ? 1 : 0;
        P = r;
    }
    P->nBalance = 0;
}

void RotateRight(TAVLNode*& P) {
    TAVLNode* p = P;
    TAVLNode* r = p->nRight;
    if (r->nBalance == 1) {
        p->nRight = r->nLeft;
        r->nLeft = p;
        p->nBalance = 0;
        P = r;
    } else {
        TAVLNode* l = r->nLeft;
        r->nLeft = l->nRight;
        l->nRight = r;
        p->nRight = l->nLeft;
        l->nLeft = p;
        r->nBalance = l->nBalance == -1 ? 1 : 0;
        p->nBalance = l->nBalance == 1 ? -1 : 0;
        P = l;
    }
    P->nBalance = 0;
}

// After the right side of P shrank with the left side already one level
// higher. Shrank tells whether the subtree in P's place lost a level.
void RebalanceLeft(TAVLNode*& P, bool& Shrank) {
    TAVLNode* p = P;
    TAVLNode* l = p->nLeft;
    // RotateLeft takes its double-rotation branch here, since the left child's balance is not -1.
    if (l->nBalance == 1) {
        RotateLeft(P);
        Shrank = true;
        return;
    }
    p->nLeft = l->nRight;
    l->nRight = p;
    if (l->nBalance == -1) {
        p->nBalance = 0;
        l->nBalance = 0;
        Shrank = true;
    } else {
        // The left child was even, a case that arises only in removal. Take 4 over 2 (with 1 and
        // 3) and 5: removing 5 lifts 2 above 1 and 4, and 3 moves under 4. The height is still
        // three, so the levels above need no change.
        p->nBalance = -1;
        l->nBalance = 1;
        Shrank = false;
    }
    P = l;
}

void RebalanceRight(TAVLNode*& P, bool& Shrank) {
    TAVLNode* p = P;
    TAVLNode* r = p->nRight;
    if (r->nBalance == -1) {
        RotateRight(P);
        Shrank = true;
        return;
    }
    p->nRight = r->nLeft;
    r->nLeft = p;
    if (r->nBalance == 1) {
        p->nBalance = 0;
        r->nBalance = 0;
        Shrank = true;
    } else {
        p->nBalance = 1;
        r->nBalance = -1;
        Shrank = false;
    }
    P = r;
}

void LeftSideShrank(TAVLNode*& P, bool& Shrank) {
    switch (P->nBalance) {
    case -1: P->nBalance = 0; break;  // still shrinking
    // The right side still holds the height, so the change stops here.
    case 0: P->nBalance = 1; Shrank = false; break;
    default: RebalanceRight(P, Shrank); break;
    }
}

void RightSideShrank(TAVLNode*& P, bool& Shrank) {
    switch (P->nBalance) {
    case 1: P->nBalance = 0; break;  // still shrinking
    case 0: P->nBalance = -1; Shrank = false; break;
    default: RebalanceLeft(P, Shrank); break;
    }
}

// Answers the node now in the tree for Node's key: Node itself when it was
// placed, the equal node already present, nullptr when a comparison gave up.
// Placed tells the first case apart even when Node was already in the tree.
TAVLNode* DoInsert(TAVLNode*& P, TAVLNode* Node, bool& Grew, bool& Placed) {
    if (!P) {
        Node->nLeft = nullptr;
        Node->nRight = nullptr;
        Node->nBalance = 0;
        P = Node;
        Grew = true;
        Placed = true;
        return Node;
    }
    // Stays false when an equal node is found or a comparison gives up, so no level above touches
    // its balance.
    Grew = false;
    switch (Node->Compare(P)) {
    case -1: {
        TAVLNode* result = DoInsert(P->nLeft, Node, Grew, Placed);
        if (Grew) {
            switch (P->nBalance) {
            case 1: P->nBalance = 0; Grew = false; break;
            case 0: P->nBalance = -1; break;
            // The left side was already higher. The rotation brings the subtree back to its height
            // before the insertion, so the parents see no growth.
            default: RotateLeft(P); Grew = false; break;
            }
        }
        return result;
    }
    case 1: {
        TAVLNode* result = DoInsert(P->nRight, Node, Grew, Placed);
        if (Grew) {
            switch (P->nBalance) {
            case -1: P->nBalance = 0; Grew = false; break;
            case 0: P->nBalance = 1; break;
            default: RotateRight(P); Grew = false; break;
            }
        }
        return result;
    }
    case 0:
        return P;
    default:
        return nullptr;
    }
}

// Detaches the leftmost node of the subtree in Q's place, rebalancing on the
// way back up.
TAVLNode* DetachLeftmost(TAVLNode*& Q, bool& Shrank) {
    if (!Q->nLeft) {
        TAVLNode* m = Q;
        // A leftmost node can still have a right child, which moves up. The detached node keeps
        // its old links and balance until PerformRemove overwrites them.
        Q = m->nRight;
        Shrank = true;
        return m;
    }
    TAVLNode* m = DetachLeftmost(Q->nLeft, Shrank);
    if (Shrank) LeftSideShrank(Q, Shrank);
    return m;
}

// Unlinks the node in P's place.
void PerformRemove(TAVLNode*& P, bool& Shrank) {
    TAVLNode* d = P;
    // With no right side, the left side is at most a single leaf, so it can move up without
    // rebalancing.
    if (!d->nRight) {
        P = d->nLeft;
        Shrank = true;
        return;
    }
    TAVLNode* r = d->nRight;
    // The right child is itself the next node in order. Moving it up costs the right side one
    // level, so the new balance follows from the removed node's old one.
    if (!r->nLeft) {
        r->nLeft = d->nLeft;
        P = r;
        switch (d->nBalance) {
        // The balance of the node now in P's place is stale, but RebalanceLeft sets it without
        // reading it.
        case -1: RebalanceLeft(P, Shrank); break;
        case 0: r->nBalance = -1; Shrank = false; break;
        default: r->nBalance = 0; Shrank = true; break;
        }
        return;
    }
    // Both children: the next node in order takes the removed one's place.
    bool rightShrank = false;
    TAVLNode* m = DetachLeftmost(d->nRight, rightShrank);
    m->nLeft = d->nLeft;
    // Read only after the detaching, which may have put another node at the top of the right side.
    m->nRight = d->nRight;
    P = m;
    if (!rightShrank) {
        m->nBalance = d->nBalance;
        Shrank = false;
        return;
    }
    switch (d->nBalance) {
    case -1: RebalanceLeft(P, Shrank); break;
    case 0: m->nBalance = -1; Shrank = false; break;
    default: m->nBalance = 0; Shrank = true; break;
    }
}

TAVLNode* DoRemove(TAVLNode*& P, TAVLNode* Key, bool& Shrank) {
    Shrank = false;
    if (!P) return nullptr;
    switch (Key->Compare(P)) {
    case -1: {
        TAVLNode* removed = DoRemove(P->nLeft, Key, Shrank);
        if (Shrank) LeftSideShrank(P, Shrank);
        return removed;
    }
    case 1: {
        TAVLNode* removed = DoRemove(P->nRight, Key, Shrank);
        if (Shrank) RightSideShrank(P, Shrank);
        return removed;
    }
    case 0: {
        // Saved first, because PerformRemove makes P refer to the replacement.
        TAVLNode* removed = P;
        PerformRemove(P, Shrank);
        removed->nLeft = nullptr;
        removed->nRight = nullptr;
        removed->nBalance = 0;
        return removed;
    }
    default:
        return nullptr;
    }
}

void DoIterate(TAVLNode* Node, const TIterateProc& Proc, void* Data, bool& Abort) {
    while (Node && !Abort) {
        DoIterate(Node->nLeft, Proc, Data, Abort);
        // A stop requested inside the left subtree must also skip this node.
        if (Abort) return;
        // Taken before the call, so that Proc may free the node it is given.
        TAVLNode* right = Node->nRight;
        Proc(Node, Data, Abort);
        Node = right;
    }
}

}  // namespace

int32_t TCardinalAVLNode::Compare(TAVLNode* Node) {
    // The cast is unchecked, so a tree and its keys must use the same node class. Comparing
    // instead of subtracting avoids wraparound: 1 against 4294967295 gives -1, while the 32-bit
    // difference would be 2.
    const uint32_t other = static_cast<TCardinalAVLNode*>(Node)->Value;
    if (Value < other) return -1;
    return Value > other ? 1 : 0;
}

int32_t TPointerAVLNode::Compare(TAVLNode* Node) {
    const uintptr_t other = static_cast<TPointerAVLNode*>(Node)->Value;
    if (Value < other) return -1;
    return Value > other ? 1 : 0;
}

TAVLTree::~TAVLTree() { Clear(); }

TAVLNode* TAVLTree::Insert(TAVLNode* Node) {
    if (!Node) return nullptr;
    bool grew = false;
    bool placed = false;
    TAVLNode* result = DoInsert(FRootNode, Node, grew, placed);
    if (placed) ++FCount;
    return result;
}

TAVLNode* TAVLTree::Find(TAVLNode* Key) const {
    if (!Key) return nullptr;
    TAVLNode* node = FRootNode;
    while (node) {
        switch (Key->Compare(node)) {
        case -1: node = node->nLeft; break;
        case 1: node = node->nRight; break;
        case 0: return node;
        default: return nullptr;
        }
    }
    return nullptr;
}

TAVLNode* TAVLTree::Remove(TAVLNode* Key) {
    if (!Key) return nullptr;
    bool shrank = false;
    TAVLNode* removed = DoRemove(FRootNode, Key, shrank);
    if (removed) --FCount;
    return removed;
}

void TAVLTree::Iterate(const TIterateProc& Proc, void* Data) const {
    if (!Proc) return;
    bool abort = false;
    DoIterate(FRootNode, Proc, Data, abort);
}

void TAVLTree::Clear() {
    AVLTree::FreeNode(FRootNode);
    FCount = 0;
}

// The link is cleared before anything is deleted, so the tree's root is already null while its
// nodes are freed. Children go first because their links are stored in the node.
void AVLTree::FreeNode(TAVLNode*& Node) {
    TAVLNode* node = Node;
    Node = nullptr;
    if (!node) return;
    FreeNode(node->nLeft);
    FreeNode(node->nRight);
    delete node;
}
