/*
 * Keeps a tree of linked nodes and shows it as rows under a header of columns, with selection,
 * check boxes, sorting and typed search. Changes to the structure end in Changed, which drops the
 * row cache and lays out at once, or leaves that to the outermost EndUpdate. Rows rebuilds the
 * cache when it is next needed, and hit testing, scrolling and painting read the places of rows
 * from it. The header lies outside the client area, so the mouse reaches it with a negative Y.
 * Scroll offsets are zero or negative and are added to content positions to get client ones.
 */
#include "ui/VirtualTrees.h"

#include <algorithm>
#include <unordered_map>

#include "ui/CanvasInternal.h"
#include "ui/CheckBoxDraw.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/Menus.h"
#include "ui/UIClock.h"
#include "ui/UIInternal.h"
#include "ui/WideText.h"
#include "ui/WindowApi.h"

using qnui::TWindowFrames;

namespace {

// The node asked OnInitChildren already (the layer's own state bit).
constexpr uint32_t KChildrenAsked = 0x100;
// Odd, so that the minus and plus strokes have a middle pixel: 9 / 2 = 4 leaves four pixels on
// each side.
constexpr int32_t KButtonSize = 9;
// A press up to this many pixels to either side of a column's right edge takes hold of the
// divider.
constexpr int32_t KDividerGrip = 3;
constexpr int32_t KCheckSlot = 16;     // the check box's place left of the image
constexpr int32_t KDragThreshold = 4;  // how far a header moves before it is dragged
constexpr int32_t KSortGlyphWidth = 7, KSortGlyphHeight = 4, KSortGlyphGap = 6;

// The lowest bit of a check state says whether it is drawn pressed. Both helpers rely on the
// normal values being even, each with its pressed twin right after it.
TCheckState Normal(TCheckState State) { return static_cast<TCheckState>(State & ~1); }
TCheckState Pressed(TCheckState State) { return static_cast<TCheckState>(State | 1); }

// A click on a box: checked becomes unchecked, anything else checked.
TCheckState NextCheckState(TCheckState State) {
    return Normal(State) == csCheckedNormal ? csUncheckedNormal : csCheckedNormal;
}

}  // namespace

// The shown rows from top to bottom. Nodes and Tops run in parallel, Tops being content positions
// before scrolling, and Place leads from a node back to its index in both. While Valid is false
// the contents are stale and may point to freed nodes, so readers call Rows first.
struct TBaseVirtualTree::TRowCache {
    bool Valid = false;
    std::vector<TVirtualNode*> Nodes;
    std::vector<int32_t> Tops;
    std::unordered_map<const TVirtualNode*, size_t> Place;
    int32_t Height = 0;
};

// ---- columns and header -----------------------------------------------------------

int32_t TVirtualTreeColumn::GetPosition() const {
    // FOrder lists column indexes in display order, while FItems stays in the order of creation. A
    // column that is not in the list gets the list's size as its position, which SetPosition turns
    // away.
    const std::vector<TColumnIndex>& order = FOwner->Columns.FOrder;
    return static_cast<int32_t>(std::find(order.begin(), order.end(), FIndex) - order.begin());
}

// Value is the place the column has after the move, counted without its old place. In the order 0,
// 1, 2, moving column 0 to position 2 first leaves 1, 2 and then gives 1, 2, 0.
void TVirtualTreeColumn::SetPosition(int32_t Value) {
    std::vector<TColumnIndex>& order = FOwner->Columns.FOrder;
    const int32_t old = GetPosition();
    Value = std::clamp(Value, 0, static_cast<int32_t>(order.size()) - 1);
    if (old >= static_cast<int32_t>(order.size()) || Value == old) return;
    order.erase(order.begin() + old);
    order.insert(order.begin() + Value, FIndex);
    FOwner->Tree()->HeaderChanged();
}

void TVirtualTreeColumn::SetOptions(uint32_t Value) {
    if (Value == FOptions) return;
    FOptions = Value;
    FOwner->Tree()->HeaderChanged();
}

// The upper bound is never taken below MinWidth, since std::clamp needs ordered bounds. Only a
// repaint is asked for: HeaderChanged itself sets widths through here, and MouseMove brings the
// scroll bars up to date after its own change.
void TVirtualTreeColumn::SetWidth(int32_t Value) {
    Value = std::clamp(Value, MinWidth, std::max(MinWidth, MaxWidth));
    if (Value == FWidth) return;
    FWidth = Value;
    FOwner->Tree()->Invalidate();
}

TVirtualTreeColumn* TVirtualTreeColumns::Add() {
    // A column's index is its place in FItems, and the entries of FOrder are used to look it up
    // there, so the two lists must grow and be emptied together.
    const auto index = static_cast<TColumnIndex>(FItems.size());
    FItems.push_back(std::make_unique<TVirtualTreeColumn>(FOwner, index));
    FOrder.push_back(index);
    FOwner->Tree()->HeaderChanged();
    return FItems.back().get();
}

