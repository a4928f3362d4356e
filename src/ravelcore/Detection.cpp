/*
 * Finds the RAID configuration by trial. AutoDetect takes a forced configuration if there is one;
 * otherwise it enumerates candidates from detectionConfig into testList, assembles the shared
 * volume for each, tests the file system on it and rates the findings. The best rate wins, ties
 * are settled by a closer look at the structures, and the winner is copied to currentConfig.
 * Volume and volume manager hold the state of the last candidate tried, so results must be read
 * right after each test and the winner assembled again at the end.
 */
#include "ravelcore/Detection.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "platform/Types.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/Logger.h"
#include "ravelcore/VolumeManager.h"

namespace ravelcore {

namespace {

constexpr uint32_t LEVEL_STRIPED = 1;
constexpr uint32_t LEVEL_MIRRORED = 2;
constexpr uint32_t LEVEL_PARITY = 6;
constexpr uint32_t STATE_OPERABLE = 1;
constexpr uint32_t STATE_READ_ERRORS = 3;
constexpr uint32_t STATE_REMOVED = 4;
constexpr uint32_t TYPE_WHOLE_DRIVES = 2;
constexpr uint32_t FIRST_STRIP = 1024;
constexpr uint32_t LAST_STRIP = 262144;
constexpr uint32_t STRIP_SIZES = 9;  // 1 KiB doubling to 256 KiB
constexpr uint32_t POSITION_BOUND = 32;
constexpr uint32_t PARITY_DELAYS[] = {1, 2, 4, 8, 16};
// Four layouts use a single delay, 4 * 9 = 36, and two use all five, 2 * 9 * 5 = 90. This must
// match the loops in AddParityTests, because CountCandidates relies on it.
constexpr uint32_t PARITY_PER_ORDER = 4 * STRIP_SIZES + 2 * STRIP_SIZES * 5;  // 126
constexpr int32_t NO_RATE_YET = -131072;

const WideString FAILED_TEXT = u"The Operation failed. Manual Configuration must be used.";
const WideString WRONG_COUNT_TEXT = u"Wrong number of dries in the RAID";

// Turns each byte into one wide character, which is right for ASCII text. The step through
// unsigned char keeps bytes above 7F from being sign-extended.
WideString Widen(const char* text) {
    WideString wide;
    for (; *text; ++text) wide.push_back(WideChar(static_cast<unsigned char>(*text)));
    return wide;
}

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
    // Tested by division before multiplying, as the product itself would already have wrapped.
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// The factorial: 4 members have 24 orders, 0 or 1 member has one. From 21 members on it saturates
// at UINT64_MAX and so stays above any smaller limit.
uint64_t Orders(uint32_t count) {
    uint64_t orders = 1;
    for (uint32_t k = 2; k <= count; ++k) orders = SaturatingProduct(orders, k);
    return orders;
}

// The enumeration of member orders over one description into one list.
class CCandidateBuilder {
public:
    // Keeps references, so the description, the list and the flag must outlive the builder. The
    // description is also written to: its inUse marks record which members are already placed.
    CCandidateBuilder(tag_raidconfig& description, TRaidTestList& list, const std::atomic<uint8_t>& cancel)
        : m_description(description), m_list(list), m_cancel(cancel) {
        m_count = description.memberCount;
        m_candidate.config.level = description.level;
        m_candidate.config.type = description.type;
        m_candidate.config.memberCount = description.memberCount;
        m_candidate.config.stripSize = description.stripSize;
        m_candidate.config.raid5Layout = description.raid5Layout;
        m_candidate.config.raid5Delay = description.raid5Delay;
    }

    // The recursion has two phases. While p is below the member count it places members; after
    // that each further step appends one candidate and doubles the strip size. Three members give
    // 3! * 9 = 54 candidates. The bound on p covers both phases, so 25 members leave room for 32 -
    // 25 = 7 strip sizes, and CountCandidates has to follow the same rule.
    void AddStripedTests(uint32_t p, uint32_t strip) {
        if (Cancelled() || p >= POSITION_BOUND) return;
        if (p < m_count) {
            EachFreeMember(p, [&] { AddStripedTests(p + 1, strip); });
            return;
        }
        if (strip > LAST_STRIP) return;
        m_candidate.rate = 0;
        m_candidate.config.type = TYPE_WHOLE_DRIVES;
        m_candidate.config.stripSize = strip;
        Append();
        AddStripedTests(p + 1, strip * 2);
    }

