// The virtual string tree: nodes that hold typed data and are asked for
// their texts and images when painted, a header of columns (sorted,
// dragged, hidden), check boxes, focus and single or multiple selection,
// keys and incremental search, lazy children and scrolling. It paints
// itself through the layer's canvas; the header sits in the window's frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/Exceptions.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"
#include "ui/StdCtrls.h"  // TAlignment

class TCustomImageList;
class TPopupMenu;
class TBaseVirtualTree;
class TVirtualStringTree;

QN_DECLARE_EXCEPTION(EVirtualTreeError, Exception);

using TColumnIndex = int32_t;
constexpr TColumnIndex NoColumn = -1;

enum TVirtualNodeState : uint32_t {
    vsInitialized = 0x01,
    vsHasChildren = 0x02,
    vsExpanded = 0x04,
    vsVisible = 0x08,
    vsSelected = 0x10,
};

// Data a node holds, of the tree's node data type.
struct TNodeDataHolder {
    virtual ~TNodeDataHolder() = default;
    virtual std::type_index Type() const = 0;
    virtual void* Get() = 0;
};

// A node's check box: none, a two-state box or a box that can also show
// mixed (set by code only; a click never makes it).
enum TCheckType { ctNone, ctTriStateCheckBox, ctCheckBox };
// The ...Pressed forms hold while the mouse is down on the box.
enum TCheckState {
    csUncheckedNormal,
    csUncheckedPressed,
    csCheckedNormal,
    csCheckedPressed,
    csMixedNormal,
    csMixedPressed,
};
// ckSystem draws the classic (flat) boxes; ckCustom takes a holder's own
// image list (a tree draws it as ckFlat).
enum TCheckImageKind { ckFlat, ckXP, ckSystem, ckCustom };

struct TVirtualNode {
    TVirtualNode* Parent = nullptr;
    TVirtualNode* FirstChild = nullptr;
    TVirtualNode* LastChild = nullptr;
    TVirtualNode* NextSibling = nullptr;
    TVirtualNode* PrevSibling = nullptr;
    uint32_t Index = 0;
    uint32_t ChildCount = 0;
    int32_t NodeHeight = 0;
    uint32_t States = vsVisible;
    TCheckType CheckType = ctNone;
    TCheckState CheckState = csUncheckedNormal;
    std::unique_ptr<TNodeDataHolder> Data;
};

// ---- columns and header ---------------------------------------------------------

enum TVTColumnOption : uint32_t { coVisible = 0x01, coResizable = 0x02, coAutoSpring = 0x04 };
enum TVTHeaderOption : uint32_t {
    hoVisible = 0x01,
    hoColumnResize = 0x02,
    hoAutoResize = 0x04,
    hoAutoSpring = 0x08,
    hoOwnerDraw = 0x10,
    hoDragMove = 0x20,        // a header dragged sideways moves its column
    hoShowSortGlyphs = 0x40,  // a triangle right of the sort column's caption
};
enum TSortDirection { sdAscending, sdDescending };
enum THeaderPaintElement : uint32_t {
    hpeBackground = 0x01,
    hpeDropMark = 0x02,
    hpeHeaderGlyph = 0x04,
    hpeSortGlyph = 0x08,
    hpeText = 0x10,
};

class TVTHeader;

// A column keeps its Index (what OnGetText and the other events are told)
// wherever it is shown; Position is its place from the left, among all
// columns, hidden ones included.
class TVirtualTreeColumn {
public:
    explicit TVirtualTreeColumn(TVTHeader* Owner, TColumnIndex AIndex) : FOwner(Owner), FIndex(AIndex) {}
    TColumnIndex GetIndex() const { return FIndex; }
    int32_t GetPosition() const;
    // Moves the column to the place; the others keep their order.
    void SetPosition(int32_t Value);
    std::string Text;
    TAlignment Alignment = taLeftJustify;
    uint32_t GetOptions() const { return FOptions; }
    // The tree lays out again: a column without coVisible takes no width.
    void SetOptions(uint32_t Value);
    int32_t MinWidth = 10;
    int32_t MaxWidth = 10000;
    int32_t GetWidth() const { return FWidth; }
    // Kept within MinWidth and MaxWidth; the tree lays out again.
    void SetWidth(int32_t Value);
    bool Visible() const { return (FOptions & coVisible) != 0; }

private:
    TVTHeader* FOwner;
    TColumnIndex FIndex;
    uint32_t FOptions = coVisible | coResizable;
    int32_t FWidth = 50;
};