void TVirtualTreeColumns::Clear() {
    FItems.clear();
    FOrder.clear();
    // With the columns gone the sort column would name one that no longer exists.
    FOwner->SetSortColumn(NoColumn);
    FOwner->Tree()->HeaderChanged();
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(int32_t Position) const {
    return Position >= 0 && Position < static_cast<int32_t>(FOrder.size()) ? FOrder[Position] : NoColumn;
}

std::vector<TVirtualTreeColumn*> TVirtualTreeColumns::GetVisibleColumns() const {
    std::vector<TVirtualTreeColumn*> columns;
    for (TColumnIndex i : FOrder)
        if (FItems[i]->Visible()) columns.push_back(FItems[i].get());
    return columns;
}

// Adds up the visible columns that stand before Index in display order, without the scroll offset.
// An index that is not found, such as NoColumn, runs through the whole list and gives the total,
// which TotalWidth makes use of.
int32_t TVirtualTreeColumns::ColumnLeft(TColumnIndex Index) const {
    int32_t left = 0;
    for (TColumnIndex i : FOrder) {
        if (i == Index) break;
        if (FItems[i]->Visible()) left += FItems[i]->GetWidth();
    }
    return left;
}

int32_t TVirtualTreeColumns::TotalWidth() const { return ColumnLeft(NoColumn); }

void TVTHeader::SetHeight(int32_t Value) {
    FHeight = std::max(Value, 0);
    FOwner->HeaderChanged();
}

void TVTHeader::SetOptions(uint32_t Value) {
    FOptions = Value;
    FOwner->HeaderChanged();
}

// Only marks the column for the header's glyph and for DumpRows; the nodes are put in order by
// Sort or SortTree. An index out of range counts as no sort column.
void TVTHeader::SetSortColumn(TColumnIndex Value) {
    if (Value < NoColumn || Value >= Columns.GetCount()) Value = NoColumn;
    if (Value == FSortColumn) return;
    FSortColumn = Value;
    FOwner->Invalidate();
}

void TVTHeader::SetSortDirection(TSortDirection Value) {
    if (Value == FSortDirection) return;
    FSortDirection = Value;
    FOwner->Invalidate();
}

// ---- nodes --------------------------------------------------------------------------

TBaseVirtualTree::TBaseVirtualTree(TComponent* AOwner)
    : TCustomControl(AOwner), FRoot(std::make_unique<TVirtualNode>()), FRowCache(std::make_unique<TRowCache>()) {
    // The root holds the top-level nodes and is never a row itself. It counts as open and already
    // asked for children, and Unlink spares these flags when its last child goes.
    FRoot->States = vsVisible | vsExpanded | KChildrenAsked;
    SetBounds(0, 0, 200, 100);
    SetColor(clWindow);
    TabStop = true;
}

// Once FDestroying is set, HeaderChanged and UpdateScrollBars turn back, and the raised update
// count makes Changed do no more than take a note. OnFreeNode still runs for each node, at a time
// when the derived part of the object is already gone.
TBaseVirtualTree::~TBaseVirtualTree() {
    FDestroying = true;
    FUpdateCount = 1;  // nothing more to lay out
    DeleteChildren(FRoot.get());
}

// A new node is not marked as asked for children, so one that is later given the children flag by
// SetHasChildren still gets its OnInitChildren call.
TVirtualNode* TBaseVirtualTree::MakeNode() {
    auto* node = new TVirtualNode();
    node->States = vsVisible | vsInitialized;
    if (FMakeData) node->Data = FMakeData();
    return node;
}

// The node must be out of its parent's list already. Its children go first, so OnFreeNode sees a
// child before its parent, and the tree's own pointers to the node are cleared before the handler
// runs. The handler finds the node's data in place but its Parent null.
void TBaseVirtualTree::FreeNode(TVirtualNode* Node) {
    DeleteChildren(Node);
    if (Node == FFocusedNode) FFocusedNode = nullptr;
    if (Node == FAnchor) FAnchor = nullptr;
    if (Node == FCheckNode) FCheckNode = nullptr;
    if (OnFreeNode) GuardEvent([&] { OnFreeNode(this, Node); });
    delete Node;
}

void TBaseVirtualTree::Unlink(TVirtualNode* Node) {
    TVirtualNode* parent = Node->Parent;
    if (Node->PrevSibling) Node->PrevSibling->NextSibling = Node->NextSibling;
    else parent->FirstChild = Node->NextSibling;
    if (Node->NextSibling) Node->NextSibling->PrevSibling = Node->PrevSibling;
    else parent->LastChild = Node->PrevSibling;
    --parent->ChildCount;
    // Index always equals the place among the siblings, so every later one moves up. The cost
    // grows with the number of nodes behind the one removed.
    for (TVirtualNode* n = Node->NextSibling; n; n = n->NextSibling) --n->Index;
    Node->Parent = Node->NextSibling = Node->PrevSibling = nullptr;
    // A parent that lost its last child can no longer be open and loses its button. Without this
    // GetHasChildren would go on answering true for it.
    if (parent->ChildCount == 0 && parent != FRoot.get()) parent->States &= ~(vsHasChildren | vsExpanded);
}

TVirtualNode* TBaseVirtualTree::AddChild(TVirtualNode* Parent) {
    return InsertNode(Parent ? Parent : FRoot.get(), amAddChildLast);
}

// A null Node stands for the root. The root has no siblings, so inserting before or after it
// becomes adding a last child. The new node is linked in front of "before", or at the end when
// that is null.
TVirtualNode* TBaseVirtualTree::InsertNode(TVirtualNode* Node, TVTNodeAttachMode Mode) {
    if (!Node) Node = FRoot.get();
    if (Node == FRoot.get() && (Mode == amInsertBefore || Mode == amInsertAfter)) Mode = amAddChildLast;
    TVirtualNode* node = MakeNode();
    TVirtualNode* parent = (Mode == amAddChildFirst || Mode == amAddChildLast) ? Node : Node->Parent;
    TVirtualNode* before = nullptr;  // the new node goes before this one (null: last)
    switch (Mode) {
        case amAddChildFirst: before = parent->FirstChild; break;
        case amInsertBefore: before = Node; break;
        case amInsertAfter: before = Node->NextSibling; break;
        default: break;
    }
    node->Parent = parent;
    node->NextSibling = before;
    node->PrevSibling = before ? before->PrevSibling : parent->LastChild;
    if (node->PrevSibling) node->PrevSibling->NextSibling = node;
    else parent->FirstChild = node;
    if (before) before->PrevSibling = node;
    else parent->LastChild = node;
    node->Index = node->PrevSibling ? node->PrevSibling->Index + 1 : 0;
    // Inserting in front of the second of three siblings gives the new node index 1 and moves the
    // two behind it to 2 and 3.
    for (TVirtualNode* n = node->NextSibling; n; n = n->NextSibling) ++n->Index;
    ++parent->ChildCount;
    // A node that was given children by hand counts as asked, otherwise its first expansion would
    // call OnInitChildren and add more.
    parent->States |= vsHasChildren | KChildrenAsked;
    Changed();
    return node;
}

void TBaseVirtualTree::DeleteNode(TVirtualNode* Node) {
    if (!Node || Node == FRoot.get()) return;
    // The focus may sit anywhere inside the subtree, so its whole chain of parents is searched. It
    // is dropped before any node is freed and without the focus events, so OnFreeNode handlers
    // never find it on a node about to go.
    for (TVirtualNode* n = FFocusedNode; n; n = n->Parent)
        if (n == Node) FFocusedNode = nullptr;
    Unlink(Node);
    FreeNode(Node);
    Changed();
}

void TBaseVirtualTree::DeleteChildren(TVirtualNode* Node) {
    if (!Node) Node = FRoot.get();
    if (!Node->FirstChild) return;
    // Only a focus below Node is dropped; Node itself stays and may keep it.
    for (TVirtualNode* n = FFocusedNode; n; n = n->Parent)
        if (n->Parent == Node) FFocusedNode = nullptr;
    // Taken from the end, because Unlink then has no later siblings to renumber. From the front
    // the work would grow with the square of the count.
    while (TVirtualNode* child = Node->LastChild) {
        Unlink(child);
        FreeNode(child);
    }
    Changed();
}

void TBaseVirtualTree::Clear() {
    // DeleteChildren reports a change for every level it empties; the bracket turns them into one
    // layout, done after the offsets are back at zero.
    BeginUpdate();
    DeleteChildren(FRoot.get());
    FOffsetX = FOffsetY = 0;
    EndUpdate();
}

void TBaseVirtualTree::BeginUpdate() { ++FUpdateCount; }

void TBaseVirtualTree::EndUpdate() {
    // Pairs may be nested, and only the outermost end lays out, and only if something changed in
    // between. An end without a beginning is ignored.
    if (FUpdateCount == 0 || --FUpdateCount > 0) return;
    if (FChangedInUpdate) {
        FChangedInUpdate = false;
        Changed();
    }
}

// Nodes are removed from or added to the end, so those that stay keep their data and state.
void TBaseVirtualTree::SetRootNodeCount(uint32_t Value) {
    BeginUpdate();
    while (GetRootNodeCount() > Value) DeleteNode(FRoot->LastChild);
    while (GetRootNodeCount() < Value) AddChild(nullptr);
    EndUpdate();
}

// Steps through the whole tree, parents before children, whether nodes are shown or not. From a
// node without children it climbs to the nearest ancestor with a next sibling; after the last node
// it answers null.
TVirtualNode* TBaseVirtualTree::GetNext(TVirtualNode* Node) const {
    if (!Node) return nullptr;
    if (Node->FirstChild) return Node->FirstChild;
    for (TVirtualNode* n = Node; n && n != FRoot.get(); n = n->Parent)
        if (n->NextSibling) return n->NextSibling;
    return nullptr;
}

// The reverse of GetNext: the node before is the deepest last descendant of the previous sibling,
// or the parent when there is none. The root is not handed out, so the first top-level node
// answers null.
TVirtualNode* TBaseVirtualTree::GetPrevious(TVirtualNode* Node) const {
    if (!Node || Node == FRoot.get()) return nullptr;
    if (!Node->PrevSibling) return Node->Parent == FRoot.get() ? nullptr : Node->Parent;
    TVirtualNode* n = Node->PrevSibling;
    while (n->LastChild) n = n->LastChild;
    return n;
}

namespace {

// A node is a row when it is visible itself and each of its parents is both visible and expanded.
// Whether the node itself is expanded does not matter.
bool Shown(const TVirtualNode* Node, const TVirtualNode* Root) {
    for (const TVirtualNode* n = Node; n && n != Root; n = n->Parent) {
        if (!(n->States & vsVisible)) return false;
        if (n != Node && !(n->States & vsExpanded)) return false;
    }
    return true;
}

// The node after Node's whole subtree.
TVirtualNode* AfterSubtree(TVirtualNode* Node, const TVirtualNode* Root) {
    for (TVirtualNode* n = Node; n && n != Root; n = n->Parent)
        if (n->NextSibling) return n->NextSibling;
    return nullptr;
}

}  // namespace

// An invisible node hides all that is below it, so its whole subtree is passed over rather than
// searched.
TVirtualNode* TBaseVirtualTree::GetFirstVisible() const {
    TVirtualNode* n = GetFirst();
    while (n && !(n->States & vsVisible)) n = AfterSubtree(n, FRoot.get());
    return n;
}

// Expects Node to be a shown row. The step goes into an open node, or else to the next sibling of
// the node or of one of its parents, so the parents of the result need no check of their own.
TVirtualNode* TBaseVirtualTree::GetNextVisible(TVirtualNode* Node) const {
    if (!Node) return nullptr;
    const bool open = (Node->States & vsExpanded) && (Node->States & vsVisible);
    TVirtualNode* n = open && Node->FirstChild ? Node->FirstChild : AfterSubtree(Node, FRoot.get());
    while (n && !(n->States & vsVisible)) n = AfterSubtree(n, FRoot.get());
    return n;
}

// Walks back through every node, those in closed branches too, and tests each against its parents.
// Stepping up from below a large closed branch therefore visits all of that branch.
TVirtualNode* TBaseVirtualTree::GetPreviousVisible(TVirtualNode* Node) const {
    for (TVirtualNode* n = GetPrevious(Node); n; n = GetPrevious(n))
        if (Shown(n, FRoot.get())) return n;
    return nullptr;
}

TVirtualNode* TBaseVirtualTree::GetLastVisible() const {
    // Taken from the row cache, which already ends with the last shown node.
    Rows();
    return FRowCache->Nodes.empty() ? nullptr : FRowCache->Nodes.back();
}

// Top-level nodes are level 0; a null node answers 0 as well.
uint32_t TBaseVirtualTree::GetNodeLevel(const TVirtualNode* Node) const {
    uint32_t level = 0;
    for (const TVirtualNode* n = Node ? Node->Parent : nullptr; n && n != FRoot.get(); n = n->Parent) ++level;
    return level;
}

TVirtualNode* TBaseVirtualTree::GetFirstSelected() const {
    for (TVirtualNode* n = GetFirst(); n; n = GetNext(n))
        if (n->States & vsSelected) return n;
    return nullptr;
}

TVirtualNode* TBaseVirtualTree::GetNextSelected(TVirtualNode* Node) const {
    for (TVirtualNode* n = GetNext(Node); n; n = GetNext(n))
        if (n->States & vsSelected) return n;
    return nullptr;
}

void TBaseVirtualTree::SetIsVisible(TVirtualNode* Node, bool Value) {
    if (!Node || GetIsVisible(Node) == Value) return;
    if (Value) Node->States |= vsVisible;
    else Node->States &= ~vsVisible;
    Changed();
}

// The flag lets a node show a button before any child exists, so children can be made on the first
// expansion.
bool TBaseVirtualTree::GetHasChildren(const TVirtualNode* Node) const {
    return Node && (Node->ChildCount > 0 || (Node->States & vsHasChildren));
}

void TBaseVirtualTree::SetHasChildren(TVirtualNode* Node, bool Value) {
    if (!Node) return;
    if (Value) {
        Node->States |= vsHasChildren;
        // Clearing the mark on a node without children makes its next expansion ask
        // OnInitChildren, even if it was asked before. This is how a branch that was emptied can
        // be filled anew.
        if (Node->ChildCount == 0) Node->States &= ~KChildrenAsked;
    } else {
        DeleteChildren(Node);
        Node->States &= ~(vsHasChildren | vsExpanded);
    }
    Changed();
}

// Both directions first ask a handler that may refuse. Collapsing then clears the flag, rescues
// the focus and lays out before OnCollapsed. Expanding makes the children on first use, and only a
// node that really has some is opened and reported to OnExpanded.
void TBaseVirtualTree::SetExpanded(TVirtualNode* Node, bool Value) {
    if (!Node || Node == FRoot.get() || GetExpanded(Node) == Value) return;
    bool allowed = true;
    if (!Value) {
        if (OnCollapsing) OnCollapsing(this, Node, allowed);
        if (!allowed) return;
        Node->States &= ~vsExpanded;
        // The focus does not stay in a hidden row.
        for (TVirtualNode* n = FFocusedNode ? FFocusedNode->Parent : nullptr; n; n = n->Parent)
            if (n == Node) {
                // Goes through the focus events, so OnFocusChanging may still refuse. The
                // selection is left as it is.
                SetFocusedNode(Node);
                break;
            }
        Changed();
        if (OnCollapsed) OnCollapsed(this, Node);
        return;
    }
    if (!GetHasChildren(Node)) return;
    if (OnExpanding) OnExpanding(this, Node, allowed);
    if (!allowed) return;
    if (!(Node->States & KChildrenAsked)) {
        // Marked before the call, so a handler that expands the same node again does not get asked
        // a second time.
        Node->States |= KChildrenAsked;
        uint32_t count = 0;
        if (OnInitChildren) OnInitChildren(this, Node, count);
        BeginUpdate();
        for (uint32_t i = 0; i < count; ++i) AddChild(Node);
        EndUpdate();
    }
    // The promised children did not come: the button is taken away, the node stays closed and
    // OnExpanded is not called.
    if (Node->ChildCount == 0) {
        Node->States &= ~vsHasChildren;
        Changed();
        return;
    }
    Node->States |= vsExpanded;
    Changed();
    if (OnExpanded) OnExpanded(this, Node);
}

// With a null Node the whole tree is opened. Each node is expanded before GetNext leaves it, so
// children made by OnInitChildren on the way are visited and opened too; a tree filled on demand
// is loaded in full.
void TBaseVirtualTree::FullExpand(TVirtualNode* Node) {
    BeginUpdate();
    TVirtualNode* stop = Node ? Node->NextSibling : nullptr;
    if (Node) SetExpanded(Node, true);
    for (TVirtualNode* n = Node ? Node->FirstChild : GetFirst(); n && n != stop; n = GetNext(n)) {
        // When Node has no next sibling there is no stop node, and GetNext climbs out of the
        // branch to a sibling of some parent. The search up the parents notices this and ends the
        // walk.
        if (Node) {
            bool inside = false;
            for (TVirtualNode* p = n; p; p = p->Parent)
                if (p == Node) inside = true;
            if (!inside) break;
        }
        SetExpanded(n, true);
    }
    EndUpdate();
}

// A node without a height of its own holds no positive value and follows DefaultNodeHeight, also
// when that changes later.
int32_t TBaseVirtualTree::GetNodeHeight(const TVirtualNode* Node) const {
    return Node && Node->NodeHeight > 0 ? Node->NodeHeight : DefaultNodeHeight;
}

void TBaseVirtualTree::SetNodeHeight(TVirtualNode* Node, int32_t Value) {
    if (!Node || Node == FRoot.get()) return;
    // At least one pixel, so rows keep distinct tops for the search in GetNodeAt. Passing 0
    // therefore gives a height of 1 and does not bring back the default.
    Node->NodeHeight = std::max(Value, 1);
    Changed();
}

// ---- check boxes, sorting and incremental search ----------------------------------------

void TBaseVirtualTree::SetCheckType(TVirtualNode* Node, TCheckType Value) {
    if (!Node || Node == FRoot.get() || Node->CheckType == Value) return;
    Node->CheckType = Value;
    Invalidate();
}

// Sets the state without OnChecking or OnChecked; those belong to a user's click and run in
// ClickCheck. MouseDown and MouseUp use this for the pressed look.
void TBaseVirtualTree::SetCheckState(TVirtualNode* Node, TCheckState Value) {
    if (!Node || Node == FRoot.get() || Node->CheckState == Value) return;
    Node->CheckState = Value;
    Invalidate();
}

// Works from the state before the press, which MouseUp restores first. A refusal leaves the box as
// it was, and parents and children do not change along with it.
void TBaseVirtualTree::ClickCheck(TVirtualNode* Node) {
    TCheckState state = NextCheckState(Node->CheckState);
    bool allowed = true;
    if (OnChecking) OnChecking(this, Node, state, allowed);
    if (!allowed) return;
    Node->CheckState = state;
    Invalidate();
    if (OnChecked) OnChecked(this, Node);
}

void TBaseVirtualTree::SortChildren(TVirtualNode* Node, TColumnIndex Column, TSortDirection Direction) {
    // Without a comparison, or with fewer than two children, there is nothing to put in order.
    if (Node->ChildCount < 2 || !OnCompareNodes) return;
    std::vector<TVirtualNode*> children;
    children.reserve(Node->ChildCount);
    for (TVirtualNode* n = Node->FirstChild; n; n = n->NextSibling) children.push_back(n);
    // Sorted on the side: a comparison that throws leaves the links as they were.
    auto before = [&](TVirtualNode* A, TVirtualNode* B) {
        int32_t result = 0;
        OnCompareNodes(this, A, B, Column, result);
        // Descending turns the sign around rather than reversing the finished list, so nodes that
        // compare equal keep their order in both directions.
        return Direction == sdDescending ? result > 0 : result < 0;
    };
    // A list filled in its order (a folder's children by name) costs one
    // pass: a stable sort would leave it as it stands.
    if (!std::is_sorted(children.begin(), children.end(), before))
        std::stable_sort(children.begin(), children.end(), before);
    // The siblings are linked anew in sorted order and numbered from 0. Their own children hang on
    // the nodes and move with them.
    TVirtualNode* previous = nullptr;
    for (size_t i = 0; i < children.size(); ++i) {
        TVirtualNode* n = children[i];
        n->Index = static_cast<uint32_t>(i);
        n->PrevSibling = previous;
        n->NextSibling = i + 1 < children.size() ? children[i + 1] : nullptr;
        previous = n;
    }
    Node->FirstChild = children.front();
    Node->LastChild = children.back();
}

// Sorts one list only, the direct children of Node or the top-level nodes when it is null;
// SortTree does the lists of all levels, closed branches included.
void TBaseVirtualTree::Sort(TVirtualNode* Node, TColumnIndex Column, TSortDirection Direction) {
    SortLists(Column, Direction, Node ? Node : FRoot.get());
}

void TBaseVirtualTree::SortTree(TColumnIndex Column, TSortDirection Direction) {
    SortLists(Column, Direction, nullptr);
}

void TBaseVirtualTree::SortLists(TColumnIndex Column, TSortDirection Direction, TVirtualNode* Only) {
    // The lists to sort are gathered first: sorting moves subtrees while the walk goes on.
    std::vector<TVirtualNode*> parents{Only ? Only : FRoot.get()};
    if (!Only)
        for (TVirtualNode* n = GetFirst(); n; n = GetNext(n))
            if (n->ChildCount > 1) parents.push_back(n);
    try {
        for (TVirtualNode* parent : parents) SortChildren(parent, Column, Direction);
    } catch (...) {
        Changed();  // the lists sorted before the failure are laid out as they now stand
        throw;
    }
    Changed();
}

// Begins with the focused node itself, so a text that grows by a letter can stay on the node it
// already found. The search wraps around at the end and gives up, leaving the focus alone, once it
// is back at the start.
void TBaseVirtualTree::SearchFor(const std::string& Text) {
    if (!OnIncrementalSearch || !GetFirst()) return;
    auto candidate = [&](const TVirtualNode* Node) {
        // Shown rows only in this mode. Otherwise nodes in closed branches take part as well, but
        // not those made invisible or lying under an invisible parent.
        if (IncrementalSearch == isVisibleOnly) return Shown(Node, FRoot.get());
        for (const TVirtualNode* n = Node; n && n != FRoot.get(); n = n->Parent)
            if (!(n->States & vsVisible)) return false;
        return true;
    };
    TVirtualNode* start = FFocusedNode ? FFocusedNode : GetFirst();
    TVirtualNode* n = start;
    do {
        if (candidate(n)) {
            // Preset to no match, so a handler has to set 0 to accept the node.
            int32_t result = 1;
            OnIncrementalSearch(this, n, Text, result);
            if (result == 0) {
                // A match may lie in closed branches. They are gathered from the inside out and
                // opened from the outside in, so that the node is a row by the time ScrollIntoView
                // looks for it.
                std::vector<TVirtualNode*> closed;
                for (TVirtualNode* p = n->Parent; p && p != FRoot.get(); p = p->Parent)
                    if (!GetExpanded(p)) closed.push_back(p);
                for (auto p = closed.rbegin(); p != closed.rend(); ++p) SetExpanded(*p, true);
                MoveFocus(n);
                return;
            }
        }
        n = GetNext(n);
        if (!n) n = GetFirst();
    } while (n != start);
}

void TBaseVirtualTree::KeyPress(char16_t& Key) {
    TCustomControl::KeyPress(Key);
    // Control characters, such as Enter, Tab, Escape and Backspace, and a key already taken by a
    // handler do not belong to the search text.
    if (Key == 0 || IncrementalSearch == isNone || Key < 0x20 || Key == 0x7F) return;
    std::string typed;
    if (Key >= 0xD800 && Key < 0xDC00) {  // the first half of a pair: the second follows
        // Kept until the second half arrives and nothing is searched yet, since half a pair is no
        // character that could be turned into UTF-8.
        FPendingSurrogate = Key;
        Key = 0;
        return;
    }
    // For example, 0xD83D followed by 0xDE00 is converted in one go and becomes the single
    // character U+1F600.
    if (Key >= 0xDC00 && Key < 0xE000 && FPendingSurrogate) {
        const char16_t pair[2] = {FPendingSurrogate, Key};
        typed = FromUTF16(pair, 2);
    } else {
        typed = FromUTF16(&Key, 1);
    }
    FPendingSurrogate = 0;
    const uint64_t now = UIClock().Now();
    // A pause of at least the timeout starts a new text. Typing a and then b quickly searches for
    // "ab", while b after a long pause searches for "b" alone.
    if (now - FLastSearchKey >= IncrementalSearchTimeout) FSearchText.clear();
    FLastSearchKey = now;
    FSearchText += typed;
    SearchFor(FSearchText);
    // The key counts as taken even when no node matched.
    Key = 0;
}

// ---- layout ---------------------------------------------------------------------------

void TBaseVirtualTree::Changed() {
    // The cache is dropped even inside an update, so code that asks for rows before EndUpdate gets
    // the present ones. Only the scroll bars and the repaint wait.
    FRowCache->Valid = false;
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    UpdateScrollBars();
    Invalidate();
}

// Builds the cache anew if Changed dropped it. Rows with heights 18, 18 and 30 get the tops 0, 18
// and 36 and a total height of 66.
void TBaseVirtualTree::Rows() const {
    TRowCache& cache = *FRowCache;
    if (cache.Valid) return;
    cache.Nodes.clear();
    cache.Tops.clear();
    cache.Place.clear();
    int32_t top = 0;
    for (TVirtualNode* n = GetFirstVisible(); n; n = GetNextVisible(n)) {
        cache.Place[n] = cache.Nodes.size();
        cache.Nodes.push_back(n);
        cache.Tops.push_back(top);
        top += GetNodeHeight(n);
    }
    cache.Height = top;
    cache.Valid = true;
}

int32_t TBaseVirtualTree::GetContentHeight() const {
    Rows();
    return FRowCache->Height;
}

// Answers -1 for a node that is no row, being invisible or inside a closed branch; GetDisplayRect
// and ScrollIntoView rely on it.
int32_t TBaseVirtualTree::GetNodeTop(const TVirtualNode* Node) const {
    Rows();
    auto it = FRowCache->Place.find(Node);
    return it == FRowCache->Place.end() ? -1 : FRowCache->Tops[it->second];
}

// In client coordinates, and as wide as the client area or all columns together, whichever is
// more. A node that is no row gives an empty rectangle.
TRect TBaseVirtualTree::GetDisplayRect(const TVirtualNode* Node) const {
    const int32_t top = GetNodeTop(Node);
    if (top < 0) return {};
    const int32_t width = std::max(GetClientWidth(), Header.Columns.TotalWidth());
    return {FOffsetX, top + FOffsetY, width + FOffsetX, top + FOffsetY + GetNodeHeight(Node)};
}

TVirtualNode* TBaseVirtualTree::GetNodeAt(int32_t, int32_t Y) const {
    Rows();
    const int32_t y = Y - FOffsetY;
    if (y < 0 || y >= FRowCache->Height) return nullptr;
    // Finds the first row that starts below y and steps back one. With tops 0, 18 and 36, y = 20
    // finds 36 and answers the second row. The range check above makes sure there is a row to step
    // back to.
    auto it = std::upper_bound(FRowCache->Tops.begin(), FRowCache->Tops.end(), y);
    return FRowCache->Nodes[static_cast<size_t>(it - FRowCache->Tops.begin()) - 1];
}

// The column with the tree's lines, buttons and check boxes is the one with index 0, wherever it
// has been dragged to.
TColumnIndex TBaseVirtualTree::MainColumn() const { return Header.Columns.GetCount() > 0 ? 0 : NoColumn; }

// Fills only the left and right of Cell, in client coordinates; top and bottom stay 0. Without
// columns the client width serves as one cell with the index NoColumn. A point beyond the last
// column answers false.
bool TBaseVirtualTree::ColumnAt(int32_t X, TColumnIndex& Column, TRect& Cell) const {
    const int32_t count = Header.Columns.GetCount();
    if (count == 0) {
        Column = NoColumn;
        Cell = {FOffsetX, 0, std::max(GetClientWidth(), 0) + FOffsetX, 0};
        return X >= Cell.Left && X < Cell.Right;
    }
    int32_t left = FOffsetX;
    for (const TVirtualTreeColumn* c : Header.Columns.GetVisibleColumns()) {
        if (X >= left && X < left + c->GetWidth()) {
            Column = c->GetIndex();
            Cell = {left, 0, left + c->GetWidth(), 0};
            return true;
        }
        left += c->GetWidth();
    }
    return false;
}

TColumnIndex TBaseVirtualTree::HeaderColumnAt(int32_t X) const {
    TColumnIndex column = NoColumn;
    TRect cell;
    return Header.Columns.GetCount() > 0 && ColumnAt(X, column, cell) ? column : NoColumn;
}

bool TBaseVirtualTree::ShowsCheckBox(const TVirtualNode* Node) const {
    return Node && (TreeOptions.MiscOptions & toCheckSupport) && Node->CheckType != ctNone;
}

// Lays the parts out from left to right: indent, check box, state image, picture, text. Places
// count from the cell's left edge. PaintCell and GetHitTestInfoAt both ask here and each time call
// OnGetImageIndex, which has to answer alike for clicks to land on what was drawn.
TBaseVirtualTree::TCellParts TBaseVirtualTree::CellParts(TVirtualNode* Node, TColumnIndex Column) const {
    auto* self = const_cast<TBaseVirtualTree*>(this);
    TCellParts parts;
    const bool main = Column == MainColumn();
    int32_t x = main ? ContentLeft(Node) : 0;
    if (main && ShowsCheckBox(Node)) {
        parts.CheckLeft = x;
        x += KCheckSlot;
    }
    // Takes the ghosted answers for the state image and the overlay, which are not used; only the
    // picture's own answer fades it.
    bool ghosted = false;
    if (main && StateImages && OnGetImageIndex) {
        OnGetImageIndex(self, Node, ikState, Column, ghosted, parts.StateIndex);
        if (parts.StateIndex >= 0) {
            parts.StateLeft = x;
            x += StateImages->GetWidth();
        }
    }
    if (Images && OnGetImageIndex) {
        // A selected node is asked for its selected picture first and falls back to the normal one
        // when the index stays negative.
        if (GetSelected(Node)) OnGetImageIndex(self, Node, ikSelected, Column, parts.Ghosted, parts.ImageIndex);
        if (parts.ImageIndex < 0) OnGetImageIndex(self, Node, ikNormal, Column, parts.Ghosted, parts.ImageIndex);
        if (parts.ImageIndex >= 0) {
            parts.ImageLeft = x;
            x += Images->GetWidth();
            OnGetImageIndex(self, Node, ikOverlay, Column, ghosted, parts.OverlayIndex);
        }
    }
    parts.TextLeft = x;
    return parts;
}

// With toShowRoot top-level nodes get a slot for lines and button too. For a margin of 4 and an
// indent of 18, a node of level 1 starts at 4 + 2 * 18 = 40, or at 22 without that option.
int32_t TBaseVirtualTree::ContentLeft(const TVirtualNode* Node) const {
    const int32_t level = static_cast<int32_t>(GetNodeLevel(Node)) + ((TreeOptions.PaintOptions & toShowRoot) ? 1 : 0);
    return Margin + level * Indent;
}

// Narrows down from row to column to part. A point in a row but right of the last column answers
// hiOnItem with no column, and columns other than the main one count wholly as label.
THitInfo TBaseVirtualTree::GetHitTestInfoAt(int32_t X, int32_t Y) const {
    THitInfo info;
    TVirtualNode* node = GetNodeAt(X, Y);
    if (!node) {
        info.HitPositions = hiNowhere | (Y >= 0 ? hiBelowItems : 0);
        return info;
    }
    info.HitNode = node;
    info.HitPositions = hiOnItem;
    TRect cell;
    if (!ColumnAt(X, info.HitColumn, cell)) return info;
    if (info.HitColumn != MainColumn()) {
        info.HitPositions |= hiOnItemLabel;
        return info;
    }
    const int32_t x = X - cell.Left;
    const int32_t content = ContentLeft(node);
    if (x < content) {
        info.HitPositions |= hiOnItemIndent;
        // The last slot before the content belongs to the button. All of it takes the click, over
        // the full height of the row, and not just the small box drawn in its middle.
        const int32_t slot = content - Indent;
        if ((TreeOptions.PaintOptions & toShowButtons) && GetHasChildren(node) && x >= slot) info.HitPositions |= hiOnItemButton;
        return info;
    }
    const TCellParts parts = CellParts(node, info.HitColumn);
    if (parts.CheckLeft >= 0 && x >= parts.CheckLeft && x < parts.CheckLeft + KCheckSlot)
        info.HitPositions |= hiOnItemCheckbox;
    else if (parts.StateLeft >= 0 && x >= parts.StateLeft && x < parts.StateLeft + StateImages->GetWidth())
        info.HitPositions |= hiOnStateIcon;
    else if (parts.ImageLeft >= 0 && x >= parts.ImageLeft && x < parts.TextLeft)
        info.HitPositions |= hiOnNormalIcon;
    else
        info.HitPositions |= hiOnItemLabel;
    return info;
}

// The order matters: the frame is computed first because the header's height changes the client
// area, then the automatic column is fitted to that client width, and the scroll bars follow from
// the final widths.
void TBaseVirtualTree::HeaderChanged() {
    if (FDestroying) return;
    TWindowFrames::RecalcFrame(this, true);
    if (Header.GetOptions() & hoAutoResize) {
        const TColumnIndex index = Header.AutoSizeIndex;
        if (index >= 0 && index < Header.Columns.GetCount()) {
            TVirtualTreeColumn* c = Header.Columns.GetItem(index);
            // The column gets what the others leave. With a client width of 300 and columns of 320
            // in total, a column of 100 becomes 300 - 220 = 80, within its own limits.
            c->SetWidth(GetClientWidth() - (Header.Columns.TotalWidth() - c->GetWidth()));
        }
    }
    UpdateScrollBars();
    Invalidate();
}

// Shares a change of the client width among the visible columns with coAutoSpring. SetWidth may
// hold a column at its limit, and that part of the change is then not passed on to the others.
void TBaseVirtualTree::SpringColumns(int32_t Delta) {
    std::vector<TVirtualTreeColumn*> springs;
    for (TColumnIndex i = 0; i < Header.Columns.GetCount(); ++i) {
        TVirtualTreeColumn* c = Header.Columns.GetItem(i);
        if (c->Visible() && (c->GetOptions() & coAutoSpring)) springs.push_back(c);
    }
    if (springs.empty() || Delta == 0) return;
    const int32_t n = static_cast<int32_t>(springs.size());
    for (int32_t i = 0; i < n; ++i) {
        // The last column takes the remainder. A change of 10 over three columns gives 3, 3 and 4,
        // and a change of -10 gives -3, -3 and -4.
        const int32_t share = Delta / n + (i == n - 1 ? Delta % n : 0);
        springs[i]->SetWidth(springs[i]->GetWidth() + share);
    }
}

void TBaseVirtualTree::Resize() {
    const int32_t width = GetClientWidth();
    // FLastClientWidth is negative until a first width is known, so the first call only records
    // it. Otherwise the whole width would be handed out as growth.
    if (FLastClientWidth >= 0 && (Header.GetOptions() & hoAutoSpring)) SpringColumns(width - FLastClientWidth);
    FLastClientWidth = width;
    HeaderChanged();
    TCustomControl::Resize();
}

void TBaseVirtualTree::CreateWnd() {
    TCustomControl::CreateWnd();
    // Columns and nodes added before the window existed could not set the scroll bars, since
    // UpdateScrollBars returns without a handle; it is made up for here.
    HeaderChanged();
}

void TBaseVirtualTree::UpdateScrollBars() {
    if (!HandleAllocated() || FDestroying) return;
    const HWND wnd = GetHandle();
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // The range includes its end, hence the -1: content 66 pixels high runs from 0 to 65, and a
    // page of 66 covers it all. Bar positions are the offsets with the sign turned.
    info.nMax = std::max(GetContentHeight() - 1, 0);
    info.nPage = static_cast<uint32_t>(std::max(GetClientHeight(), 0));
    info.nPos = -FOffsetY;
    SetScrollInfo(wnd, SB_VERT, info, true);
    info.nMax = std::max(Header.Columns.TotalWidth() - 1, 0);
    info.nPage = static_cast<uint32_t>(std::max(GetClientWidth(), 0));
    info.nPos = -FOffsetX;
    SetScrollInfo(wnd, SB_HORZ, info, true);
    // The bars may have changed the client size: keep the offsets inside.
    SetOffsetX(FOffsetX);
    SetOffsetY(FOffsetY);
}

void TBaseVirtualTree::SetOffsetX(int32_t Value) {
    const int32_t limit = std::max(Header.Columns.TotalWidth() - GetClientWidth(), 0);
    Value = std::clamp(Value, -limit, 0);
    if (Value == FOffsetX) return;
    FOffsetX = Value;
    if (HandleAllocated()) {
        SCROLLINFO info;
        info.fMask = SIF_POS;
        info.nPos = -FOffsetX;
        SetScrollInfo(GetHandle(), SB_HORZ, info, true);
    }
    // The header moves sideways with the columns but lies in the window's frame, so the frame is
    // gone through again. SetOffsetY has no such step, as the header stays put when rows scroll.
    TWindowFrames::RecalcFrame(this, false);
    Invalidate();
}

void TBaseVirtualTree::SetOffsetY(int32_t Value) {
    // Content of 500 pixels in a client area of 200 allows offsets from -300 to 0; content that
    // fits allows only 0.
    const int32_t limit = std::max(GetContentHeight() - GetClientHeight(), 0);
    Value = std::clamp(Value, -limit, 0);
    if (Value == FOffsetY) return;
    FOffsetY = Value;
    if (HandleAllocated()) {
        SCROLLINFO info;
        info.fMask = SIF_POS;
        info.nPos = -FOffsetY;
        SetScrollInfo(GetHandle(), SB_VERT, info, true);
    }
    Invalidate();
}

// Answers false, without scrolling, for a node that is no row. Without Center it scrolls as little
// as possible, and not at all when the row is in full view.
bool TBaseVirtualTree::ScrollIntoView(TVirtualNode* Node, bool Center) {
    const int32_t top = GetNodeTop(Node);
    if (top < 0) return false;
    const int32_t height = GetNodeHeight(Node), client = GetClientHeight();
    // A row at 500, 20 high, in a client area of 200 gives -(500 - 90) = -410 and so appears 90
    // pixels from the top, unless the limits in SetOffsetY hold it back.
    if (Center) SetOffsetY(-(top - (client - height) / 2));
    else if (top + FOffsetY < 0) SetOffsetY(-top);
    else if (top + height + FOffsetY > client) SetOffsetY(-(top + height - client));
    return true;
}

// Counts with the default height even if nodes have their own, and answers at least 1 so that page
// keys have something to work with.
int32_t TBaseVirtualTree::VisibleRowsInPage() const {
    return std::max(GetClientHeight() / std::max(DefaultNodeHeight, 1), 1);
}

// ---- focus and selection ----------------------------------------------------------------

void TBaseVirtualTree::SetSelected(TVirtualNode* Node, bool Value) {
    // Also the end for a node already in the wanted state, so OnChange reports real changes only.
    if (!Node || Node == FRoot.get() || GetSelected(Node) == Value) return;
    if (Value) {
        if (!(TreeOptions.SelectionOptions & toMultiSelect))
            for (TVirtualNode* n = GetFirstSelected(); n; n = GetNextSelected(n)) n->States &= ~vsSelected;
        Node->States |= vsSelected;
    } else {
        Node->States &= ~vsSelected;
    }
    Invalidate();
    if (OnChange) OnChange(this, Node);
}

// OnChange comes once for the whole set, with a null node, and not at all when nothing was
// selected.
void TBaseVirtualTree::ClearSelection() {
    bool any = false;
    for (TVirtualNode* n = GetFirstSelected(); n; n = GetNextSelected(n)) {
        n->States &= ~vsSelected;
        any = true;
    }
    if (!any) return;
    Invalidate();
    if (OnChange) OnChange(this, nullptr);
}

uint32_t TBaseVirtualTree::GetSelectedCount() const {
    uint32_t count = 0;
    for (TVirtualNode* n = GetFirstSelected(); n; n = GetNextSelected(n)) ++count;
    return count;
}

// VisibleOnly takes the shown rows; otherwise nodes in closed branches and invisible ones are
// selected too. It does nothing without toMultiSelect.
void TBaseVirtualTree::SelectAll(bool VisibleOnly) {
    if (!(TreeOptions.SelectionOptions & toMultiSelect)) return;
    bool any = false;
    for (TVirtualNode* n = VisibleOnly ? GetFirstVisible() : GetFirst(); n;
         n = VisibleOnly ? GetNextVisible(n) : GetNext(n))
        if (!(n->States & vsSelected)) {
            n->States |= vsSelected;
            any = true;
        }
    if (!any) return;
    Invalidate();
    if (OnChange) OnChange(this, nullptr);
}

// Needs a node, not null. However many others lose their selection there is a single OnChange, and
// none when Node was the only one selected already.
void TBaseVirtualTree::SelectOnly(TVirtualNode* Node) {
    bool others = false;
    for (TVirtualNode* n = GetFirstSelected(); n; n = GetNextSelected(n))
        if (n != Node) {
            n->States &= ~vsSelected;
            others = true;
        }
    if (GetSelected(Node)) {
        if (!others) return;
        Invalidate();
        if (OnChange) OnChange(this, Node);
        return;
    }
    Node->States |= vsSelected;
    Invalidate();
    if (OnChange) OnChange(this, Node);
}

// Selects the rows between the two ends, in either direction: from row 5 to row 2 gives rows 2 to
// 5. Keep leaves what is selected elsewhere. No handler runs before the loops are done, so the row
// numbers stay valid.
void TBaseVirtualTree::SelectRange(TVirtualNode* From, TVirtualNode* To, bool Keep) {
    Rows();
    const auto from = FRowCache->Place.find(From), to = FRowCache->Place.find(To);
    // An end inside a closed branch has no row number, for instance an anchor whose parent was
    // collapsed since. Then To alone is selected.
    if (from == FRowCache->Place.end() || to == FRowCache->Place.end()) return SelectOnly(To);
    const size_t first = std::min(from->second, to->second), last = std::max(from->second, to->second);
    bool changed = false;
    if (!Keep)
        for (TVirtualNode* n = GetFirstSelected(); n; n = GetNextSelected(n)) {
            const auto at = FRowCache->Place.find(n);
            // Selected nodes that are no rows now count as outside the range and lose their
            // selection as well.
            if (at == FRowCache->Place.end() || at->second < first || at->second > last) {
                n->States &= ~vsSelected;
                changed = true;
            }
        }
    for (size_t r = first; r <= last; ++r)
        if (!(FRowCache->Nodes[r]->States & vsSelected)) {
            FRowCache->Nodes[r]->States |= vsSelected;
            changed = true;
        }
    if (!changed) return;
    Invalidate();
    if (OnChange) OnChange(this, nullptr);
}

// Moves the focus only; selection and scrolling are MoveFocus's part. Null takes the focus away.
// The handler gets the same column twice because the column does not change here.
void TBaseVirtualTree::SetFocusedNode(TVirtualNode* Node) {
    if (Node == FFocusedNode) return;
    bool allowed = true;
    if (OnFocusChanging) OnFocusChanging(this, FFocusedNode, Node, FocusedColumn, FocusedColumn, allowed);
    if (!allowed) return;
    FFocusedNode = Node;
    Invalidate();
    if (OnFocusChanged) OnFocusChanged(this, Node, FocusedColumn);
}

// What keys, clicks and the search use: focus, then selection, then scrolling. A null node is
// ignored, so an arrow key at either end of the rows does nothing.
void TBaseVirtualTree::MoveFocus(TVirtualNode* Node, uint32_t Shift) {
    if (!Node) return;
    TVirtualNode* before = FFocusedNode;
    SetFocusedNode(Node);
    // A handler refused the move, or moved the focus elsewhere; the selection then stays as it is.
    if (FFocusedNode != Node) return;
    const bool multi = (TreeOptions.SelectionOptions & toMultiSelect) != 0;
    if (multi && (Shift & ssShift)) {
        // The anchor stays where it is while Shift is held, so repeated moves grow and shrink the
        // range from the same end. Any move without Shift sets it anew.
        if (!FAnchor) FAnchor = before ? before : Node;
        SelectRange(FAnchor, Node, (Shift & ssCtrl) != 0);
    } else if (multi && (Shift & ssCtrl)) {
        SetSelected(Node, !GetSelected(Node));
        FAnchor = Node;
    } else {
        SelectOnly(Node);
        FAnchor = Node;
    }
    ScrollIntoView(Node, false);
}

// ---- messages, mouse and keys ---------------------------------------------------------

void TBaseVirtualTree::WndProc(TMessage& Message) {
    if (Message.Msg == WM_NCCALCSIZE) {
        TCustomControl::WndProc(Message);
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(Message.LParam);
        // The base class takes off its frame first, then the header takes its height from the top
        // of what remains, at most all of it. This is what puts the header at negative Y in client
        // coordinates.
        if (params) params->rgrc[0].Top = std::min(params->rgrc[0].Top + Header.ShownHeight(), params->rgrc[0].Bottom);
        return;
    }
    if (Message.Msg == WM_NCPAINT) {
        TCustomControl::WndProc(Message);
        // In this layer WParam carries the canvas to draw the frame on, in window coordinates, and
        // may be null.
        if (Message.WParam && Header.ShownHeight() > 0) PaintHeader(*reinterpret_cast<TCanvas*>(Message.WParam));
        return;
    }
    TCustomControl::WndProc(Message);
}

void TBaseVirtualTree::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        // Asks for the arrow keys, which would otherwise move the focus between controls.
        case WM_GETDLGCODE: Message.Result = DLGC_WANTARROWS; return;
        case WM_VSCROLL:
        case WM_HSCROLL: {
            const bool vert = Message.Msg == WM_VSCROLL;
            // One line is a row of default height vertically and a fixed 16 pixels horizontally.
            const int32_t line = vert ? DefaultNodeHeight : 16;
            const int32_t page = vert ? GetClientHeight() : GetClientWidth();
            const int32_t pos = vert ? -FOffsetY : -FOffsetX;
            int32_t to = pos;
            SCROLLINFO info;
            info.fMask = SIF_TRACKPOS;
            switch (LOWORD(Message.WParam)) {
                case SB_LINEUP: to = pos - line; break;
                case SB_LINEDOWN: to = pos + line; break;
                case SB_PAGEUP: to = pos - page; break;
                case SB_PAGEDOWN: to = pos + page; break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // The message holds only 16 bits of the position, too few for content above
                    // 65535 pixels, so the full value is read from the bar and the message is the
                    // fallback.
                    to = GetScrollInfo(GetHandle(), vert ? SB_VERT : SB_HORZ, info) ? info.nTrackPos : HIWORD(Message.WParam);
                    break;
                case SB_TOP: to = 0; break;
                // Larger than any real position; SetOffsetX and SetOffsetY cut it down to the end
                // of the content.
                case SB_BOTTOM: to = INT32_MAX / 2; break;
                default: break;
            }
            if (vert) SetOffsetY(-to);
            else SetOffsetX(-to);
            return;
        }
        default: TCustomControl::Dispatch(Message);
    }
}

