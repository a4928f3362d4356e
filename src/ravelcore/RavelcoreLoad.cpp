#include "ravelcore/RavelcoreLoad.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "ravelcore/AdapterState.h"
#include "ravelcore/Detection.h"
#include "ravelcore/FatFileSystem.h"
#include "ravelcore/HfsPlus.h"
#include "ravelcore/FileSystemObject.h"
#include "ravelcore/Logger.h"
#include "ravelcore/NtfsFileSystem.h"
#include "ravelcore/RWLocks.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/UniversalFileSystem.h"
#include "ravelcore/VolumeManager.h"

namespace ravelcore {

namespace {

// The library's static objects, in the order they are built.
struct CLibraryObjects {
    std::unique_ptr<CFileHeader> header;
    std::unique_ptr<CItemStoreLocks> itemLocks;
    std::unique_ptr<CAdapterState> adapter;
    std::unique_ptr<CStatusInfo> status;
    std::unique_ptr<CFileSystemKinds> fsKinds;
    std::unique_ptr<CUniversalFileSystem> store;
    std::unique_ptr<CVolumeManager> volumes;
    std::unique_ptr<CHfsCharConverter> hfsNames;
};

// None of these has a destructor of its own: at the process's end the
// library's ELF destructor, which runs after the static destructors, still
// finds them.
std::mutex g_loadLock;
CLibraryObjects* g_objects = nullptr;
// Read by every operation without the load lock.
std::atomic<CItemStoreLocks*> g_itemLocks{nullptr};
std::atomic<CAdapterState*> g_adapter{nullptr};
std::atomic<CStatusInfo*> g_status{nullptr};
std::atomic<CFileSystemKinds*> g_fsKinds{nullptr};
std::atomic<CUniversalFileSystem*> g_store{nullptr};
std::atomic<CVolumeManager*> g_volumes{nullptr};
std::atomic<CHfsCharConverter*> g_hfsNames{nullptr};

template <class T>
T& Loaded(const std::atomic<T*>& object) {
    T* p = object.load(std::memory_order_acquire);
    if (!p) throw std::logic_error("the RAID engine library is not loaded");
    return *p;
}

}  // namespace

void RavelcoreLoad() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    if (g_objects) return;
    auto objects = std::make_unique<CLibraryObjects>();
    objects->header = std::make_unique<CFileHeader>();
    objects->itemLocks = std::make_unique<CItemStoreLocks>();
    objects->adapter = std::make_unique<CAdapterState>();
    objects->status = std::make_unique<CStatusInfo>();
    // The kinds of file system in the order the search probes them.
    objects->fsKinds = std::make_unique<CFileSystemKinds>();
    RegisterFatFileSystem(*objects->fsKinds);
    RegisterHfsPlusFileSystem(*objects->fsKinds);
    RegisterNtfsFileSystem(*objects->fsKinds);
    // After the locks it takes and the flags it reads; destroyed before them.
    // The restart reaches the status word through the adapter it was built
    // with: during the library's end the global accessor answers no more.
    CAdapterState* adapter = objects->adapter.get();
    TCommandStatus status;
    status.read = [adapter] { return __atomic_load_n(&adapter->statusWord, __ATOMIC_ACQUIRE); };
    status.clear = [adapter] {
        adapter->commandLock.Enter("RestartThread", __LINE__);
        __atomic_store_n(&adapter->statusWord, 0u, __ATOMIC_RELEASE);
        adapter->commandLock.Leave("RestartThread", __LINE__);
    };
    objects->store = std::make_unique<CUniversalFileSystem>(*objects->itemLocks, adapter->cancel, adapter->shutdown,
                                                            std::move(status));
    objects->volumes =
        std::make_unique<CVolumeManager>(*objects->fsKinds, *adapter, *objects->status, *objects->store);
    CVolumeManager* volumes = objects->volumes.get();
    adapter->work.searchFileSystems = [volumes] { return volumes->SearchFileSystems(); };
    RegisterDetection(*adapter);
    g_itemLocks.store(objects->itemLocks.get(), std::memory_order_release);
    g_adapter.store(objects->adapter.get(), std::memory_order_release);
    g_status.store(objects->status.get(), std::memory_order_release);
    g_fsKinds.store(objects->fsKinds.get(), std::memory_order_release);
    g_store.store(objects->store.get(), std::memory_order_release);
    objects->hfsNames = std::make_unique<CHfsCharConverter>();
    g_volumes.store(objects->volumes.get(), std::memory_order_release);
    g_hfsNames.store(objects->hfsNames.get(), std::memory_order_release);
    g_objects = objects.release();
}

void RavelcoreUnload() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    if (!g_objects) return;
    // The work threads end before anything they use goes.
    g_objects->adapter->shutdown.store(1);
    if (g_objects->adapter->workThread) g_objects->adapter->workThread->WaitFor();
    for (auto& thread : g_objects->adapter->retiredThreads) thread->WaitFor();
    {
        // A save ends after its caller's last answer.
        std::lock_guard<std::mutex> saving(g_objects->adapter->saveLock);
        if (g_objects->adapter->saveThread) g_objects->adapter->saveThread->WaitFor();
        g_objects->adapter->saveThread.reset();
    }
    // Reverse order of RavelcoreLoad.
    g_hfsNames.store(nullptr, std::memory_order_release);
    g_volumes.store(nullptr, std::memory_order_release);
    g_store.store(nullptr, std::memory_order_release);
    g_fsKinds.store(nullptr, std::memory_order_release);
    g_status.store(nullptr, std::memory_order_release);
    g_adapter.store(nullptr, std::memory_order_release);
    g_itemLocks.store(nullptr, std::memory_order_release);
    ResetDriveSlots(g_objects->adapter->driveSlots);  // closes the drives the volume opened
    g_objects->adapter->work = TWorkTable();
    g_objects->hfsNames.reset();
    g_objects->volumes.reset();
    g_objects->store.reset();
    g_objects->fsKinds.reset();
    g_objects->status.reset();
    g_objects->adapter.reset();
    g_objects->itemLocks.reset();
    g_objects->header.reset();
    delete g_objects;
    g_objects = nullptr;
    CloseLogFile();
}

bool IsRavelcoreLoaded() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    return g_objects != nullptr;
}

CItemStoreLocks& ItemStoreLocks() { return Loaded(g_itemLocks); }
CAdapterState& AdapterState() { return Loaded(g_adapter); }
CStatusInfo& StatusInfo() { return Loaded(g_status); }
CFileSystemKinds& FileSystemKinds() { return Loaded(g_fsKinds); }
CUniversalFileSystem& UniversalFileSystem() { return Loaded(g_store); }
CVolumeManager& VolumeManager() { return Loaded(g_volumes); }
CHfsCharConverter& HfsCharConverter() { return Loaded(g_hfsNames); }

}  // namespace ravelcore