class TVirtualTreeColumns {
public:
    explicit TVirtualTreeColumns(TVTHeader* Owner) : FOwner(Owner) {}
    TVirtualTreeColumn* Add();
    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
    TVirtualTreeColumn* GetItem(TColumnIndex Index) const { return FItems.at(Index).get(); }
    void Clear();
    // The index of the column at a position; NoColumn out of range.
    TColumnIndex ColumnFromPosition(int32_t Position) const;
    // The visible columns from left to right.
    std::vector<TVirtualTreeColumn*> GetVisibleColumns() const;
    // Left edge of a column at no scrolling, and the sum of the visible widths.
    int32_t ColumnLeft(TColumnIndex Index) const;
    int32_t TotalWidth() const;

private:
    friend class TVirtualTreeColumn;
    TVTHeader* FOwner;
    std::vector<std::unique_ptr<TVirtualTreeColumn>> FItems;
    std::vector<TColumnIndex> FOrder;  // column indexes by position
};

struct THeaderPaintInfo {
    TCanvas* TargetCanvas = nullptr;
    TVirtualTreeColumn* Column = nullptr;  // null: the space right of the last column
    TRect PaintRectangle;
    TRect TextRectangle;
    bool ShowRightBorder = true;
    bool IsHoverIndex = false;
    bool IsDownIndex = false;
};

// Where a header click landed, with the button and the keys (ssShift,
// ssCtrl, ssAlt) held; X and Y are client coordinates (Y negative).
struct TVTHeaderHitInfo {
    int32_t X = 0;
    int32_t Y = 0;
    TMouseButton Button = mbLeft;
    uint32_t Shift = 0;
    TColumnIndex Column = NoColumn;
};

class TVTHeader {
public:
    explicit TVTHeader(TBaseVirtualTree* Owner) : FOwner(Owner) {}
    TVirtualTreeColumns Columns{this};
    int32_t GetHeight() const { return FHeight; }
    void SetHeight(int32_t Value);
    uint32_t GetOptions() const { return FOptions; }
    void SetOptions(uint32_t Value);
    TColumnIndex AutoSizeIndex = NoColumn;
    TFont Font;
    TBaseVirtualTree* Tree() const { return FOwner; }
    // The header's height when it shows, else 0.
    int32_t ShownHeight() const { return (FOptions & hoVisible) ? FHeight : 0; }
    // Only shown and told: the tree sorts when asked (SortTree).
    TColumnIndex GetSortColumn() const { return FSortColumn; }
    void SetSortColumn(TColumnIndex Value);
    TSortDirection GetSortDirection() const { return FSortDirection; }
    void SetSortDirection(TSortDirection Value);
    // Opens on a right click in the header.
    TPopupMenu* PopupMenu = nullptr;

private:
    TBaseVirtualTree* FOwner;
    int32_t FHeight = 17;
    uint32_t FOptions = hoColumnResize;
    TColumnIndex FSortColumn = NoColumn;
    TSortDirection FSortDirection = sdAscending;
};

// ---- options and colours ----------------------------------------------------------

enum TVTPaintOption : uint32_t {
    toShowTreeLines = 0x01,
    toShowButtons = 0x02,
    toShowRoot = 0x04,
    toShowHorzGridLines = 0x08,
    toShowVertGridLines = 0x10,
    toHideSelection = 0x20,
    toHideFocusRect = 0x40,
};
// There is no rubber band here: toDisableRubberBand is always in force.
enum TVTSelectionOption : uint32_t {
    toFullRowSelect = 0x01,
    toRightClickSelect = 0x02,
    toMultiSelect = 0x04,
    toDisableRubberBand = 0x08,
};
// Check boxes do not follow each other: a parent's box changes only when
// code sets it.
enum TVTMiscOption : uint32_t { toReportMode = 0x01, toCheckSupport = 0x02 };
// toAutoExpand: a node clicked with the left button (not on its button or
// box) expands, checked after the control's OnMouseDown has run.
enum TVTAutoOption : uint32_t { toAutoExpand = 0x01 };

