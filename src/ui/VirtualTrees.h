// The virtual string tree: nodes that hold typed data and are asked for
// their texts and images when painted, a header of columns, focus and a
// single selection, keys, lazy children and scrolling. It paints itself
// through the layer's canvas; the header sits in the window's frame.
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
};
enum THeaderPaintElement : uint32_t {
    hpeBackground = 0x01,
    hpeDropMark = 0x02,
    hpeHeaderGlyph = 0x04,
    hpeSortGlyph = 0x08,
    hpeText = 0x10,
};

class TVTHeader;

class TVirtualTreeColumn {
public:
    explicit TVirtualTreeColumn(TVTHeader* Owner, TColumnIndex AIndex) : FOwner(Owner), FIndex(AIndex) {}
    TColumnIndex GetIndex() const { return FIndex; }
    std::string Text;
    TAlignment Alignment = taLeftJustify;
    uint32_t Options = coVisible | coResizable;
    int32_t MinWidth = 10;
    int32_t MaxWidth = 10000;
    int32_t GetWidth() const { return FWidth; }
    // Kept within MinWidth and MaxWidth; the tree lays out again.
    void SetWidth(int32_t Value);
    bool Visible() const { return (Options & coVisible) != 0; }

private:
    TVTHeader* FOwner;
    TColumnIndex FIndex;
    int32_t FWidth = 50;
};

class TVirtualTreeColumns {
public:
    explicit TVirtualTreeColumns(TVTHeader* Owner) : FOwner(Owner) {}
    TVirtualTreeColumn* Add();
    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
    TVirtualTreeColumn* GetItem(TColumnIndex Index) const { return FItems.at(Index).get(); }
    void Clear();
    // Left edge of a column at no scrolling, and the sum of the visible widths.
    int32_t ColumnLeft(TColumnIndex Index) const;
    int32_t TotalWidth() const;

private:
    TVTHeader* FOwner;
    std::vector<std::unique_ptr<TVirtualTreeColumn>> FItems;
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

private:
    TBaseVirtualTree* FOwner;
    int32_t FHeight = 17;
    uint32_t FOptions = hoColumnResize;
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
enum TVTSelectionOption : uint32_t { toFullRowSelect = 0x01, toRightClickSelect = 0x02 };
enum TVTMiscOption : uint32_t { toReportMode = 0x01 };

struct TVirtualTreeOptions {
    uint32_t PaintOptions = toShowTreeLines | toShowButtons | toShowRoot;
    uint32_t SelectionOptions = 0;
    uint32_t MiscOptions = 0;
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

enum THitPosition : uint32_t {
    hiNowhere = 0x01,
    hiOnItem = 0x02,
    hiOnItemButton = 0x04,
    hiOnNormalIcon = 0x08,
    hiOnItemLabel = 0x10,
    hiOnItemIndent = 0x20,
    hiBelowItems = 0x40,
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

    // Focus and selection (one selected node).
    TVirtualNode* GetFocusedNode() const { return FFocusedNode; }
    void SetFocusedNode(TVirtualNode* Node);
    TColumnIndex FocusedColumn = 0;
    bool GetSelected(const TVirtualNode* Node) const { return Node && (Node->States & vsSelected); }
    void SetSelected(TVirtualNode* Node, bool Value);
    void ClearSelection();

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

    // One line a visible row: two blanks a level, "[+]", "[-]" or three
    // blanks, one blank, the cell texts joined by " | ", " *" when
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
    std::function<void(TBaseVirtualTree* Sender, TVirtualNode* Node)> OnChange;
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
    void MoveFocus(TVirtualNode* Node);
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