    void AddMirroredTests(uint32_t p) {
        if (Cancelled() || p >= POSITION_BOUND) return;
        if (p < m_count) {
            EachFreeMember(p, [&] { AddMirroredTests(p + 1); });
            return;
        }
        // The first position is marked operable and the others as having read errors, so the
        // orders of the same drives differ in which copy comes first. Drives A and B give A then
        // B, and B then A. Removed members keep their state.
        for (uint32_t k = 0; k < m_count; ++k) {
            tag_raidmember& member = m_candidate.config.members[k];
            if (member.state != STATE_REMOVED) member.state = k == 0 ? STATE_OPERABLE : STATE_READ_ERRORS;
        }
        m_candidate.rate = 0;
        m_candidate.config.type = TYPE_WHOLE_DRIVES;
        // Mirrored data is not striped, so a single strip size is enough.
        m_candidate.config.stripSize = LAST_STRIP;
        Append();
    }

    void AddParityTests() {
        // Starts from an empty candidate, dropping the strip size, layout and delay that the
        // constructor copied, since the loops below try every value themselves.
        m_candidate = tag_raidproberesult();
        m_candidate.config.level = LEVEL_PARITY;
        m_candidate.config.type = TYPE_WHOLE_DRIVES;
        m_candidate.config.memberCount = m_count;
        for (uint32_t layout = 1; layout <= 6; ++layout) {
            const bool delayed = layout == 3 || layout == 6;
            for (uint32_t strip = FIRST_STRIP; strip <= LAST_STRIP; strip *= 2) {
                for (uint32_t delay : PARITY_DELAYS) {
                    // Layouts other than 3 and 6 are tried with delay 1 alone; more delays would
                    // only add equal candidates.
                    if (!delayed && delay != 1) break;
                    if (Cancelled()) return;
                    m_candidate.rate = 0;
                    m_candidate.config.raid5Layout = layout;
                    m_candidate.config.stripSize = strip;
                    m_candidate.config.raid5Delay = delay;
                    for (uint32_t k = 0; k < RAID_MEMBERS; ++k)
                        m_candidate.config.members[k].state = k < m_count ? STATE_OPERABLE : 0;
                    // Every combination of layout, strip and delay runs through all the orders: 3
                    // members give 126 * 6 = 756 candidates.
                    AddParityOrders(0);
                }
            }
        }
    }

private:
    void AddParityOrders(uint32_t p) {
        if (Cancelled()) return;
        if (p < m_count) {
            EachFreeMember(p, [&] { AddParityOrders(p + 1); });
            return;
        }
        Append();
    }

    // Places every free description member at position p in turn and runs
    // next; a removed member stays missing (drive 0, state 4) so that the
    // volume rebuilds it.
    template <class Next>
    void EachFreeMember(uint32_t p, Next next) {
        const uint32_t members = m_count < RAID_MEMBERS ? m_count : RAID_MEMBERS;
        for (uint32_t i = 0; i < members; ++i) {
            if (Cancelled()) return;
            tag_raidmember& source = m_description.members[i];
            if (source.inUse) continue;
            // The mark keeps a drive from appearing twice in one order, and taking it back after
            // next() frees the drive for other positions. If next() throws, the mark stays, which
            // is why BuildTheListOfTests clears them all first.
            source.inUse = 1;
            tag_raidmember& target = m_candidate.config.members[p];
            const bool removed = source.state == STATE_REMOVED;
            // Candidates number drives from 1 because 0 stands for a missing drive: drive 0 of the
            // description becomes 1.
            target.driveId = removed ? 0 : source.driveId + 1;
            target.state = removed ? STATE_REMOVED : STATE_OPERABLE;
            target.startOffset = source.startOffset;  // the member's area goes with its drive
            target.length = source.length;
            next();
            source.inUse = 0;
        }
    }