bool TBaseVirtualTree::DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) {
    if (TCustomControl::DoMouseWheel(Shift, WheelDelta, MousePos)) return true;
    // One notch is three rows, and turning up gives a positive number, which moves the offset
    // towards 0. A third of a notch still gives one row, less than that gives none.
    const int32_t rows = 3 * WheelDelta / WHEEL_DELTA;
    const int32_t before = FOffsetY;
    SetOffsetY(FOffsetY + rows * DefaultNodeHeight);
    // A turn worth a row or more counts as handled even when the rows are already at the end.
    return FOffsetY != before || rows != 0;
}

void TBaseVirtualTree::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    if (CanFocus()) SetFocus();
    if (Y < 0) {
        // The header: a column divider starts a resize, anything else a click or a drag.
        if (Button == mbLeft && (Header.GetOptions() & hoColumnResize)) {
            int32_t right = FOffsetX;
            for (TVirtualTreeColumn* c : Header.Columns.GetVisibleColumns()) {
                right += c->GetWidth();
                // The loop goes on after a match, so of several edges within reach the last in
                // display order wins. A column pulled almost shut can thus be pulled open again.
                if ((c->GetOptions() & coResizable) && std::abs(X - right) <= KDividerGrip) {
                    FResizing = c->GetIndex();
                    FResizeStartX = X;
                    FResizeStartWidth = c->GetWidth();
                }
            }
        }
        // A press that took a divider is not remembered as a header press, so its release neither
        // reports a click nor ends a drag.
        if (FResizing == NoColumn) {
            FHeaderDown = HeaderColumnAt(X);
            FHeaderButton = Button;
            FHeaderDownX = X;
            FHeaderDragging = false;
        }
        TCustomControl::MouseDown(Button, Shift, X, Y);
        return;
    }
    const THitInfo hit = GetHitTestInfoAt(X, Y);
    const uint32_t keys = Shift & (ssShift | ssCtrl);
    if (Button == mbLeft) {
        if (hit.HitPositions & hiOnItemCheckbox) {
            // The box shows pressed until the release says whether it was a click.
            FCheckNode = hit.HitNode;
            // Kept for MouseUp, which puts this state back before it decides whether the press was
            // a click.
            FCheckStateBefore = hit.HitNode->CheckState;
            SetCheckState(hit.HitNode, Pressed(hit.HitNode->CheckState));
        } else if (hit.HitPositions & hiOnItemButton) {
            SetExpanded(hit.HitNode, !GetExpanded(hit.HitNode));
        } else if (hit.HitNode) {
            MoveFocus(hit.HitNode, keys);
        } else {
            // A click on empty space takes the focus away but leaves the selection.
            SetFocusedNode(nullptr);
        }
    } else if (Button == mbRight && (TreeOptions.SelectionOptions & toRightClickSelect) && hit.HitNode) {
        // A right click in a multiple selection keeps it.
        if ((TreeOptions.SelectionOptions & toMultiSelect) && GetSelected(hit.HitNode)) SetFocusedNode(hit.HitNode);
        else MoveFocus(hit.HitNode);
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button == mbLeft && (TreeOptions.AutoOptions & toAutoExpand) &&
        !(hit.HitPositions & (hiOnItemCheckbox | hiOnItemButton))) {
        // Looked up again: the handlers may have changed the rows.
        TVirtualNode* node = GetNodeAt(X, Y);
        if (node && GetHasChildren(node) && !GetExpanded(node)) SetExpanded(node, true);
    }
}

