// The persistent object tree of the engine: the node classes every stored
// object derives from, the class-code registry that re-creates them, the
// typed stream routines of their stored fields, the tree stream writer and
// reader, and the XML report writer.
//
// Ownership: a tree owns its children. A node created under an owner (or
// moved to one with SetOwner) belongs to that owner; a node without an owner
// belongs to whoever holds its std::unique_ptr. NewStatic/NewStaticChild
// create nodes, AttachStatic hands a free node to an owner, DetachStatic takes
// one back out.
//
// Declaring a persistent class:
//
//     class TFoo : public TStaticTree {
//         QN_STATIC_CLASS(TFoo, TStaticTree, CLSCD_Foo, 1, "Foo")
//         void SaveToStream(TStream& Stream) override;
//         ...
//     };
//
// and list it in its library's Register<Library>Classes(). Registration is
// explicit: every library has one such call, and the program's start-up runs
// them all (InitializeEngineClasses), so no class depends on the linker
// keeping a static initialiser. QN_REGISTER_STATIC_CLASS is left for a
// program's own classes (tests, fuzz targets), whose object files are always
// linked.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/base/QnClassCodes.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

class TStaticLeaf;
class TStaticTree;
class TStaticRoot;
class TStaticReport;

// ---- class references ----

// What the registry and the tree stream know of a persistent class without an
// instance: its name, code, data version, base class and the first step of its
// virtual constructor.
class TStaticClass {
public:
    using TFactory = std::unique_ptr<TStaticLeaf> (*)();

    TStaticClass(const char* AClassName, uint16_t AClassCode, uint16_t AVersion,
                 const TStaticClass* AParent, TFactory AFactory)
        : FClassName(AClassName), FClassCode(AClassCode), FVersion(AVersion), FParent(AParent),
          FFactory(AFactory) {}
    TStaticClass(const TStaticClass&) = delete;
    TStaticClass& operator=(const TStaticClass&) = delete;

    const char* ClassName() const { return FClassName; }
    uint16_t GetClassCode() const { return FClassCode; }
    // The version of the class's own stored data.
    uint16_t GetVersion() const { return FVersion; }
    const TStaticClass* ClassParent() const { return FParent; }
    bool InheritsFrom(const TStaticClass& AClass) const;
    bool IsAbstract() const { return FFactory == nullptr; }

    // A new free-standing instance, before its Create has run. Raises for an
    // abstract class.
    std::unique_ptr<TStaticLeaf> NewInstance() const;

    template <class T>
    static constexpr TFactory FactoryFor() {
        if constexpr (std::is_abstract_v<T> || !std::is_default_constructible_v<T>) {
            return nullptr;
        } else {
            return []() -> std::unique_ptr<TStaticLeaf> { return std::make_unique<T>(); };
        }
    }

private:
    const char* FClassName;
    uint16_t FClassCode;
    uint16_t FVersion;
    const TStaticClass* FParent;
    TFactory FFactory;
};

using TStaticTreeClass = const TStaticClass*;

// Answers the version under which the stream being read stored a class's data.
using TOnGetClassVersion = std::function<uint16_t(const TStaticClass& AClass)>;

// The progress callback of the tree writer and reader: setting Cancel stops them.
using TProgressEvent = std::function<void(int32_t Max, int32_t Position, bool& Cancel)>;

// Declares the class-level members of a persistent class. Put it first in the
// class body; the members after it are public.
#define QN_STATIC_CLASS(ClassName_, Base_, Code_, Version_, Description_)                   \
public:                                                                                     \
    using inherited = Base_;                                                                \
    static const TStaticClass& StaticClass() {                                              \
        static const TStaticClass info(#ClassName_, Code_, Version_, &Base_::StaticClass(), \
                                       TStaticClass::FactoryFor<ClassName_>());             \
        return info;                                                                        \
    }                                                                                       \
    const TStaticClass& ClassType() const override { return StaticClass(); }                \
    std::string GetClassDescription() const override { return Description_; }

// Registers a program's own class in the class-code registry at start-up and
// unregisters it at exit. Use it once per class at namespace scope of a .cpp
// that is linked into the program itself, never in a library.
#define QN_REGISTER_STATIC_CLASS(ClassName_) \
    static const TStaticClassRegistration qnStaticClassRegistration_##ClassName_ { ClassName_::StaticClass() }

// ---- class-code registry ----