struct TVirtualTreeOptions {
    uint32_t PaintOptions = toShowTreeLines | toShowButtons | toShowRoot;
    uint32_t SelectionOptions = toDisableRubberBand;
    uint32_t MiscOptions = 0;
    uint32_t AutoOptions = 0;
};

struct TVTColors {
    TColor FocusedSelectionColor = clHighlight;
    TColor UnfocusedSelectionColor = clBtnFace;
    TColor FocusedSelectionBorderColor = clHighlight;
    TColor UnfocusedSelectionBorderColor = clBtnFace;
    TColor GridLineColor = clBtnFace;
    TColor TreeLineColor = clBtnShadow;
};

enum TVTImageKind { ikNormal, ikSelected, ikState, ikOverlay };
enum TVSTTextType { ttNormal, ttStatic };
// Typed text looks for a row: none, among the rows shown, or among all
// nodes (a match's parents are then expanded).
enum TVTIncrementalSearch { isNone, isAll, isVisibleOnly };
// The search starts at the focused node (the first node without one).
enum TVTSearchStart { ssFocusedNode };

enum THitPosition : uint32_t {
    hiNowhere = 0x01,
    hiOnItem = 0x02,
    hiOnItemButton = 0x04,
    hiOnNormalIcon = 0x08,
    hiOnItemLabel = 0x10,
    hiOnItemIndent = 0x20,
    hiBelowItems = 0x40,
    hiOnItemCheckbox = 0x80,
    hiOnStateIcon = 0x100,
};

struct THitInfo {
    TVirtualNode* HitNode = nullptr;
    TColumnIndex HitColumn = NoColumn;
    uint32_t HitPositions = hiNowhere;
};

// ---- the tree ---------------------------------------------------------------------

class TBaseVirtualTree : public TCustomControl {
public:
    explicit TBaseVirtualTree(TComponent* AOwner);
    ~TBaseVirtualTree() override;

    TVTHeader Header{this};
    TVirtualTreeOptions TreeOptions;
    TVTColors Colors;
    TCustomImageList* Images = nullptr;
    // Asked for with ikState: drawn in the main column between the check
    // box and the image.
    TCustomImageList* StateImages = nullptr;

    // Nodes. The root is hidden; a null Parent means it.
    TVirtualNode* GetRootNode() const { return FRoot.get(); }
    TVirtualNode* AddChild(TVirtualNode* Parent);
    // A new node before (amInsertBefore) or after Node, as its sibling.
    enum TVTNodeAttachMode { amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
    TVirtualNode* InsertNode(TVirtualNode* Node, TVTNodeAttachMode Mode);
    void DeleteNode(TVirtualNode* Node);
    void DeleteChildren(TVirtualNode* Node);
    void Clear();
    // Counted: the layout and the repaint wait until the count drops to 0.
    void BeginUpdate();
    void EndUpdate();
    uint32_t GetRootNodeCount() const { return FRoot->ChildCount; }
    void SetRootNodeCount(uint32_t Value);
    TVirtualNode* GetFirst() const { return FRoot->FirstChild; }
    // Depth first, whatever is expanded.
    TVirtualNode* GetNext(TVirtualNode* Node) const;
    TVirtualNode* GetPrevious(TVirtualNode* Node) const;
    TVirtualNode* GetNextSibling(TVirtualNode* Node) const { return Node ? Node->NextSibling : nullptr; }
    TVirtualNode* GetFirstChild(TVirtualNode* Node) const { return (Node ? Node : FRoot.get())->FirstChild; }
    // The rows shown: visible nodes whose parents are all expanded.
    TVirtualNode* GetFirstVisible() const;
    TVirtualNode* GetNextVisible(TVirtualNode* Node) const;
    TVirtualNode* GetPreviousVisible(TVirtualNode* Node) const;
    TVirtualNode* GetLastVisible() const;
    // 0 for a top-level node.
    uint32_t GetNodeLevel(const TVirtualNode* Node) const;
    TVirtualNode* GetFirstSelected() const;
    TVirtualNode* GetNextSelected(TVirtualNode* Node) const;
    bool GetIsVisible(const TVirtualNode* Node) const { return Node && (Node->States & vsVisible); }
    void SetIsVisible(TVirtualNode* Node, bool Value);
    bool GetExpanded(const TVirtualNode* Node) const { return Node && (Node->States & vsExpanded); }
    // Expanding asks OnExpanding and, the first time, OnInitChildren.
    void SetExpanded(TVirtualNode* Node, bool Value);
    void FullExpand(TVirtualNode* Node = nullptr);
    bool GetHasChildren(const TVirtualNode* Node) const;
    void SetHasChildren(TVirtualNode* Node, bool Value);
    int32_t GetNodeHeight(const TVirtualNode* Node) const;
    void SetNodeHeight(TVirtualNode* Node, int32_t Value);
    int32_t DefaultNodeHeight = 18;

