// The exports whose work the engine does not have yet: each keeps its
// scope and boundary and answers its fall-back value, so that every name of
// the library binds. Each moves out of here when its work is built.
#include <atomic>

#include "ravelcore/AdapterState.h"
#include "ravelcore/CommandInterface.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/Logger.h"

namespace ravelcore::exports {

namespace {

int32_t Pending(const char* name, std::atomic<int32_t>& calls, int32_t fallback) {
    int32_t depth = 0;
    CLogger l_oLogger(name, depth, true);
    return GuardedCall(name, calls, __LINE__, [&](CCheckpoint&) { return fallback; }, fallback);
}

}  // namespace

int32_t CmdActivePartition(uint32_t /*slot*/, uint32_t /*partition*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdActivePartition", calls, static_cast<int32_t>(0));
}

int32_t CmdApplyFilter(const TFsFilter* /*filter*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdApplyFilter", calls, static_cast<int32_t>(1));
}

int32_t CmdFsRestart() {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdFsRestart", calls, static_cast<int32_t>(0));
}

int32_t CmdGetFileInfo(uint32_t /*index*/, TFsInfo* /*info*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdGetFileInfo", calls, static_cast<int32_t>(1));
}

int32_t CmdGetFsItemsCnt() {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdGetFsItemsCnt", calls, static_cast<int32_t>(0));
}

int32_t CmdGetFsRestartState(uint32_t* /*current*/, uint32_t* /*maximum*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdGetFsRestartState", calls, static_cast<int32_t>(0));
}

int32_t CmdGetRaidConfig(TRaidConfig* /*config*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdGetRaidConfig", calls, static_cast<int32_t>(0));
}

int32_t CmdGetRaidType() {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdGetRaidType", calls, static_cast<int32_t>(-1));
}

int32_t CmdGetStripSize() {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdGetStripSize", calls, static_cast<int32_t>(AdapterState().currentConfig.stripSize));
}

int32_t CmdReadFile(uint32_t /*index*/, int64_t /*offset*/, int64_t /*count*/, void* /*buffer*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdReadFile", calls, static_cast<int32_t>(1));
}

int32_t CmdSetDriveInRaid(uint32_t /*slot*/, uint32_t /*flag*/, uint32_t /*value*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdSetDriveInRaid", calls, static_cast<int32_t>(0));
}

int32_t CmdSetRaidConfig(const TRaidConfig* /*config*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdSetRaidConfig", calls, static_cast<int32_t>(1));
}

int32_t CmdSetRaidType(uint32_t /*type*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdSetRaidType", calls, static_cast<int32_t>(3));
}

int32_t CmdSetStripeSize(const char* /*text*/, char* /*error*/, uint32_t /*esize*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdSetStripeSize", calls, static_cast<int32_t>(0));
}

int32_t CmdUpdateFileInfo(uint32_t /*index*/, const TFsInfo* /*info*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("CmdUpdateFileInfo", calls, static_cast<int32_t>(1));
}

int32_t ReqGetDriveInfo(uint32_t /*slot*/, char* /*description*/, uint32_t /*dsize*/, char* /*sizes*/, uint32_t /*ssize*/, int64_t* /*size*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("ReqGetDriveInfo", calls, static_cast<int32_t>(0));
}

int32_t ReqGetPartitionInfo(uint32_t /*slot*/, uint32_t /*partition*/, uint16_t* /*text*/, uint32_t /*tsize*/, int64_t* /*start*/, int64_t* /*length*/) {
    static std::atomic<int32_t> calls{0};
    return Pending("ReqGetPartitionInfo", calls, static_cast<int32_t>(1));
}

}  // namespace ravelcore::exports