// Raises "Can't register <name> class. Class Code already in use by <name> class"
// when the code is taken; the registry is then unchanged.
void RegisterStaticClass(const TStaticClass& AClass);
// Removes whichever class is registered under AClass's code.
void UnregisterStaticClass(const TStaticClass& AClass);
// The object's (class's) code when that code is registered, else 0.
uint16_t ObjectClassCode(const TStaticLeaf& Obj);
uint16_t ClassCodeOf(const TStaticClass& AClass);
// Raises "Class not found, code <n>" for an unregistered code.
const TStaticClass& FindClassByCode(uint16_t Code);
// The registry itself, ordered by code.
const std::map<uint16_t, const TStaticClass*>& ClassCodes();
// Registers Classes in their order the first time it runs for Once; later
// calls do nothing. Each library's Register<Library>Classes is built on it.
void RegisterStaticClassesOnce(std::once_flag& Once, std::initializer_list<const TStaticClass*> Classes);
// The persistent classes of this library: TClassVersion, TStaticLeaf,
// TStaticTree, TStaticRoot. Idempotent.
void RegisterBaseClasses();

class TStaticClassRegistration {
public:
    explicit TStaticClassRegistration(const TStaticClass& AClass);
    ~TStaticClassRegistration();
    TStaticClassRegistration(const TStaticClassRegistration&) = delete;
    TStaticClassRegistration& operator=(const TStaticClassRegistration&) = delete;

private:
    const TStaticClass& FClass;
};

// ---- nodes ----

using TStaticLeafArray = std::vector<std::unique_ptr<TStaticLeaf>>;

class TStaticLeaf {
public:
    TStaticLeaf() = default;
    // Leaves its owner's children.
    virtual ~TStaticLeaf();
    TStaticLeaf(const TStaticLeaf&) = delete;
    TStaticLeaf& operator=(const TStaticLeaf&) = delete;

    static const TStaticClass& StaticClass();
    virtual const TStaticClass& ClassType() const;
    const char* ClassName() const { return ClassType().ClassName(); }
    bool InheritsFrom(const TStaticClass& AClass) const { return ClassType().InheritsFrom(AClass); }

    // Moves the node to AOwner's children (none for nullptr). A node that
    // gets an owner passes into its ownership; one taken out with nullptr
    // belongs to the caller (see AttachStatic/DetachStatic).
    virtual void SetOwner(TStaticTree* AOwner);
    virtual TStaticLeaf* GetChildren(int32_t Index) const;
    virtual int32_t GetChildrensCount() const;
    // The second step of construction, run once right after the object is
    // made, with everything virtual in place.
    virtual void Create(TStaticTree* AOwner);
    virtual std::string GetClassDescription() const;
    virtual void SaveToStream(TStream& Stream);
    virtual void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion);
    virtual void WriteReport(TStaticReport& Report);

    TStaticTree* GetOwner() const { return FOwner; }
    // Whether ATree's child list holds this node's owning pointer.
    bool IsHeldBy(const TStaticTree* ATree) const { return FHolder == ATree; }
    int32_t ChildrensCount() const { return GetChildrensCount(); }
    // The first child, by index, of AClass or a descendant; nullptr if none.
    TStaticLeaf* FindDirectChild(const TStaticClass& AClass) const;
    template <class T>
    T* FindDirectChild() const {
        return static_cast<T*>(FindDirectChild(T::StaticClass()));
    }

protected:
    TStaticTree* FOwner = nullptr;

private:
    friend class TStaticTree;
    // The tree whose child list holds this node's only owning pointer.
    TStaticTree* FHolder = nullptr;
};

class TStaticTree : public TStaticLeaf {
    QN_STATIC_CLASS(TStaticTree, TStaticLeaf, CLSCD_StaticTree, 0, "Static Tree")
    TStaticTree() = default;
    ~TStaticTree() override;

    void SetOwner(TStaticTree* AOwner) override;
    TStaticLeaf* GetChildren(int32_t Index) const override;
    int32_t GetChildrensCount() const override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    virtual void SetRoot(TStaticRoot* ARoot);
    // Appends AChild, taking ownership of it, and answers its index. A node
    // that already sits in a child list is refused (it cannot have two owners).
    virtual int32_t InsertChild(TStaticLeaf* AChild);
    // Takes AChild out of the children without freeing it; the caller owns it.
    virtual void RemoveChild(TStaticLeaf* AChild);
    virtual void OnBeforeLoad() {}
    virtual void OnAfterLoad() {}
    // Frees all children.
    virtual void Clear();

    TStaticRoot* GetRoot() const { return FRoot; }
    // This tree and every node below it.
    int32_t GetTotalItemsCount() const;
    int32_t TotalItemsCount() const { return GetTotalItemsCount(); }

protected:
    TStaticRoot* FRoot = nullptr;
    TStaticLeafArray FChildrens;

private:
    void FreeChildren();
};