void TBaseVirtualTree::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    if (FResizing != NoColumn && FResizing < Header.Columns.GetCount()) {
        TVirtualTreeColumn* c = Header.Columns.GetItem(FResizing);
        const int32_t before = c->GetWidth();
        // Computed from the width and place at the start of the press rather than step by step, so
        // a width held at its limit picks up the pointer again at the same spot.
        c->SetWidth(FResizeStartWidth + X - FResizeStartX);
        if (c->GetWidth() != before) {
            UpdateScrollBars();
            if (OnColumnResize) OnColumnResize(&Header, FResizing);
        }
    } else if (FHeaderDown != NoColumn && FHeaderButton == mbLeft && (Header.GetOptions() & hoDragMove) &&
               std::abs(X - FHeaderDownX) > KDragThreshold) {
        // Stays set until the release, even if the pointer comes back. Nothing moves during the
        // drag; EndHeaderDrag does it all at the drop.
        FHeaderDragging = true;
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TBaseVirtualTree::EndHeaderDrag(TColumnIndex Column, int32_t X) {
    TVirtualTreeColumn* dragged = Header.Columns.GetItem(Column);
    const int32_t old = dragged->GetPosition();
    // Dropped on a column's left half it goes before it, on the right half after it.
    std::vector<TVirtualTreeColumn*> others;
    for (TVirtualTreeColumn* c : Header.Columns.GetVisibleColumns())
        if (c != dragged) others.push_back(c);
    if (others.empty()) return;
    // Used when X lies beyond all columns: the dragged one then goes behind the last.
    TVirtualTreeColumn* target = others.back();
    bool after = true;
    int32_t left = FOffsetX;
    for (TVirtualTreeColumn* c : Header.Columns.GetVisibleColumns()) {
        if (c != dragged && X < left + c->GetWidth()) {
            target = c;
            after = X >= left + c->GetWidth() / 2;
            break;
        }
        left += c->GetWidth();
    }
    int32_t position = target->GetPosition();
    // In the order A, B, C, dropping A on the right half of B starts from B's position 1, falls to
    // 0 because A leaves first, and rises to 1: B, A, C. Dropping C on the left half of A gives 0.
    if (old < position) --position;  // the dragged column leaves its place first
    if (after) ++position;
    dragged->SetPosition(position);
    if (dragged->GetPosition() != old && OnColumnDragged) OnColumnDragged(&Header, dragged->GetIndex(), old);
}

void TBaseVirtualTree::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    FResizing = NoColumn;
    if (FCheckNode && Button == mbLeft) {
        TVirtualNode* node = FCheckNode;
        FCheckNode = nullptr;
        // Put back in any case, so a release elsewhere undoes the press without events. On the box
        // itself ClickCheck then counts from the true state.
        SetCheckState(node, FCheckStateBefore);
        const THitInfo hit = GetHitTestInfoAt(X, Y);
        if (hit.HitNode == node && (hit.HitPositions & hiOnItemCheckbox)) ClickCheck(node);
    }
    // Copied and cleared before the inherited call, as handlers run there and may start something
    // new. A release of another button leaves the header press standing.
    const TColumnIndex down = FHeaderDown;
    const bool dragged = FHeaderDragging;
    if (Button == FHeaderButton) {
        FHeaderDown = NoColumn;
        FHeaderDragging = false;
    }
    TCustomControl::MouseUp(Button, Shift, X, Y);
    // The number of columns is checked again because a handler may have removed some since the
    // press.
    if (down != NoColumn && Button == FHeaderButton && down < Header.Columns.GetCount()) {
        if (dragged) EndHeaderDrag(down, X);
        else if (Y < 0 && HeaderColumnAt(X) == down && OnHeaderClick) {
            TVTHeaderHitInfo info;
            info.X = X;
            info.Y = Y;
            info.Button = Button;
            info.Shift = Shift & (ssShift | ssCtrl | ssAlt);
            info.Column = down;
            OnHeaderClick(&Header, info);
        }
    }
    if (Button == mbRight) {
        TPopupMenu* menu = Y < 0 ? Header.PopupMenu : PopupMenu;
        if (menu) {
            const TPoint at = ClientToScreen({X, Y});
            menu->Popup(at.X, at.Y);
        }
    }
}