    // Typed node data: every new node holds a default-constructed T, freed
    // after OnFreeNode. GetNodeData of another type throws EVirtualTreeError.
    int32_t NodeDataSize = 0;
    template <class T>
    void SetNodeDataType() {
        struct THolder : TNodeDataHolder {
            T Value{};
            std::type_index Type() const override { return typeid(T); }
            void* Get() override { return &Value; }
        };
        FMakeData = [] { return std::unique_ptr<TNodeDataHolder>(new THolder()); };
        NodeDataSize = static_cast<int32_t>(sizeof(T));
    }
    template <class T>
    T* GetNodeData(TVirtualNode* Node) const {
        if (!Node || !Node->Data) throw EVirtualTreeError("The node holds no data");
        if (Node->Data->Type() != std::type_index(typeid(T))) throw EVirtualTreeError("The node holds data of another type");
        return static_cast<T*>(Node->Data->Get());
    }

    // Focus and selection: one selected node, or any number with
    // toMultiSelect, where selecting a node keeps the others.
    TVirtualNode* GetFocusedNode() const { return FFocusedNode; }
    void SetFocusedNode(TVirtualNode* Node);
    TColumnIndex FocusedColumn = 0;
    bool GetSelected(const TVirtualNode* Node) const { return Node && (Node->States & vsSelected); }
    void SetSelected(TVirtualNode* Node, bool Value);
    void ClearSelection();
    uint32_t GetSelectedCount() const;
    // Every node, or with VisibleOnly the rows shown; one node without toMultiSelect.
    void SelectAll(bool VisibleOnly);

    // Check boxes (shown with toCheckSupport). Setting a state in code
    // tells no event; a click or Space asks OnChecking, then OnChecked.
    TCheckType GetCheckType(const TVirtualNode* Node) const { return Node ? Node->CheckType : ctNone; }
    void SetCheckType(TVirtualNode* Node, TCheckType Value);
    TCheckState GetCheckState(const TVirtualNode* Node) const { return Node ? Node->CheckState : csUncheckedNormal; }
    void SetCheckState(TVirtualNode* Node, TCheckState Value);
    TCheckImageKind CheckImageKind = ckFlat;

    // Sorting by OnCompareNodes, stable: nodes that compare equal keep their
    // order. Sort orders Node's children (the top level for null); SortTree
    // every sibling list of the tree, each on its own.
    void Sort(TVirtualNode* Node, TColumnIndex Column, TSortDirection Direction);
    void SortTree(TColumnIndex Column, TSortDirection Direction);

    // Incremental search: characters typed within the time-out (on the
    // layer's clock) make one search text; OnIncrementalSearch answers 0 for
    // a node that matches it. Without the handler nothing matches.
    TVTIncrementalSearch IncrementalSearch = isNone;
    TVTSearchStart IncrementalSearchStart = ssFocusedNode;
    uint32_t IncrementalSearchTimeout = 1000;
    std::string GetSearchText() const { return FSearchText; }

