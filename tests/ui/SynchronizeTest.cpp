#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <thread>

#include "UITestSupport.h"

namespace {

TEST(SynchronizeTest, CallFromAnotherLibrarysThreadRunsOnTheUserInterfaceThread) {
    void* library = dlopen(QN_SYNCPROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using TProbe = uint64_t (*)();
    auto probe = reinterpret_cast<TProbe>(dlsym(library, "QnSyncProbeRun"));
    ASSERT_NE(probe, nullptr);
    // The probe's thread waits in Synchronize while our WaitFor runs the call.
    EXPECT_EQ(probe(), std::hash<std::thread::id>{}(std::this_thread::get_id()));

    // Each library has a facade of its own over the one application.
    using TFacade = TApplication* (*)();
    auto facade = reinterpret_cast<TFacade>(dlsym(library, "QnSyncProbeApplication"));
    ASSERT_NE(facade, nullptr);
    EXPECT_NE(facade(), nullptr);
    EXPECT_NE(facade(), Application());
    EXPECT_EQ(facade(), facade());
    dlclose(library);
}

}  // namespace