void TBaseVirtualTree::DblClick() { TCustomControl::DblClick(); }

void TBaseVirtualTree::KeyDown(uint16_t& Key, uint32_t Shift) {
    TCustomControl::KeyDown(Key, Shift);
    if (Key == 0) return;
    // Read after the inherited call, whose handlers may have moved the focus or deleted nodes.
    TVirtualNode* focused = FFocusedNode;
    const uint32_t keys = Shift & ssShift;  // Shift extends a multiple selection
    switch (Key) {
        case VK_UP: MoveFocus(focused ? GetPreviousVisible(focused) : GetFirstVisible(), keys); break;
        case VK_DOWN: MoveFocus(focused ? GetNextVisible(focused) : GetFirstVisible(), keys); break;
        case VK_HOME: MoveFocus(GetFirstVisible(), keys); break;
        case VK_END: MoveFocus(GetLastVisible(), keys); break;
        case VK_SPACE:
            // Space checks the focused node's box; otherwise it is typed.
            if (!ShowsCheckBox(focused)) return;
            ClickCheck(focused);
            Key = 0;
            break;
        case VK_PRIOR:
        case VK_NEXT: {
            if (!focused) {
                MoveFocus(GetFirstVisible(), keys);
                break;
            }
            TVirtualNode* n = focused;
            // One row less than a page, so one row of the old page stays in view: with 10 rows to
            // a page the focus moves by 9, or as far as there are rows.
            for (int32_t i = 0; i < VisibleRowsInPage() - 1; ++i) {
                TVirtualNode* step = Key == VK_NEXT ? GetNextVisible(n) : GetPreviousVisible(n);
                if (!step) break;
                n = step;
            }
            MoveFocus(n, keys);
            break;
        }
        // The first press closes an open node, the next goes to its parent; VK_RIGHT opens first
        // and then enters the first child.
        case VK_LEFT:
            if (!focused) break;
            if (GetExpanded(focused)) SetExpanded(focused, false);
            else if (focused->Parent != FRoot.get()) MoveFocus(focused->Parent);
            break;
        case VK_RIGHT:
            if (!focused) break;
            if (!GetExpanded(focused) && GetHasChildren(focused)) SetExpanded(focused, true);
            else if (GetExpanded(focused) && focused->FirstChild) MoveFocus(focused->FirstChild);
            break;
        case VK_ADD: SetExpanded(focused, true); break;
        case VK_SUBTRACT: SetExpanded(focused, false); break;
        // FullExpand takes null as the whole tree, so the focus must be checked here. SetExpanded
        // in the two cases above ignores null by itself.
        case VK_MULTIPLY: if (focused) FullExpand(focused); break;
        default: return;
    }
}

