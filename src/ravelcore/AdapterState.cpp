/*
 * Serves the shared adapter state with a readiness test and consistency checks, and the engine
 * with helpers for on-disk numbers. The RAID checks come in pairs: the form without an argument
 * passes currentConfig to the form that takes a configuration, so one set of rules serves both.
 * The checks take no lock, so a caller that needs a steady currentConfig must see to that itself.
 */
#include "ravelcore/AdapterState.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/StringTools.h"

namespace ravelcore {

void CTracedCriticalSection::Enter(const char*, int32_t) { m_section.Enter(); }
void CTracedCriticalSection::Leave(const char*, int32_t) { m_section.Leave(); }
bool CTracedCriticalSection::TryEnter(const char*, int32_t) { return m_section.TryEnter(); }

// Three separate atomic reads, so the answer can be out of date at once. A cancel flag left set
// makes it false, which is why CmdFsAutodetect and CmdStartTheFsScan clear that flag before they
// ask.
bool IsAdapterReady() {
    const CAdapterState& state = AdapterState();
    return state.initialised.load() != 0 && state.cancel.load() == 0 && state.shutdown.load() == 0;
}

void PostStatusText(const WideString& text) { StatusInfo().SetStatusText(text); }

namespace {

bool IsSoftwareOrHardware(const tag_raidconfig& config) { return config.type == 1 || config.type == 2; }
bool IsGoodMember(const tag_raidmember& member) { return member.state == 1 || member.state == 3; }
// The members in use; a count beyond the 32 entries reads no further.
uint32_t UsedMembers(const tag_raidconfig& config) { return std::min(config.memberCount, RAID_MEMBERS); }

}  // namespace

int32_t CheckStripedConfig(const tag_raidconfig& config) {
    if (!IsSoftwareOrHardware(config) || config.stripSize % 512 != 0) return 100;
    for (uint32_t i = 0; i < UsedMembers(config); ++i) {
        const uint32_t state = config.members[i].state;
        // Striping has no redundancy, so a single member in one of these states fails the whole
        // array.
        if (state == 0 || state == 2 || state == 4) return 2;
    }
    return 0;
}

int32_t CheckMirroredConfig(const tag_raidconfig& config) {
    if (!IsSoftwareOrHardware(config) || config.stripSize % 512 != 0) return 100;
    // Every mirror member holds the full data, so the first good one settles the answer.
    for (uint32_t i = 0; i < UsedMembers(config); ++i)
        if (IsGoodMember(config.members[i])) return 0;
    return config.memberCount > 0 ? 2 : 1;
}

int32_t CheckParityConfig(const tag_raidconfig& config) {
    if (!IsSoftwareOrHardware(config)) return 100;
    // The minimum of three also keeps memberCount - 1 below from wrapping round at zero.
    if (config.stripSize % 512 != 0 || config.memberCount < 3) return 1;
    uint32_t good = 0;
    for (uint32_t i = 0; i < UsedMembers(config); ++i) good += IsGoodMember(config.members[i]) ? 1 : 0;
    // Parity can rebuild one member: of 5 members, 4 good ones pass and 3 give 2.
    if (good < config.memberCount - 1) return 2;
    switch (config.raid5Layout) {
        case 1:
        case 2:
        case 4:
        case 5:
            return 0;
        case 3:
        case 6:
            return config.raid5Delay >= 1 ? 0 : 1;
        default:  // 0, and layouts the volume cannot read
            return 1;
    }
}

int32_t CheckStripedConfig() { return CheckStripedConfig(AdapterState().currentConfig); }
int32_t CheckMirroredConfig() { return CheckMirroredConfig(AdapterState().currentConfig); }
int32_t CheckParityConfig() { return CheckParityConfig(AdapterState().currentConfig); }

void NormalizeTargetFolder(const char* folder, WideString& target) {
    // Cleared before the conversion, so a folder that raises leaves an empty target and not the
    // previous one.
    target.clear();
    if (!folder || !*folder) return;
    target = CStringConverter(folder).GetWide();
    if (target.back() != u'\\') target = IncludeTrailingBackslashW(target);
}

uint16_t ReadBigEndianU16(const void* p) { return BE16(static_cast<const uint8_t*>(p)); }
// The bits are read unsigned and then taken as signed: FF FE gives -2.
int16_t ReadBigEndianI16(const void* p) { return static_cast<int16_t>(BE16(static_cast<const uint8_t*>(p))); }
uint32_t ReadBigEndianU32(const void* p) { return BE32(static_cast<const uint8_t*>(p)); }
uint64_t ReadBigEndianU64(const void* p) { return BE64(static_cast<const uint8_t*>(p)); }
WideChar ReadBigEndianWChar(const void* p) { return static_cast<WideChar>(BE16(static_cast<const uint8_t*>(p))); }

// Reverses inside the target, so the source stays as it is; the two must not overlap. 12 34 56 78
// becomes 78 56 34 12.
void CopyReversedBytes(const void* source, void* target, size_t n) {
    std::memcpy(target, source, n);
    auto* bytes = static_cast<uint8_t*>(target);
    std::reverse(bytes, bytes + n);
}

// An empty range counts as zero, and nothing is read for it.
bool IsZeroBuffer(const void* buffer, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

}  // namespace ravelcore
