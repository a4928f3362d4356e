// Class references, the class-code registry and the node classes.
#include "engine/base/QnBaseClasses.h"

#include <algorithm>

namespace {

std::map<uint16_t, const TStaticClass*>& Registry() {
    // Built on first use, so that registrations of every unit find it ready
    // whatever the order of start-up, and outlive all of them at exit.
    static std::map<uint16_t, const TStaticClass*> registry;
    return registry;
}

bool IsRegisteredCode(uint16_t Code) { return Registry().count(Code) != 0; }

}  // namespace

// ---- TStaticClass ----

bool TStaticClass::InheritsFrom(const TStaticClass& AClass) const {
    for (const TStaticClass* c = this; c != nullptr; c = c->FParent) {
        if (c == &AClass) return true;
    }
    return false;
}

std::unique_ptr<TStaticLeaf> TStaticClass::NewInstance() const {
    if (FFactory == nullptr) throw Exception(std::string("Can't create an instance of abstract class ") + FClassName);
    return FFactory();
}

// ---- registry ----

void RegisterStaticClass(const TStaticClass& AClass) {
    auto& registry = Registry();
    auto it = registry.find(AClass.GetClassCode());
    if (it != registry.end()) {
        throw Exception(std::string("Can't register ") + AClass.ClassName() + " class. Class Code already in use by " +
                        it->second->ClassName() + " class");
    }
    registry.emplace(AClass.GetClassCode(), &AClass);
}

void UnregisterStaticClass(const TStaticClass& AClass) { Registry().erase(AClass.GetClassCode()); }

uint16_t ClassCodeOf(const TStaticClass& AClass) {
    return IsRegisteredCode(AClass.GetClassCode()) ? AClass.GetClassCode() : 0;
}

uint16_t ObjectClassCode(const TStaticLeaf& Obj) { return ClassCodeOf(Obj.ClassType()); }

const TStaticClass& FindClassByCode(uint16_t Code) {
    auto& registry = Registry();
    auto it = registry.find(Code);
    if (it == registry.end()) throw Exception("Class not found, code " + std::to_string(Code));
    return *it->second;
}

const std::map<uint16_t, const TStaticClass*>& ClassCodes() { return Registry(); }

TStaticClassRegistration::TStaticClassRegistration(const TStaticClass& AClass) : FClass(AClass) {
    RegisterStaticClass(AClass);
}

TStaticClassRegistration::~TStaticClassRegistration() { UnregisterStaticClass(FClass); }

// ---- creating and moving nodes ----

TStaticLeaf* qnstatic_detail::FinishCreate(std::unique_ptr<TStaticLeaf>& Node, TStaticTree* AOwner) {
    // If Create raises after the node joined AOwner, freeing Node takes it
    // out of AOwner again, so nothing half-made stays in the tree.
    Node->Create(AOwner);
    TStaticLeaf* p = Node.get();
    if (AOwner != nullptr) {
        if (!p->IsHeldBy(AOwner)) {
            throw Exception(std::string("Class ") + p->ClassName() + " did not join its owner on creation");
        }
        Node.release();
    }
    return p;
}

TStaticLeaf* CreateStatic(const TStaticClass& AClass, TStaticTree& AOwner) {
    std::unique_ptr<TStaticLeaf> node = AClass.NewInstance();
    return qnstatic_detail::FinishCreate(node, &AOwner);
}

std::unique_ptr<TStaticLeaf> CreateStatic(const TStaticClass& AClass) {
    std::unique_ptr<TStaticLeaf> node = AClass.NewInstance();
    qnstatic_detail::FinishCreate(node, nullptr);
    return node;
}

std::unique_ptr<TStaticLeaf> DetachStaticLeaf(TStaticLeaf& Node) {
    if (Node.GetOwner() == nullptr || !Node.IsHeldBy(Node.GetOwner())) {
        throw Exception(std::string("Can't detach a ") + Node.ClassName() + " that no owner holds");
    }
    Node.SetOwner(nullptr);
    return std::unique_ptr<TStaticLeaf>(&Node);
}

// ---- TStaticLeaf ----

const TStaticClass& TStaticLeaf::StaticClass() {
    static const TStaticClass info("TStaticLeaf", CLSCD_StaticLeaf, 0, nullptr, TStaticClass::FactoryFor<TStaticLeaf>());
    return info;
}