// ---- painting -----------------------------------------------------------------------------

namespace {

// The far end is left out. Dots are chosen by the sum of x and y, so lines drawn in separate cells
// and rows meet without a break in the pattern.
void DottedLine(TCanvas& Canvas, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, TColor Colour) {
    // Horizontal or vertical, every other pixel, on the even squares of the whole picture.
    if (Y0 == Y1) {
        for (int32_t x = std::min(X0, X1); x < std::max(X0, X1); ++x)
            if (((x + Y0) & 1) == 0) Canvas.SetPixel(x, Y0, Colour);
    } else {
        for (int32_t y = std::min(Y0, Y1); y < std::max(Y0, Y1); ++y)
            if (((X0 + y) & 1) == 0) Canvas.SetPixel(X0, y, Colour);
    }
}

}  // namespace

// Draws in window coordinates, in the strip right above the client area, and shifts the columns by
// FOffsetX so that they stand over their cells.
void TBaseVirtualTree::PaintHeader(TCanvas& Canvas) {
    const TRect client = GetClientInWindow();
    const int32_t height = Header.ShownHeight();
    const int32_t top = client.Top - height, bottom = client.Top;
    const qnui::TSavedDC saved(Canvas);
    Canvas.IntersectClipRect(client.Left, top, client.Right, bottom);
    Canvas.Font = Header.Font;
    const bool owner = (Header.GetOptions() & hoOwnerDraw) != 0;
    // Paints one header cell; a null column stands for the empty rest at the right. The bits a
    // handler sets in elements are the parts it draws itself in OnAdvancedHeaderDraw, and the
    // default drawing leaves those out.
    auto one = [&](TVirtualTreeColumn* Column, const TRect& R) {
        THeaderPaintInfo info;
        info.TargetCanvas = &Canvas;
        info.Column = Column;
        info.PaintRectangle = R;
        info.TextRectangle = {R.Left + 4, R.Top, R.Right - 4, R.Bottom};
        uint32_t elements = 0;
        Canvas.Brush.Style = bsSolid;
        if (owner && OnHeaderDrawQueryElements) OnHeaderDrawQueryElements(&Header, info, elements);
        if (!(elements & hpeBackground)) {
            TRect edge = R;
            Canvas.Brush.Color = clBtnFace;
            Canvas.Brush.Style = bsSolid;
            Canvas.FillRect(R);
            DrawEdge(&Canvas, edge, BDR_RAISEDINNER, BF_RECT);
        }
        Canvas.Brush.Style = bsSolid;
        if (owner && elements && OnAdvancedHeaderDraw) OnAdvancedHeaderDraw(&Header, info, elements);
        const bool sorted = Column && Column->GetIndex() == Header.GetSortColumn() &&
                            (Header.GetOptions() & hoShowSortGlyphs);
        TRect text = info.TextRectangle;
        // Room for the glyph is taken off first, so a long caption ends in an ellipsis before it
        // and not under it.
        if (sorted) text.Right = std::max(text.Left, text.Right - KSortGlyphWidth - KSortGlyphGap);
        int32_t textRight = text.Left;  // where the caption ends
        if (Column && !(elements & hpeText) && !Column->Text.empty()) {
            uint32_t flags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
            if (Column->Alignment == taCenter) flags |= DT_CENTER;
            else if (Column->Alignment == taRightJustify) flags |= DT_RIGHT;
            const int32_t width = std::min(Canvas.TextWidth(Column->Text), text.Width());
            // The glyph follows the end of the caption, so that end is worked out for each
            // alignment. A centred caption 40 wide in a space from 4 to 104 ends at 4 + (100 + 40)
            // / 2 = 74.
            textRight = Column->Alignment == taRightJustify ? text.Right
                        : Column->Alignment == taCenter     ? text.Left + (text.Width() + width) / 2
                                                            : text.Left + width;
            Canvas.Brush.Style = bsClear;
            TRect r = text;
            Canvas.DrawText(Column->Text, r, flags);
        }
        if (sorted && !(elements & hpeSortGlyph)) {
            // Point up when ascending, down when descending.
            const int32_t gx = std::min(textRight + KSortGlyphGap, R.Right - 4 - KSortGlyphWidth);
            const int32_t gy = R.Top + (R.Height() - KSortGlyphHeight) / 2;
            const bool up = Header.GetSortDirection() == sdAscending;
            Canvas.Brush.Style = bsSolid;
            Canvas.Brush.Color = clBtnShadow;
            for (int32_t row = 0; row < KSortGlyphHeight; ++row) {
                // The four lines are 1, 3, 5 and 7 pixels wide from the top when ascending, and
                // the reverse when descending.
                const int32_t half = up ? row : KSortGlyphHeight - 1 - row;
                const int32_t mid = gx + KSortGlyphWidth / 2;
                Canvas.FillRect({mid - half, gy + row, mid + half + 1, gy + row + 1});
            }
        }
    };
    int32_t x = client.Left + FOffsetX;
    for (TVirtualTreeColumn* c : Header.Columns.GetVisibleColumns()) {
        one(c, {x, top, x + c->GetWidth(), bottom});
        x += c->GetWidth();
    }
    if (x < client.Right) one(nullptr, {x, top, client.Right, bottom});
}