    void Append() {
        // A second barrier behind the count made in BuildTheListOfTests, in case the two ever
        // disagree.
        if (m_list.size() >= DETECTION_MAX_CANDIDATES) throw std::length_error("too many candidates");
        m_list.push_back(m_candidate);
    }

    bool Cancelled() const { return m_cancel.load() != 0; }

    tag_raidconfig& m_description;
    TRaidTestList& m_list;
    const std::atomic<uint8_t>& m_cancel;
    uint32_t m_count = 0;
    tag_raidproberesult m_candidate;
};

// Candidates rated as the best one assemble volumes that the test could
// not tell apart: with large strips its samples lie in a few rows, which
// several layouts and member orders place alike. The file system's check of
// its structures elsewhere on the volume decides among them; the earlier of
// equals stays, and a stop keeps what was chosen so far.
int32_t BreakTies(int32_t depth, CAdapterState& state, int32_t best) {
    TRaidTestList& list = state.testList;
    const int32_t rate = list[size_t(best)].rate;
    // The count includes the best candidate itself, so less than 2 means that it has no rival.
    if (std::count_if(list.begin(), list.end(), [&](const tag_raidproberesult& r) { return r.rate == rate; }) < 2)
        return best;
    int32_t chosen = best;
    int32_t chosenScore = -1;
    // Starting at best misses no rival, because ChooseBestCandidate returns the earliest candidate
    // with the top rate.
    for (size_t i = size_t(best); i < list.size(); ++i) {
        if (list[i].rate != rate) continue;
        if (state.cancel.load() != 0 || state.shutdown.load() != 0) break;
        // Each rival is assembled and tested again, because the structure check works on what the
        // latest test left behind. On return the volume belongs to the last rival tried, not
        // necessarily to the chosen one.
        state.volume.InitRaidWithConfig(depth, list[i].config);
        TestFileSystem(depth);
        const int32_t score = VolumeManager().CheckTestedStructures(depth);
        OutLogMsg(depth, "Config Id: %-3d; Structures: %-8d; \r\n", int(i), int(score));
        if (score > chosenScore) {
            chosen = int32_t(i);
            chosenScore = score;
        }
    }
    return chosen;
}

}  // namespace

// Works in 64 bits and clamps at the end, since the two counts can exceed the range of the result.
// With both records found, 50 good and 0 bad give 200 + 100 + 50 + 200 = 550; a single bad one
// removes the bonus and gives 349.
int32_t RateTestResults(bool mbr, bool boot, uint32_t good, uint32_t bad) {
    int64_t rate = (mbr ? 200 : 0) + (boot ? 100 : 0) + int64_t(good) - int64_t(bad);
    if (mbr && boot && good > 20 && bad == 0) rate += 200;
    if (rate > INT32_MAX) rate = INT32_MAX;
    if (rate < INT32_MIN) rate = INT32_MIN;
    return int32_t(rate);
}

int32_t ChooseBestCandidate(int32_t depth, const TRaidTestList& list) {
    OutLogMsg(depth, "Analyzing... \r\n");
    int32_t best = -1;
    int32_t bestRate = NO_RATE_YET;
    for (size_t i = 0; i < list.size(); ++i) {
        const int32_t rate = list[i].rate;
        OutLogMsg(depth, "Config Id: %-3d; Rate: %-8d; \r\n", int(i), int(rate));
        // The strict comparison keeps the earliest of equal rates, on which BreakTies depends.
        // When no rate exceeds the threshold the answer is -1.
        if (rate > DETECTION_THRESHOLD && rate > bestRate) {
            best = int32_t(i);
            bestRate = rate;
        }
    }
    OutLogMsg(depth, "Done... \r\n");
    return best;
}

// Computes how many candidates the builder would append, without building them, so its rules must
// change together with the Add methods. The maximum value stands for more members than a
// configuration can hold, and an unknown level gives 0.
uint64_t CountCandidates(const tag_raidconfig& description) {
    const uint32_t count = description.memberCount;
    if (count > RAID_MEMBERS) return UINT64_MAX;
    switch (description.level) {
        case LEVEL_STRIPED: {
            const uint32_t strips = count >= POSITION_BOUND ? 0 : std::min(STRIP_SIZES, POSITION_BOUND - count);
            return SaturatingProduct(Orders(count), strips);
        }
        case LEVEL_MIRRORED:
            return count >= POSITION_BOUND ? 0 : Orders(count);
        case LEVEL_PARITY:
            return SaturatingProduct(Orders(count), PARITY_PER_ORDER);
        default:
            return 0;
    }
}

bool BuildTheListOfTests(int32_t depth, tag_raidconfig& description, TRaidTestList& list) {
    CLogger l_oLogger("BuildTheListOfTests", depth, true);
    return RC_GUARDED("BuildTheListOfTests", false, [&](CCheckpoint& cp) {
        list.clear();
        // Marks left by a build that ended in an exception would silently leave those members out
        // of every order.
        for (tag_raidmember& member : description.members) member.inUse = 0;
        const uint32_t level = description.level;
        if (level != LEVEL_STRIPED && level != LEVEL_MIRRORED && level != LEVEL_PARITY) return false;
        // Refused before anything is stored: more members than entries, or
        // more candidates than could ever be tested.
        if (description.memberCount > RAID_MEMBERS) return false;
        if (CountCandidates(description) > DETECTION_MAX_CANDIDATES) {
            OutLogMsg(depth, "Too many configurations to test: %u members \r\n", unsigned(description.memberCount));
            return false;
        }
        RC_CHECKPOINT(cp);
        const uint32_t count = description.memberCount;
        // A cancel during the enumeration leaves a shorter list and still returns true; the test
        // loop in AutoDetect checks the same flag before its first candidate.
        CCandidateBuilder builder(description, list, AdapterState().cancel);
        if (level == LEVEL_STRIPED) {
            // A wrong member count posts a text but does not stop the build; the same holds for
            // the other two levels.
            if (count < 2) PostStatusText(WRONG_COUNT_TEXT);
            builder.AddStripedTests(0, FIRST_STRIP);
        } else if (level == LEVEL_MIRRORED) {
            if (count == 0) PostStatusText(WRONG_COUNT_TEXT);
            builder.AddMirroredTests(0);
        } else {
            if (count < 3) PostStatusText(WRONG_COUNT_TEXT);
            builder.AddParityTests();
        }
        for (tag_raidmember& member : description.members) member.inUse = 0;
        return true;
    });
}

bool TestFileSystem(int32_t depth) {
    CLogger l_oLogger("TestFileSystem", depth, true);
    return RC_GUARDED("TestFileSystem", false, [&](CCheckpoint&) {
        try {
            // The findings stay in the volume manager, where AutoDetect reads them; it does not
            // use the returned value.
            return VolumeManager().TestConfiguration(depth);
        } catch (...) {
            PostStatusText(u"General software error.");
            throw;
        }
    });
}

// Source and target must be different objects, because each target member is reset before it is
// filled. The reset keeps values of the previous configuration from surviving in fields that are
// not copied here.
void CopyRaidConfig(int32_t depth, const tag_raidconfig& source, tag_raidconfig& target) {
    CLogger l_oLogger("CopyRaidConfig", depth, true);
    target.level = source.level;
    target.type = source.type;
    target.memberCount = source.memberCount;
    target.stripSize = source.stripSize;
    target.raid5Layout = source.raid5Layout;
    target.raid5Delay = source.raid5Delay;
    for (uint32_t k = 0; k < RAID_MEMBERS; ++k) {
        const tag_raidmember& from = source.members[k];
        tag_raidmember& to = target.members[k];
        to = tag_raidmember();
        to.driveId = from.driveId;
        to.state = from.state;
        to.inUse = from.inUse;
        to.failed = from.failed;
        to.startOffset = from.startOffset;
        to.length = from.length;
    }
}

void ForceToRaidConfig(const tag_fsforce& force, tag_raidconfig& target) {
    target = tag_raidconfig();
    target.level = RAID_LEVEL_NONE;
    target.level = uint32_t(force.level);
    target.type = TYPE_WHOLE_DRIVES;
    target.memberCount = uint32_t(force.raid.size());
    target.stripSize = uint32_t(uint64_t(force.stripSize) & 0xFFFFFFFFu);
    target.raid5Layout = uint32_t(force.raid5Layout);
    target.raid5Delay = uint32_t(force.raid5Delay);
    for (const tag_fsforce_raid& entry : force.raid) {
        // The reader keeps only positions and drives of 0..31.
        if (entry.position < 0 || uint32_t(entry.position) >= RAID_MEMBERS) continue;
        tag_raidmember& member = target.members[entry.position];
        member.inUse = 1;
        // Numbered from 1 as in the candidates: an entry with position 2 and drive 0 fills
        // members[2] with driveId 1. A later entry for the same position replaces the earlier one.
        member.driveId = uint32_t(entry.drive) + 1;
        member.state = STATE_OPERABLE;
    }
}

// Returns true once currentConfig and the volume hold a forced or detected configuration. On the
// paths that return false, currentConfig is left as it was.
bool AutoDetect(int32_t depth) {
    CLogger l_oLogger("AutoDetect", depth, true);
    CAdapterState& state = AdapterState();
    return RC_GUARDED("AutoDetect", false, [&](CCheckpoint& cp) {
        try {
            tag_fsforce force;
            // A file that names neither a level nor a member forces nothing.
            if (ReadForceFile(&force, depth) && (force.level != 0 || !force.raid.empty())) {
                OutLogMsg(depth, "Configuration forced by FsForce.txt \r\n");
                // A forced configuration is taken as it stands, without testing or rating.
                ForceToRaidConfig(force, state.currentConfig);
                state.volume.InitRaidWithConfig(depth, state.currentConfig);
                state.testList.clear();
                return true;
            }
            RC_CHECKPOINT(cp);
            PostStatusText(u"Initializing...");
            if (!BuildTheListOfTests(depth, state.detectionConfig, state.testList)) {
                state.testList.clear();
                PostStatusText(FAILED_TEXT);
                return false;
            }
            RC_CHECKPOINT(cp);
            const CVolumeManager& volumes = VolumeManager();
            const size_t n = state.testList.size();
            // A stop ends the trials, and the choice below goes on with the rates reached so far;
            // candidates not yet tried keep the rate 0 they were built with.
            for (size_t i = 0; i < n && state.cancel.load() == 0 && state.shutdown.load() == 0; ++i) {
                OutLogMsg(depth, "RAID Config ID: %.3d \r\n", int(i));
                char step[1024];
                std::snprintf(step, sizeof step, "Find the properties of RAID Step: %d from %d", int(i + 1), int(n));
                PostStatusText(Widen(step));
                tag_raidproberesult& candidate = state.testList[i];
                state.volume.InitRaidWithConfig(depth, candidate.config);
                TestFileSystem(depth);
                // Read straight after the test, since the next candidate overwrites these fields.
                candidate.rate = RateTestResults(volumes.m_bMbrFound != 0, volumes.m_bSbrFound != 0,
                                                 volumes.m_iGoodCount, volumes.m_iBadCount);
            }
            RC_CHECKPOINT(cp);
            int32_t best = ChooseBestCandidate(depth, state.testList);
            if (best >= 0) best = BreakTies(depth, state, best);
            if (best < 0) {
                state.testList.clear();
                PostStatusText(u"The configuration of RAID cannot be detected automatically.");
                return false;
            }
            PostStatusText(u"The configuration of RAID is detected.");
            // Copied before the list is cleared, because the winning configuration lives inside
            // it. The volume is then assembled anew, as it still holds the last candidate tried.
            CopyRaidConfig(depth, state.testList[size_t(best)].config, state.currentConfig);
            state.volume.InitRaidWithConfig(depth, state.currentConfig);
            state.testList.clear();
            return true;
        } catch (...) {
            // Posts the text and passes the exception on, so that the guard outside turns it into
            // false.
            PostStatusText(u"General software error.");
            throw;
        }
    });
}

// Puts the two entry points into the work table. The drive slots handed to autoDetect are not
// used, because the members to try come from detectionConfig.
void RegisterDetection(CAdapterState& adapter) {
    adapter.work.autoDetect = [](int32_t depth, tag_driveslot*) { return AutoDetect(depth); };
    adapter.work.testFileSystem = [](int32_t depth) { return TestFileSystem(depth); };
}

}  // namespace ravelcore
