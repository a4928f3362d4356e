#include "engine/recognizers/QnRawRecovery.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

#include "engine/recognizers/QnRawRecoveryCheckers.h"
#include "engine/recognizers/QnRawRecoveryAll.h"
#include "platform/Exceptions.h"

// ---- base answers ----

void TRawFileChecker::GetSignature2(int32_t, TRawFileSignature2& Signature) { Signature = {}; }
std::string TRawFileChecker::SubTypeDescription(int32_t) { return {}; }
std::string TRawFileChecker::SubTypeCommonExt(int32_t) { return {}; }
std::string TRawFileChecker::SubTypeCategory(int32_t) { return {}; }
uint32_t TRawFileChecker::SubTypeMacOSCreator(int32_t) { return 0; }
uint32_t TRawFileChecker::SubTypeMacOSFileType(int32_t) { return 0; }
bool TRawFileChecker::SubTypeGetSelectedForRecovery(int32_t) { return true; }
void TRawFileChecker::SubTypeSetSelectedForRecovery(int32_t, bool) {}
int32_t TRawFileChecker::DetermineSubType(TStream64*, WideString& FileName) {
    FileName.clear();
    return -1;
}
WideString TRawFileChecker::ExtractFileName(TStream64*) { return {}; }
bool TRawFileChecker::Finalize(TRawItem&) { return false; }

std::string TRawFileChecker::ClassName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
    std::free(demangled);
    // The bare class name, as the messages show it.
    size_t scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

int32_t TStrAVLNode::Compare(TAVLNode* Node) {
    int c = Value.compare(static_cast<TStrAVLNode*>(Node)->Value);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- registry ----

namespace {

struct TRegistry {
    TRawFilesCheckersArray Checkers;
    std::vector<std::unique_ptr<TRawFileChecker>> Owned;
    std::unique_ptr<TAVLTree> Index;

    // Finalisation: the instances first, then the index and the array.
    ~TRegistry() {
        Owned.clear();
        Index.reset();
        Checkers.clear();
    }
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

// Registration takes these steps on the thread that runs the units'
// initialisations, which may register before the registry is complete.
thread_local bool GInitializingUnits = false;
std::once_flag GUnitsInitialized;

void AddToRegistry(std::unique_ptr<TRawFileChecker> Checker) {
    TRegistry& r = Registry();
    TRawFileChecker* checker = Checker.get();
    std::vector<TAVLNode*> added;
    // A refused registration takes its nodes out again, so that no node is
    // left pointing at the instance that is about to be freed.
    auto addNode = [&](std::string value, const char* what) {
        auto node = std::make_unique<TStrAVLNode>(std::move(value), checker);
        if (r.Index->Insert(node.get()) != node.get()) {
            for (TAVLNode* n : added) delete r.Index->Remove(n);
            throw Exception("Cannot register " + checker->ClassName() + ", " + what +
                            " already registered for another class");
        }
        added.push_back(node.release());
    };
    addNode(checker->Description(), "description");
    for (int32_t i = 0, n = checker->SubTypesCount(); i < n; ++i)
        addNode(checker->SubTypeDescription(i), "sub type description");
    r.Checkers.push_back(checker);
    r.Owned.push_back(std::move(Checker));
}

template <class TChecker>
void Register() {
    AddToRegistry(std::make_unique<TChecker>());
}

}  // namespace

void EnsureUnitsInitialized() {
    if (GInitializingUnits) return;
    std::call_once(GUnitsInitialized, [] {
        GInitializingUnits = true;
        try {
            InitializeAllRecognizers();
        } catch (...) {
            GInitializingUnits = false;
            throw;
        }
        GInitializingUnits = false;
    });
}

// The initialisation of this unit: creates the index and registers its own
// recognisers, once.
void InitializeQnRawRecovery() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    Registry().Index = std::make_unique<TAVLTree>();
    Register<TExecChecker>();
    Register<TCHXChecker>();
    Register<TLNKChecker>();
    Register<TPSDChecker>();
    Register<TGIFChecker>();
    Register<TPDFChecker>();
    Register<TBMPChecker>();
    Register<THLPChecker>();
    Register<TZIPChecker>();
    Register<TMSCABChecker>();
    Register<TGZIPChecker>();
    Register<TBZIP2Checker>();
    Register<TPNGChecker>();
    Register<TAVIChecker>();
    Register<TWAVEChecker>();
    Register<TRTFChecker>();
    Register<TPSChecker>();
    Register<TOEDBXChecker>();
    Register<TOPSTChecker>();
    Register<TOPABTChecker>();
    Register<TWABChecker>();
    Register<TCDRChecker>();
    Register<TCMXChecker>();
    Register<TWMFChecker>();
    Register<TEMFChecker>();
    Register<TSWFChecker>();
    Register<TAIFFChecker>();
    Register<TASFChecker>();
    Register<TWMAChecker>();
    Register<TWMVChecker>();
    Register<TFP7Checker>();
    Register<TSageMAEChecker>();
    Register<TPLISTChecker>();
    Register<TREVChecker>();
}

const TRawFilesCheckersArray& RawFileCheckers() {
    EnsureUnitsInitialized();
    return Registry().Checkers;
}

// Lookups only read: once the units are initialised nothing here writes, so
// several threads may look up at once.
TAVLTree& CheckersIndex() {
    EnsureUnitsInitialized();
    if (Registry().Index == nullptr) InitializeQnRawRecovery();
    return *Registry().Index;
}

void RegisterRawFileChecker(std::unique_ptr<TRawFileChecker> Checker) {
    if (Checker == nullptr) return;
    EnsureUnitsInitialized();
    if (Registry().Index == nullptr) InitializeQnRawRecovery();
    AddToRegistry(std::move(Checker));
}

TRawFileChecker* FindCheckerByDescription(const std::string& Text) {
    TStrAVLNode probe(Text, nullptr);
    auto* found = static_cast<TStrAVLNode*>(CheckersIndex().Find(&probe));
    return found != nullptr ? found->Checker : nullptr;
}

TRawFileChecker* FindCheckerByClass(const std::type_info& Class) {
    for (TRawFileChecker* checker : RawFileCheckers())
        if (typeid(*checker) == Class) return checker;
    return nullptr;
}

bool IsExtInList(const std::string& Ext, const std::string& ExtList) {
    if (Ext.empty()) return false;
    std::string ext;
    for (size_t i = 1; i < Ext.size(); ++i) {
        char c = Ext[i];
        ext += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // An empty item (before the list's opening dot) names no extension.
    if (ext.empty()) return false;
    // Items are closed by a dot; what follows the last dot is no item.
    size_t start = 0;
    for (size_t dot = ExtList.find('.'); dot != std::string::npos; dot = ExtList.find('.', start)) {
        if (ExtList.compare(start, dot - start, ext) == 0) return true;
        start = dot + 1;
    }
    return false;
}