class TStaticRoot : public TStaticTree {
    QN_STATIC_CLASS(TStaticRoot, TStaticTree, CLSCD_StaticRoot, 0, "Static Root")
    TStaticRoot() = default;

    // Both raise "Parent Class is not TStaticRoot" for an owner that is not a root.
    void SetOwner(TStaticTree* AOwner) override;
    void Create(TStaticTree* AOwner) override;
    void Clear() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    void BeginChanging();
    void EndChanging();
    void TurnToNonVirtual() { FVirtual = false; }

    bool Get_Virtual() const { return FVirtual; }
    bool GetReady() const { return FReady; }
    uint32_t GetVirtualContentId() const { return FVirtualContentId; }

protected:
    bool FVirtual = true;
    bool FReady = true;
    uint32_t FContentId = 0;
    uint32_t FVirtualContentId = 0;
    int32_t FChangingCounter = 0;
};

// Brackets a change of a root's content: BeginChanging now, EndChanging on
// leaving the scope, also by an exception.
class TStaticRootChanging {
public:
    explicit TStaticRootChanging(TStaticRoot& ARoot) : FRoot(ARoot) { FRoot.BeginChanging(); }
    ~TStaticRootChanging() { FRoot.EndChanging(); }
    TStaticRootChanging(const TStaticRootChanging&) = delete;
    TStaticRootChanging& operator=(const TStaticRootChanging&) = delete;

private:
    TStaticRoot& FRoot;
};

// The record that precedes the first object of each class in a tree stream.
class TClassVersion : public TStaticLeaf {
    QN_STATIC_CLASS(TClassVersion, TStaticLeaf, CLSCD_ClassVersion, 0, "Class Version")
    TClassVersion() = default;

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    uint16_t GetClassCode() const { return FClassCode; }
    void SetClassCode(uint16_t Value) { FClassCode = Value; }
    uint16_t GetVersion() const { return FVersion; }
    void SetVersion(uint16_t Value) { FVersion = Value; }
    // The class registered under the code (raises as FindClassByCode).
    const TStaticClass& GetClass() const { return FindClassByCode(FClassCode); }
    void SetClass(const TStaticClass& AClass);

private:
    uint16_t FClassCode = 0;
    uint16_t FVersion = 0;
};

// ---- creating and moving nodes ----

namespace qnstatic_detail {
// Runs Create on a node made by NewInstance or make_unique. With an owner the
// node then belongs to it and Node is released; without one Node keeps it.
TStaticLeaf* FinishCreate(std::unique_ptr<TStaticLeaf>& Node, TStaticTree* AOwner);
}  // namespace qnstatic_detail

// The virtual constructor by class reference.
TStaticLeaf* CreateStatic(const TStaticClass& AClass, TStaticTree& AOwner);
std::unique_ptr<TStaticLeaf> CreateStatic(const TStaticClass& AClass);

// A new T under AOwner, which owns it.
template <class T, class... Args>
T* NewStaticChild(TStaticTree& AOwner, Args&&... args) {
    std::unique_ptr<TStaticLeaf> node = std::make_unique<T>(std::forward<Args>(args)...);
    return static_cast<T*>(qnstatic_detail::FinishCreate(node, &AOwner));
}

// A new free-standing T (no owner).
template <class T, class... Args>
std::unique_ptr<T> NewStatic(Args&&... args) {
    std::unique_ptr<TStaticLeaf> node = std::make_unique<T>(std::forward<Args>(args)...);
    qnstatic_detail::FinishCreate(node, nullptr);
    return std::unique_ptr<T>(static_cast<T*>(node.release()));
}

// Hands a free-standing node to AOwner and answers it.
template <class T>
T* AttachStatic(std::unique_ptr<T> Node, TStaticTree& AOwner) {
    T* p = Node.get();
    p->SetOwner(&AOwner);
    Node.release();
    return p;
}

// Takes a node out of its owner (and, for a tree, out of its root); the
// caller owns it from then on. Raises for a node that no tree holds.
std::unique_ptr<TStaticLeaf> DetachStaticLeaf(TStaticLeaf& Node);
template <class T>
std::unique_ptr<T> DetachStatic(T& Node) {
    return std::unique_ptr<T>(static_cast<T*>(DetachStaticLeaf(Node).release()));
}

// ---- typed stream routines ----
// Little-endian. A short write raises EWriteError "Write Error", a short read
// EReadError "Read Error"; the stream stays where the failed call left it.

// A GUID in its in-memory layout.
struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};
    friend bool operator==(const TGUID&, const TGUID&) = default;
};