const TStaticClass& TStaticLeaf::ClassType() const { return StaticClass(); }

TStaticLeaf::~TStaticLeaf() {
    if (FOwner != nullptr) FOwner->RemoveChild(this);
    // A holder other than the owner only arises from direct InsertChild calls;
    // leaving it would leave a dangling pointer in its list.
    if (FHolder != nullptr) FHolder->RemoveChild(this);
}

void TStaticLeaf::SetOwner(TStaticTree* AOwner) {
    if (AOwner == FOwner) return;
    if (FOwner != nullptr) FOwner->RemoveChild(this);
    FOwner = AOwner;
    if (AOwner != nullptr) AOwner->InsertChild(this);
}

TStaticLeaf* TStaticLeaf::GetChildren(int32_t) const { return nullptr; }

int32_t TStaticLeaf::GetChildrensCount() const { return 0; }

void TStaticLeaf::Create(TStaticTree* AOwner) { SetOwner(AOwner); }

std::string TStaticLeaf::GetClassDescription() const { return "Static Leaf"; }

void TStaticLeaf::SaveToStream(TStream&) {}

void TStaticLeaf::LoadFromStream(TStream&, const TOnGetClassVersion&) {}

void TStaticLeaf::WriteReport(TStaticReport&) {}

TStaticLeaf* TStaticLeaf::FindDirectChild(const TStaticClass& AClass) const {
    const int32_t n = GetChildrensCount();
    for (int32_t i = 0; i < n; ++i) {
        TStaticLeaf* child = GetChildren(i);
        if (child != nullptr && child->InheritsFrom(AClass)) return child;
    }
    return nullptr;
}

// ---- TStaticTree ----

TStaticTree::~TStaticTree() {
    // The tree's own clear, not a descendant's: a descendant's Clear may
    // rebuild content, and the descendant part is already gone here.
    FreeChildren();
}

void TStaticTree::SetOwner(TStaticTree* AOwner) {
    TStaticLeaf::SetOwner(AOwner);
    if (AOwner == nullptr) {
        SetRoot(nullptr);
    } else if (auto* root = dynamic_cast<TStaticRoot*>(AOwner)) {
        SetRoot(root);
    } else {
        SetRoot(AOwner->FRoot);
    }
}

TStaticLeaf* TStaticTree::GetChildren(int32_t Index) const {
    if (Index < 0 || Index >= static_cast<int32_t>(FChildrens.size())) return nullptr;
    return FChildrens[static_cast<size_t>(Index)].get();
}

int32_t TStaticTree::GetChildrensCount() const { return static_cast<int32_t>(FChildrens.size()); }

void TStaticTree::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticLeaf::LoadFromStream(Stream, OnGetVersion);
    Clear();
}

void TStaticTree::SetRoot(TStaticRoot* ARoot) {
    // A list of pending subtrees rather than recursion: a tree built from disk
    // data may be nested far deeper than the stack allows.
    std::vector<std::pair<TStaticTree*, TStaticRoot*>> pending{{this, ARoot}};
    while (!pending.empty()) {
        auto [tree, root] = pending.back();
        pending.pop_back();
        if (root == tree->FRoot) continue;
        tree->FRoot = root;
        // A nested root stays the nearest root of everything below it.
        TStaticRoot* below = dynamic_cast<TStaticRoot*>(tree);
        if (below == nullptr) below = root;
        for (auto& child : tree->FChildrens) {
            if (auto* sub = dynamic_cast<TStaticTree*>(child.get())) pending.emplace_back(sub, below);
        }
    }
}

int32_t TStaticTree::InsertChild(TStaticLeaf* AChild) {
    if (AChild == nullptr) throw Exception("Can't insert a nil child");
    if (AChild->FHolder != nullptr) {
        throw Exception(std::string("Can't insert a ") + AChild->ClassName() + " that another tree already holds");
    }
    FChildrens.emplace_back(AChild);
    AChild->FHolder = this;
    return static_cast<int32_t>(FChildrens.size()) - 1;
}