// Draws from back to front: selection, tree lines and button, check box, images, text and focus
// frame. OnBeforeCellPaint comes ahead of all this and OnAfterCellPaint on top of it, both clipped
// to the cell.
void TBaseVirtualTree::PaintCell(TCanvas& Canvas, TVirtualNode* Node, TColumnIndex Column, const TRect& Cell,
                                 int32_t Level) {
    const qnui::TSavedDC saved(Canvas);
    Canvas.IntersectClipRect(Cell.Left, Cell.Top, Cell.Right, Cell.Bottom);
    Canvas.Brush.Style = bsSolid;
    if (OnBeforeCellPaint) OnBeforeCellPaint(this, &Canvas, Node, Column, Cell);
    const bool main = Column == MainColumn();
    const bool selected = GetSelected(Node) && (Focused() || !(TreeOptions.PaintOptions & toHideSelection));
    const int32_t height = Cell.Height();
    // The parts' places first: the selection lies under the text.
    const TCellParts parts = CellParts(Node, Column);
    const int32_t textLeft = Cell.Left + parts.TextLeft;
    const std::string text = CellText(Node, Column);
    Canvas.Font = GetFont();
    // Set before PrepareCellFont, so a handler's own font colour wins over the highlight colour.
    if (selected && Focused()) Canvas.Font.Color = clHighlightText;
    PrepareCellFont(&Canvas, Node, Column);
    TRect textRect{textLeft + TextMargin, Cell.Top, Cell.Right - TextMargin, Cell.Bottom};
    const bool full = (TreeOptions.SelectionOptions & toFullRowSelect) != 0;
    if (selected) {
        // Without full row selection only the main column is marked.
        if (full || main) {
            Canvas.Brush.Style = bsSolid;
            Canvas.Brush.Color = Focused() ? Colors.FocusedSelectionColor : Colors.UnfocusedSelectionColor;
            // Measured after PrepareCellFont, so a bold text gets a wider mark. The mark stops at
            // the cell's right edge.
            const int32_t w = std::min(Canvas.TextWidth(text) + 2 * TextMargin, Cell.Right - textLeft);
            Canvas.FillRect(full ? Cell : TRect{textLeft, Cell.Top, textLeft + w, Cell.Bottom});
        }
    }
    if (main) {
        const int32_t showRoot = (TreeOptions.PaintOptions & toShowRoot) ? 1 : 0;
        const int32_t cy = Cell.Top + height / 2;
        auto slotLeft = [&](int32_t SlotLevel) { return Cell.Left + Margin + SlotLevel * Indent; };
        if (TreeOptions.PaintOptions & toShowTreeLines) {
            const TColor line = Colors.TreeLineColor;
            // The slot just left of the node's content. A top-level node without toShowRoot gets
            // -1, which means no lines and no button of its own.
            const int32_t own = Level + showRoot - 1;
            if (own >= 0) {
                const int32_t cx = slotLeft(own) + Indent / 2;
                const bool first = !Node->PrevSibling && Node->Parent == FRoot.get();
                // The first top-level node has nothing above it, so its line begins in the middle
                // of the row; a last sibling's line ends there, which forms the corner.
                DottedLine(Canvas, cx, first ? cy : Cell.Top, cx, Node->NextSibling ? Cell.Bottom : cy + 1, line);
                DottedLine(Canvas, cx, cy, slotLeft(own) + Indent, cy, line);
            }
            int32_t slot = own - 1;
            // Goes up the parents, one slot to the left each time. A parent with a later sibling
            // needs its line carried on through this row; under a last sibling the slot stays
            // empty.
            for (TVirtualNode* p = Node->Parent; p && p != FRoot.get() && slot >= 0; p = p->Parent, --slot)
                if (p->NextSibling) DottedLine(Canvas, slotLeft(slot) + Indent / 2, Cell.Top, slotLeft(slot) + Indent / 2, Cell.Bottom, line);
        }
        const int32_t own = Level + showRoot - 1;
        if ((TreeOptions.PaintOptions & toShowButtons) && GetHasChildren(Node) && own >= 0) {
            const int32_t bx = slotLeft(own) + (Indent - KButtonSize) / 2, by = cy - KButtonSize / 2;
            Canvas.Brush.Style = bsSolid;
            Canvas.Brush.Color = clWindow;
            Canvas.FillRect({bx, by, bx + KButtonSize, by + KButtonSize});
            Canvas.Brush.Color = clBtnShadow;
            Canvas.FrameRect({bx, by, bx + KButtonSize, by + KButtonSize});
            Canvas.Brush.Color = clWindowText;
            Canvas.FillRect({bx + 2, cy, bx + KButtonSize - 2, cy + 1});
            // The horizontal stroke alone is the minus of an open node; the vertical one makes it
            // a plus.
            if (!GetExpanded(Node)) Canvas.FillRect({bx + KButtonSize / 2, by + 2, bx + KButtonSize / 2 + 1, by + KButtonSize - 2});
        }
    }
    if (parts.CheckLeft >= 0) {
        const TCheckState state = Node->CheckState;
        const TCheckBoxMark mark = Normal(state) == csCheckedNormal ? cbmChecked
                                   : Normal(state) == csMixedNormal ? cbmMixed
                                                                    : cbmUnchecked;
        DrawCheckBox(&Canvas, Cell.Left + parts.CheckLeft + (KCheckSlot - KCheckBoxSize) / 2,
                     Cell.Top + (height - KCheckBoxSize) / 2, CheckImageKind == ckXP ? cblXP : cblFlat, mark,
                     state != Normal(state));
    }
    if (parts.StateLeft >= 0)
        StateImages->Draw(&Canvas, Cell.Left + parts.StateLeft, Cell.Top + (height - StateImages->GetHeight()) / 2,
                          parts.StateIndex);
    if (parts.ImageLeft >= 0) {
        // A ghosted picture is half the background under it.
        uint32_t style = ILD_TRANSPARENT;
        // OnGetImageIndex counts overlays from 0, the image list's mask from 1; an index outside 0
        // to 3 draws none.
        if (parts.OverlayIndex >= 0 && parts.OverlayIndex <= 3)
            style |= INDEXTOOVERLAYMASK(static_cast<uint32_t>(parts.OverlayIndex) + 1);
        TColor background = clNone;
        if (parts.Ghosted) {
            style |= ILD_BLEND50;
            // The blend needs the colour that really lies under the picture, which is the
            // selection's only when the whole row is marked.
            background = !(selected && full) ? GetColor()
                         : Focused()         ? Colors.FocusedSelectionColor
                                             : Colors.UnfocusedSelectionColor;
        }
        Images->DrawEx(&Canvas, Cell.Left + parts.ImageLeft, Cell.Top + (height - Images->GetHeight()) / 2,
                       parts.ImageIndex, style, background);
    }
    if (!text.empty() && textRect.Width() > 0) {
        uint32_t flags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
        if (Column >= 0 && Column < Header.Columns.GetCount()) {
            const TAlignment a = Header.Columns.GetItem(Column)->Alignment;
            if (a == taCenter) flags |= DT_CENTER;
            else if (a == taRightJustify) flags |= DT_RIGHT;
        }
        Canvas.Brush.Style = bsClear;
        Canvas.DrawText(text, textRect, flags);
    }
    // With columns only the focused column's cell gets the frame; without columns the single cell
    // has NoColumn and always qualifies.
    if (Node == FFocusedNode && Focused() && !(TreeOptions.PaintOptions & toHideFocusRect) &&
        (Column == FocusedColumn || Column == NoColumn)) {
        const bool full = (TreeOptions.SelectionOptions & toFullRowSelect) != 0;
        Canvas.DrawFocusRect(full ? Cell : TRect{textLeft, Cell.Top, Cell.Right, Cell.Bottom});
    }
    if (OnAfterCellPaint) OnAfterCellPaint(this, &Canvas, Node, Column, Cell);
}