void StreamWriteWord(TStream& Stream, uint16_t Value);
void StreamWriteInteger(TStream& Stream, int32_t Value);
void StreamWriteInteger(TStream& Stream, uint32_t Value);
void StreamWriteInt64(TStream& Stream, int64_t Value);
void StreamWriteString(TStream& Stream, const std::string& Value);
void StreamWriteWideString(TStream& Stream, const WideString& Value);
// A null-terminated wide text; nullptr counts as empty.
void StreamWriteWideChar(TStream& Stream, const WideChar* Value);
void StreamWriteBoolean(TStream& Stream, bool Value);
void StreamWriteGUID(TStream& Stream, const TGUID& Value);
// The 16 bytes of a GUID in memory order (the stored form), and back.
void GUIDToBytes(const TGUID& Value, uint8_t* Bytes);
TGUID GUIDFromBytes(const uint8_t* Bytes);
void StreamWriteByte(TStream& Stream, uint8_t Value);
void StreamWriteDouble(TStream& Stream, double Value);

uint16_t StreamReadWord(TStream& Stream);
int32_t StreamReadInteger(TStream& Stream);
// The same four bytes as StreamReadInteger, for unsigned fields.
uint32_t StreamReadCardinal(TStream& Stream);
int64_t StreamReadInt64(TStream& Stream);
// A stored length of 0 or less reads as the empty string.
std::string StreamReadString(TStream& Stream);
WideString StreamReadWideString(TStream& Stream);
// A new null-terminated copy; nullptr for an empty text.
std::unique_ptr<WideChar[]> StreamReadWideChar(TStream& Stream);
bool StreamReadBoolean(TStream& Stream);
TGUID StreamReadGUID(TStream& Stream);
uint8_t StreamReadByte(TStream& Stream);
double StreamReadDouble(TStream& Stream);

// ---- tree stream ----

// The deepest nesting the tree stream carries. The reader refuses deeper
// streams before recursion could exhaust the stack, and the writer refuses
// deeper trees so that every stream it writes can be read again.
constexpr int32_t MAX_STATIC_TREE_DEPTH = 4096;

class TStaticWriter {
public:
    explicit TStaticWriter(TStream& Stream, TProgressEvent OnProgress = {});
    // Writes the item count, then Tree and everything below it.
    void Write(TStaticTree& Tree);

private:
    void WriteItem(TStaticLeaf& Obj, int32_t Depth);
    void WriteChildrens(TStaticTree& Tree, int32_t Depth);
    void WriteClassVersions(const TStaticClass& AClass);

    TStream& FStream;
    TProgressEvent FOnProgress;
    int32_t FMax = 0;
    int32_t FPosition = 0;
    bool FCancel = false;
    std::set<uint32_t> FStoredClasses;
    const TStaticClass* FLastClass = nullptr;
    uint16_t FLastCode = 0;
    bool FLastIsTree = false;
};

class TStaticReader {
public:
    explicit TStaticReader(TStream& Stream, TProgressEvent OnProgress = {});

    // Reads a tree stream into a new free-standing tree. Answers nullptr when
    // the stream's top object is not a tree. On any error nothing read stays
    // alive and the exception passes on.
    std::unique_ptr<TStaticTree> Read();
    // The same under Owner, which owns the answer; on an error Owner is left
    // as it was.
    TStaticTree* Read(TStaticTree& Owner);

    // The stored version of AClass's data; raises
    // "\"<name>\" Class version is not found" for a class without a record.
    uint16_t FOnGetVersion(const TStaticClass& AClass) const;

private:
    struct TClassVersionNode {
        const TStaticClass* ClassType;
        uint16_t Version;
        uint16_t Code;
    };

    TStaticLeaf* ReadTop(TStaticTree* Owner);
    TStaticLeaf* ReadItem(TStaticTree* Owner, int32_t Depth, TStaticLeaf** Created);
    void ReadChildrens(TStaticTree& Tree, int32_t Count, int32_t Depth);
    const TStaticClass& ReadClass();
    void ReportProgress();

    TStream& FStream;
    TProgressEvent FOnProgress;
    int32_t FMax = 0;
    int32_t FPosition = 0;
    bool FCancel = false;
    std::map<uint16_t, TClassVersionNode> FClassVersions;
    TOnGetClassVersion FGetVersion;
};

// ---- XML report ----

class TStaticReport {
public:
    // Starts with the line <?xml version="1.0"?>.
    TStaticReport();

    void WriteLn(const std::string& S);
    // Bytes of the whole text: every line followed by CR LF.
    int64_t ReportSize() const;
    // Writes the whole text, without a length prefix or terminator.
    void SaveToStream(TStream& Stream) const;
    // S as XML character data in printable ASCII.
    static std::string XMLValidateStr(const WideString& S);

    const std::vector<std::string>& Strings() const { return FStrings; }

private:
    std::vector<std::string> FStrings;
};