void TStaticTree::RemoveChild(TStaticLeaf* AChild) {
    for (size_t i = FChildrens.size(); i-- > 0;) {
        if (FChildrens[i].get() == AChild) {
            FChildrens[i].release();
            FChildrens.erase(FChildrens.begin() + static_cast<std::ptrdiff_t>(i));
            AChild->FHolder = nullptr;
            // The caller owns the child now; freeing it later must not reach
            // back into this tree.
            if (AChild->FOwner == this) AChild->FOwner = nullptr;
            return;
        }
    }
}

void TStaticTree::Clear() { FreeChildren(); }

void TStaticTree::FreeChildren() {
    // Bottom-up without recursion, whatever the depth: always the last child
    // of the deepest node that has one, so every node is freed before its
    // owner and each destructor finds itself at the end of its holder's list.
    TStaticLeaf* node = this;
    for (;;) {
        for (auto* tree = dynamic_cast<TStaticTree*>(node); tree != nullptr && !tree->FChildrens.empty();
             tree = dynamic_cast<TStaticTree*>(node)) {
            node = tree->FChildrens.back().get();
        }
        if (node == this) break;
        TStaticTree* holder = node->FHolder;
        delete node;
        node = holder;
    }
}

int32_t TStaticTree::GetTotalItemsCount() const {
    int32_t total = 0;
    std::vector<const TStaticTree*> pending{this};
    while (!pending.empty()) {
        const TStaticTree* tree = pending.back();
        pending.pop_back();
        total += 1;
        for (const auto& child : tree->FChildrens) {
            if (auto* sub = dynamic_cast<const TStaticTree*>(child.get())) {
                pending.push_back(sub);
            } else {
                total += 1;
            }
        }
    }
    return total;
}

// ---- TStaticRoot ----

namespace {

void CheckRootOwner(TStaticTree* AOwner) {
    if (AOwner != nullptr && dynamic_cast<TStaticRoot*>(AOwner) == nullptr) {
        throw Exception("Parent Class is not TStaticRoot");
    }
}

}  // namespace

void TStaticRoot::SetOwner(TStaticTree* AOwner) {
    CheckRootOwner(AOwner);
    TStaticTree::SetOwner(AOwner);
}

void TStaticRoot::Create(TStaticTree* AOwner) {
    CheckRootOwner(AOwner);
    TStaticTree::Create(AOwner);
    FVirtual = true;
    FReady = true;
}

void TStaticRoot::Clear() {
    TStaticRootChanging changing(*this);
    TStaticTree::Clear();
    FVirtual = true;
}

void TStaticRoot::SaveToStream(TStream& Stream) {
    TStaticTree::SaveToStream(Stream);
    StreamWriteBoolean(Stream, FReady);
    // No content id source exists: every stored id is 0.
    StreamWriteInteger(Stream, int32_t{0});
}

void TStaticRoot::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticRootChanging changing(*this);
    TStaticTree::LoadFromStream(Stream, OnGetVersion);
    FVirtual = true;
    FReady = StreamReadBoolean(Stream);
    FContentId = StreamReadCardinal(Stream);
    FVirtualContentId = FContentId;
}

void TStaticRoot::BeginChanging() {
    FReady = false;
    ++FChangingCounter;
}

void TStaticRoot::EndChanging() {
    --FChangingCounter;
    FReady = FChangingCounter == 0;
}

// ---- TClassVersion ----

void TClassVersion::SaveToStream(TStream& Stream) {
    TStaticLeaf::SaveToStream(Stream);
    StreamWriteWord(Stream, FClassCode);
    StreamWriteWord(Stream, FVersion);
}

void TClassVersion::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticLeaf::LoadFromStream(Stream, OnGetVersion);
    FClassCode = StreamReadWord(Stream);
    FVersion = StreamReadWord(Stream);
}

void TClassVersion::SetClass(const TStaticClass& AClass) {
    FClassCode = ClassCodeOf(AClass);
    FVersion = AClass.GetVersion();
}

// ---- start-up ----

void RegisterStaticClassesOnce(std::once_flag& Once, std::initializer_list<const TStaticClass*> Classes) {
    std::call_once(Once, [Classes] {
        for (const TStaticClass* c : Classes) RegisterStaticClass(*c);
    });
}

void RegisterBaseClasses() {
    static std::once_flag once;
    RegisterStaticClassesOnce(once, {&TClassVersion::StaticClass(), &TStaticLeaf::StaticClass(),
                                     &TStaticTree::StaticClass(), &TStaticRoot::StaticClass()});
}