    // Geometry (client coordinates).
    int32_t GetOffsetX() const { return FOffsetX; }
    int32_t GetOffsetY() const { return FOffsetY; }
    // Scroll positions: 0 or negative, as far as the content reaches.
    void SetOffsetX(int32_t Value);
    void SetOffsetY(int32_t Value);
    // Top of a visible row with no scrolling; -1 when it is not shown.
    int32_t GetNodeTop(const TVirtualNode* Node) const;
    TVirtualNode* GetNodeAt(int32_t X, int32_t Y) const;
    THitInfo GetHitTestInfoAt(int32_t X, int32_t Y) const;
    // The node's row in client coordinates (the whole width).
    TRect GetDisplayRect(const TVirtualNode* Node) const;
    int32_t GetContentHeight() const;
    // Scrolls so that the row shows (in the middle with Center).
    bool ScrollIntoView(TVirtualNode* Node, bool Center);
    int32_t Indent = 18;
    int32_t Margin = 4;
    int32_t TextMargin = 4;

    // A first line "sort: column N ascending" (or descending) when a sort
    // column is set, then one line a visible row: two blanks a level, "[+]",
    // "[-]" or three blanks, one blank, with check support "[x]", "[ ]" or
    // "[~]" and a blank for a node with a check box, the cell texts of the
    // visible columns from left to right joined by " | ", " *" when
    // selected, " @" when focused.
    std::string DumpRows();

    // Events.
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node)> OnFreeNode;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node, uint32_t& ChildCount)> OnInitChildren;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node, bool& Allowed)> OnExpanding;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node, bool& Allowed)> OnCollapsing;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node)> OnExpanded;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node)> OnCollapsed;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* OldNode, TVirtualNode* NewNode, TColumnIndex OldColumn,
                       TColumnIndex NewColumn, bool& Allowed)>
        OnFocusChanging;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column)> OnFocusChanged;
    // Node is null when a change touched several nodes.
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node)> OnChange;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node, TCheckState& NewState, bool& Allowed)> OnChecking;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node)> OnChecked;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node1, TVirtualNode* Node2, TColumnIndex Column,
                       int32_t& Result)>
        OnCompareNodes;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node, const std::string& SearchText, int32_t& Result)>
        OnIncrementalSearch;
    std::function<void(TVTHeader* Sender, const TVTHeaderHitInfo& HitInfo)> OnHeaderClick;
    std::function<void(TVTHeader* Sender, TColumnIndex Column, int32_t OldPosition)> OnColumnDragged;
    std::function<void(TVTHeader* Sender, TColumnIndex Column)> OnColumnResize;
    std::function<void(TVTHeader* Sender, THeaderPaintInfo& PaintInfo, uint32_t& Elements)> OnHeaderDrawQueryElements;
    std::function<void(TVTHeader* Sender, THeaderPaintInfo& PaintInfo, uint32_t Elements)> OnAdvancedHeaderDraw;
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind, TColumnIndex Column,
                       bool& Ghosted, int32_t& ImageIndex)>
        OnGetImageIndex;
    std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node, TColumnIndex Column,
                       const TRect& CellRect)>
        OnBeforeCellPaint;
    std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node, TColumnIndex Column,
                       const TRect& CellRect)>
        OnAfterCellPaint;

    // The layer's side.
    void WndProc(TMessage& Message) override;
    void Dispatch(TMessage& Message) override;
    bool DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) override;
    void KeyDown(uint16_t& Key, uint32_t Shift) override;
    void KeyPress(char16_t& Key) override;
    // The header lays out again (auto spring, auto size) and the tree repaints.
    void HeaderChanged();

protected:
    // The text of a cell; the string tree asks OnGetText.
    virtual std::string CellText(TVirtualNode* Node, TColumnIndex Column) = 0;
    // Sets the canvas font for a cell's text; the string tree runs OnPaintText.
    virtual void PrepareCellFont(TCanvas*, TVirtualNode*, TColumnIndex) {}
    void Paint() override;
    void Resize() override;
    void CreateWnd() override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void DblClick() override;