void TBaseVirtualTree::Paint() {
    TCanvas& canvas = *GetCanvas();
    const int32_t width = GetClientWidth(), height = GetClientHeight();
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = GetColor();
    canvas.FillRect({0, 0, width, height});
    Rows();
    const TRowCache& rows = *FRowCache;
    std::vector<std::pair<TColumnIndex, TRect>> columns;
    if (Header.Columns.GetCount() == 0) {
        columns.push_back({NoColumn, {FOffsetX, 0, std::max(width, 0) + FOffsetX, 0}});
    } else {
        int32_t left = FOffsetX;
        for (const TVirtualTreeColumn* c : Header.Columns.GetVisibleColumns()) {
            columns.push_back({c->GetIndex(), {left, 0, left + c->GetWidth(), 0}});
            left += c->GetWidth();
        }
    }
    // Where the horizontal grid lines end: at the last column's right edge, not at that of the
    // window.
    const int32_t right = columns.empty() ? width : std::max(columns.back().second.Right, 0);
    // Finds the topmost row in view as GetNodeAt does. With tops 0, 18 and 36 and an offset of -20
    // it starts at the second row, which is partly scrolled out. Rows above are never drawn.
    auto first = std::upper_bound(rows.Tops.begin(), rows.Tops.end(), -FOffsetY);
    size_t start = first == rows.Tops.begin() ? 0 : static_cast<size_t>(first - rows.Tops.begin()) - 1;
    int32_t lastBottom = 0;
    for (size_t r = start; r < rows.Nodes.size(); ++r) {
        TVirtualNode* node = rows.Nodes[r];
        const int32_t top = rows.Tops[r] + FOffsetY;
        // Rows follow each other downwards, so the first one below the client area ends the
        // painting.
        if (top >= height) break;
        const int32_t bottom = top + GetNodeHeight(node);
        const int32_t level = static_cast<int32_t>(GetNodeLevel(node));
        for (const auto& [column, cell] : columns) PaintCell(canvas, node, column, {cell.Left, top, cell.Right, bottom}, level);
        if (TreeOptions.PaintOptions & toShowHorzGridLines) {
            canvas.Brush.Style = bsSolid;
            canvas.Brush.Color = Colors.GridLineColor;
            canvas.FillRect({FOffsetX, bottom - 1, right, bottom});
        }
        lastBottom = bottom;
    }
    if (TreeOptions.PaintOptions & toShowVertGridLines) {
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = Colors.GridLineColor;
        // Drawn after the rows and only down to the last one, so they lie over the cells and leave
        // the empty space below alone.
        for (const auto& [column, cell] : columns) canvas.FillRect({cell.Right - 1, 0, cell.Right, lastBottom});
    }
}

// Writes the shown rows as text, two spaces per level. A selected, focused and closed node of
// level 1 with a ticked box reads "  [+] [x] Name | Size * @".
std::string TBaseVirtualTree::DumpRows() {
    Rows();
    std::string out;
    if (Header.GetSortColumn() != NoColumn)
        out += "sort: column " + std::to_string(Header.GetSortColumn()) +
               (Header.GetSortDirection() == sdAscending ? " ascending\n" : " descending\n");
    const std::vector<TVirtualTreeColumn*> columns = Header.Columns.GetVisibleColumns();
    // Runs over a copy of the list, since CellText calls a handler that may cause the row cache to
    // be rebuilt.
    for (TVirtualNode* node : std::vector<TVirtualNode*>(FRowCache->Nodes)) {
        out += std::string(2 * GetNodeLevel(node), ' ');
        out += GetHasChildren(node) ? (GetExpanded(node) ? "[-]" : "[+]") : "   ";
        out += ' ';
        if (ShowsCheckBox(node)) {
            const TCheckState state = Normal(node->CheckState);
            out += state == csCheckedNormal ? "[x] " : state == csMixedNormal ? "[~] " : "[ ] ";
        }
        if (Header.Columns.GetCount() == 0) {
            out += CellText(node, NoColumn);
        } else {
            bool firstColumn = true;
            for (const TVirtualTreeColumn* c : columns) {
                if (!firstColumn) out += " | ";
                firstColumn = false;
                out += CellText(node, c->GetIndex());
            }
        }
        if (GetSelected(node)) out += " *";
        if (node == FFocusedNode) out += " @";
        out += '\n';
    }
    return out;
}

// ---- the string tree ----------------------------------------------------------------------

TVirtualStringTree::TVirtualStringTree(TComponent* AOwner) : TBaseVirtualTree(AOwner) {}

// Without a handler every cell is empty.
std::string TVirtualStringTree::CellText(TVirtualNode* Node, TColumnIndex Column) {
    std::string text;
    if (OnGetText) OnGetText(this, Node, Column, ttNormal, text);
    return text;
}

// PaintCell calls this after it has set the font and the highlight colour and before it measures
// the text, so changes made here count for both.
void TVirtualStringTree::PrepareCellFont(TCanvas* Canvas, TVirtualNode* Node, TColumnIndex Column) {
    if (OnPaintText) OnPaintText(this, Canvas, Node, Column, ttNormal);
}