private:
    struct TRowCache;
    // Where the parts of a cell start, in the cell's coordinates: the check
    // box's slot and the state image (main column only), the image, the text.
    struct TCellParts {
        int32_t CheckLeft = -1;
        int32_t StateLeft = -1;
        int32_t ImageLeft = -1;
        int32_t TextLeft = 0;
        int32_t StateIndex = -1;
        int32_t ImageIndex = -1;
        int32_t OverlayIndex = -1;
        bool Ghosted = false;
    };
    TCellParts CellParts(TVirtualNode* Node, TColumnIndex Column) const;
    bool ShowsCheckBox(const TVirtualNode* Node) const;
    void ClickCheck(TVirtualNode* Node);
    void SelectRange(TVirtualNode* From, TVirtualNode* To, bool Keep);
    void SelectOnly(TVirtualNode* Node);
    void SortChildren(TVirtualNode* Node, TColumnIndex Column, TSortDirection Direction);
    void SortLists(TColumnIndex Column, TSortDirection Direction, TVirtualNode* Only);  // null: every list
    void SearchFor(const std::string& Text);
    TColumnIndex HeaderColumnAt(int32_t X) const;
    void EndHeaderDrag(TColumnIndex Column, int32_t X);
    TVirtualNode* MakeNode();
    void FreeNode(TVirtualNode* Node);
    void Unlink(TVirtualNode* Node);
    void Changed();  // structure or heights: rows and bars again, repaint
    void Rows() const;
    void UpdateScrollBars();
    void PaintHeader(TCanvas& Canvas);
    void PaintCell(TCanvas& Canvas, TVirtualNode* Node, TColumnIndex Column, const TRect& Cell, int32_t Level);
    bool ColumnAt(int32_t X, TColumnIndex& Column, TRect& Cell) const;
    int32_t ContentLeft(const TVirtualNode* Node) const;  // where buttons and images start in column 0
    void SpringColumns(int32_t Delta);
    int32_t VisibleRowsInPage() const;
    TColumnIndex MainColumn() const;
    void MoveFocus(TVirtualNode* Node, uint32_t Shift = 0);
    std::function<std::unique_ptr<TNodeDataHolder>()> FMakeData;
    std::unique_ptr<TVirtualNode> FRoot;
    mutable std::unique_ptr<TRowCache> FRowCache;
    TVirtualNode* FFocusedNode = nullptr;
    int32_t FUpdateCount = 0;
    bool FChangedInUpdate = false;
    int32_t FOffsetX = 0, FOffsetY = 0;
    int32_t FLastClientWidth = -1;
    TColumnIndex FResizing = NoColumn;  // the column whose divider is being dragged
    int32_t FResizeStartX = 0, FResizeStartWidth = 0;
    bool FDestroying = false;
    TVirtualNode* FAnchor = nullptr;     // where Shift ranges start
    TVirtualNode* FCheckNode = nullptr;  // whose box the mouse pressed
    TCheckState FCheckStateBefore = csUncheckedNormal;
    TColumnIndex FHeaderDown = NoColumn;  // the header column pressed
    TMouseButton FHeaderButton = mbLeft;
    int32_t FHeaderDownX = 0;
    bool FHeaderDragging = false;
    std::string FSearchText;
    uint64_t FLastSearchKey = 0;
    char16_t FPendingSurrogate = 0;
};

using TVSTGetTextEvent = std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column,
                                            TVSTTextType TextType, std::string& CellText)>;
using TVTPaintText = std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                                        TColumnIndex Column, TVSTTextType TextType)>;

class TVirtualStringTree : public TBaseVirtualTree {
public:
    explicit TVirtualStringTree(TComponent* AOwner);
    TVSTGetTextEvent OnGetText;
    TVTPaintText OnPaintText;

protected:
    std::string CellText(TVirtualNode* Node, TColumnIndex Column) override;
    void PrepareCellFont(TCanvas* Canvas, TVirtualNode* Node, TColumnIndex Column) override;
};
