/*
 * Checks a volume's tree of folders and files: counters per file kind, check marks, show filters,
 * paths, cluster lookup, sorting, stored bytes and the XML report. The FileTree cases start from a
 * small tree whose counters are filled once it is built, then change marks or filters and compare
 * the results with worked numbers or with a fresh recount. BruteCount does that recount over the
 * leaves, and ExpectCountersMatchLeaves turns it into the compact records, flag bits and check
 * state a folder must report. The StoredVolume cases start from fixed partition data and compare
 * exact bytes, nodes read back and report lines. A file has one kind for counting and filtering,
 * with raw taking precedence over deleted, deleted over unknown, and normal left for the rest.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtils.h"
#include "engine/files/FileNodesFixture.h"

namespace {

// The three values are raw, deleted and unknown, in that order; a file with none of them set
// counts as normal.
constexpr TFileKind kDeleted{false, true, false};
constexpr TFileKind kUnknown{false, false, true};
constexpr TFileKind kRaw{true, false, false};
constexpr TFileKind kRawDeleted{true, true, false};

// Volume / R / { a.txt, Docs / { b.doc (deleted), Sub / { c (unknown), d (raw and deleted) } }, e (raw) },
// and the raw-files root beside R with two raw files.
class FileTree : public ::testing::Test {
protected:
    void SetUp() override {
        volume = NewStatic<TTestVolume>();
        root = AddFolder(*volume, u"R");
        // Each file size uses its own decimal place, so a total tells which files went into it:
        // 432105 is a, b, c, d and e, while 400000 is d alone.
        a = AddFile(*root, u"a.txt", 100);
        docs = AddFolder(*root, u"Docs");
        b = AddFile(*docs, u"b.doc", 2000, kDeleted);
        sub = AddFolder(*docs, u"Sub");
        c = AddFile(*sub, u"c", 30000, kUnknown);
        d = AddFile(*sub, u"d", 400000, kRawDeleted);
        e = AddFile(*root, u"e", 5, kRaw);
        rawRoot = AddFolder(*volume, u"Raw Files", true);
        r1 = AddFile(*rawRoot, u"r1.jpg", 7000000, kRaw);
        r2 = AddFile(*rawRoot, u"r2.jpg", 80000000, kRaw);
        // Counting waits until the tree is complete, because the later checks compare against
        // these counters. R and the raw-files root are siblings, so one call cannot cover both.
        CountBottomUp(*root);
        CountBottomUp(*rawRoot);
    }

    // The volume is the only owner here. The plain pointers below point into its tree and are
    // valid only as long as it lives.
    std::unique_ptr<TTestVolume> volume;
    TTestFolder *root, *docs, *sub, *rawRoot;
    TTestFile *a, *b, *c, *d, *e, *r1, *r2;
};

// The expected records of F by a walk over every leaf below it.
void BruteCount(TStaticTree& F, TCountersRecord (&Rec)[4]) {
    // Adds to Rec without clearing it, so that the recursion can gather a whole subtree into one
    // array. The caller must pass zeroed records.
    for (int32_t i = 0; i < F.GetChildrensCount(); ++i) {
        TStaticLeaf* child = F.GetChildren(i);
        if (auto* folder = dynamic_cast<TST_Folder*>(child)) {
            BruteCount(*folder, Rec);
        } else if (auto* file = dynamic_cast<TTestFile*>(child)) {
            // The order of the tests is the precedence of the kinds: d is both raw and deleted and
            // lands in record 3 only. The indexes 0 to 3 (normal, deleted, unknown, raw) must
            // match FolderCountersKinds and the shown array in ExpectCountersMatchLeaves.
            const int k = file->Raw ? 3 : file->Deleted ? 1 : file->Unknown ? 2 : 0;
            Rec[k].Size += file->Size;
            Rec[k].FilesCnt += 1;
            if (file->Selected) {
                Rec[k].CSize += file->Size;
                Rec[k].CFilesCnt += 1;
            }
        }
    }
}

void ExpectCountersMatchLeaves(TTestFolder& F, const TSR_Volume& V) {
    TCountersRecord want[4] = {};
    BruteCount(F, want);
    TCountersArray compact;
    uint32_t flags = 0;
    for (int k = 0; k < 4; ++k) {
        // A kind without files gets neither a record nor a flag, so later kinds move down. For
        // sub, want[2] and want[3] become compact[0] and compact[1].
        if (want[k].FilesCnt == 0) continue;
        compact.push_back(want[k]);
        flags |= FolderCountersKinds[k];
    }
    WideString name;
    F.GetName(name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    EXPECT_EQ(F.Counters(), compact);
    EXPECT_EQ(F.Flags & FOLDER_HAVE_COUNTERS_MASK, flags);
    // Counters cover hidden kinds as well, but the check state looks only at shown ones. Hence the
    // records are compared above without the filters, and the filters enter only here.
    const bool shown[4] = {V.FFilterShowNormal, V.FFilterShowDeleted, V.FFilterShowUnknown, V.FFilterShowRaw};
    uint32_t all = 0, checked = 0;
    for (int k = 0; k < 4; ++k)
        if (shown[k]) all += want[k].FilesCnt, checked += want[k].CFilesCnt;
    // Zero checked files must be tested first: in an empty folder, or one whose files are all
    // hidden, both numbers are 0, and the folder has to read as not selected rather than fully
    // selected.
    const TFolderSelectionState state = checked == 0 ? ssNotSelected : checked == all ? ssSelected : ssPartiallySelected;
    EXPECT_EQ(F.GetSelectedState(), state);
    // Descends into the subfolders, so a folder with wrong counters is found even where the totals
    // of its parent happen to be right. The scoped traces then give the names on the way down.
    for (int32_t i = 0; i < F.GetChildrensCount(); ++i)
        if (auto* folder = dynamic_cast<TTestFolder*>(F.GetChildren(i))) ExpectCountersMatchLeaves(*folder, V);
}

TEST_F(FileTree, RandomSelectionKeepsEveryFolderEqualToALeafRecount) {
    TTestFile* files[] = {a, b, c, d, e, r1, r2};
    TTestFolder* folders[] = {root, docs, sub, rawRoot};
    // The fixed seed repeats the same run, so a step number from a failure can be reached again.
    std::mt19937 rng(29);
    for (int step = 0; step < 400; ++step) {
        // Of eight outcomes, 0 to 3 change one file, 4 to 6 change a folder, and 7 flips one
        // filter.
        const unsigned op = rng() % 8;
        if (op < 4) {
            files[rng() % 7]->SetSelected(rng() % 2 == 0);
        } else if (op < 7) {
            folders[rng() % 4]->ChangeSelection(rng() % 2 == 0, rng() % 2 == 0);
        } else {
            bool* filters[] = {&volume->FFilterShowNormal, &volume->FFilterShowDeleted, &volume->FFilterShowUnknown,
                               &volume->FFilterShowRaw};
            // Nothing is recounted after a flip. The check state must therefore follow the filters
            // as they are when it is asked for, while the stored counters stay as they were.
            bool* f = filters[rng() % 4];
            *f = !*f;
        }
        SCOPED_TRACE("step " + std::to_string(step));
        ExpectCountersMatchLeaves(*root, *volume);
        ExpectCountersMatchLeaves(*rawRoot, *volume);
        // Counters carry over from step to step, so after one mismatch the later steps would only
        // repeat it. Stopping here leaves the step that caused it in the output.
        if (HasFailure()) return;
    }
}

TEST_F(FileTree, ARawDeletedFileIsCountedCheckedAndShownAsRaw) {
    d->SetSelected(true);
    EXPECT_EQ(sub->GetCRawFilesCount(), 1u);
    EXPECT_EQ(sub->GetCRawFilesSize(), 400000);
    EXPECT_EQ(sub->GetCDeletedFilesCount(), 0u);
    EXPECT_EQ(root->GetCRawFilesCount(), 1u);
    EXPECT_EQ(root->GetCDeletedFilesCount(), 0u);
    // Hiding deleted files must not hide d, since its raw kind decides; only the raw filter,
    // switched off further down, does.
    volume->FFilterShowDeleted = false;
    EXPECT_TRUE(d->GetFilteredVisible());
    volume->FFilterShowDeleted = true;
    volume->FFilterShowRaw = false;
    EXPECT_FALSE(d->GetFilteredVisible());
    // Checking all visible files with the deleted kind hidden checks d too:
    // its folder then shows fully checked.
    volume->FFilterShowRaw = true;
    volume->FFilterShowDeleted = false;
    d->SetSelected(false);
    // Both files of sub are shown at this point, c as unknown and d as raw, so both must end up
    // checked for the folder to read ssSelected.
    sub->ChangeSelection(true, true);
    EXPECT_TRUE(d->Selected);
    EXPECT_EQ(sub->GetSelectedState(), ssSelected);
}

TEST_F(FileTree, CheckingOneFileUpdatesEveryLevelOnceAndAgainChangesNothing) {
    c->SetSelected(true);
    // A second call with the same value must not add the file again: the folders above would
    // otherwise report 2 files and 60000 bytes instead of 1 and 30000.
    c->SetSelected(true);
    for (TTestFolder* f : {sub, docs, root}) {
        EXPECT_EQ(f->GetCUnknownFilesCount(), 1u);
        EXPECT_EQ(f->GetCUnknownFilesSize(), 30000);
        EXPECT_EQ(f->GetCFilesCount(), 1u);
    }
    c->SetSelected(false);
    for (TTestFolder* f : {sub, docs, root}) {
        EXPECT_EQ(f->GetCFilesCount(), 0u);
        EXPECT_EQ(f->GetCFilesSize(), 0);
        EXPECT_EQ(f->GetSelectedState(), ssNotSelected);
    }
}

TEST_F(FileTree, CountersAreCompactInKindOrder) {
    // sub holds unknown c and raw d: two records, unknown first.
    EXPECT_EQ(sub->Flags & FOLDER_HAVE_COUNTERS_MASK, FOLDER_HAVE_COUNTERS_UNKNOWN | FOLDER_HAVE_COUNTERS_RAW);
    // The index is a position in the compact array, not the number of the kind: raw is at 1 in
    // sub, which has two kinds, and at 3 in root, which has four. A missing kind gives -1.
    EXPECT_EQ(sub->GetCounterIndexByFlag(FOLDER_HAVE_COUNTERS_NORMAL), -1);
    EXPECT_EQ(sub->GetCounterIndexByFlag(FOLDER_HAVE_COUNTERS_UNKNOWN), 0);
    EXPECT_EQ(sub->GetCounterIndexByFlag(FOLDER_HAVE_COUNTERS_RAW), 1);
    EXPECT_EQ(root->GetCounterIndexByFlag(FOLDER_HAVE_COUNTERS_RAW), 3);
    EXPECT_EQ(root->GetFilesCount(), 5u);
    EXPECT_EQ(root->GetFilesSize(), 432105);
    EXPECT_EQ(docs->GetRawFilesSize(), 400000);
    EXPECT_EQ(docs->GetNormalFilesCount(), 0u);
    // File-system bits of the flags word are kept.
    sub->Flags |= 0x5;
    sub->UpdateSizeCounters();
    EXPECT_EQ(sub->Flags, 0x5u | FOLDER_HAVE_COUNTERS_UNKNOWN | FOLDER_HAVE_COUNTERS_RAW);

    // With deleted files alone, record 0 is the deleted one. The normal count must still be 0, so
    // a getter has to go through the kind's flag and cannot take the first record for normal.
    auto* onlyDeleted = AddFolder(*root, u"Gone");
    AddFile(*onlyDeleted, u"x", 9, kDeleted);
    onlyDeleted->UpdateSizeCounters();
    EXPECT_EQ(onlyDeleted->Counters().size(), 1u);
    EXPECT_EQ(onlyDeleted->GetCounterIndexByFlag(FOLDER_HAVE_COUNTERS_DELETED), 0);
    EXPECT_EQ(onlyDeleted->GetNormalFilesCount(), 0u);
    EXPECT_EQ(onlyDeleted->GetDeletedFilesSize(), 9);
}

TEST_F(FileTree, EmptyFolderShowsOnlyWhileEveryFilterIsOn) {
    auto* empty = AddFolder(*root, u"Empty");
    empty->UpdateSizeCounters();
    EXPECT_TRUE(empty->Counters().empty());
    EXPECT_EQ(empty->Flags & FOLDER_HAVE_COUNTERS_MASK, 0u);
    EXPECT_EQ(empty->GetFilesCount(), 0u);
    // No files means 0 checked of 0, which has to read as not selected.
    EXPECT_EQ(empty->GetSelectedState(), ssNotSelected);
    EXPECT_TRUE(empty->GetFilteredVisible());
    volume->FFilterShowUnknown = false;
    EXPECT_FALSE(empty->GetFilteredVisible());
}

TEST_F(FileTree, ShowFilters) {
    struct TCase {
        bool normal, deleted, unknown, raw;
        bool aShown, bShown, cShown, dShown, subShown;
        uint32_t docsFiltered, rootFilteredCount;
    };
    // The columns follow TCase. Docs holds b, c and d, and root adds a and e. Hiding raw takes d
    // from docs (3 to 2) and d and e from root (5 to 3). Hiding deleted takes only b, as d counts
    // as raw.
    const TCase cases[] = {
        {true, true, true, true, true, true, true, true, true, 3, 5},
        {false, true, true, true, false, true, true, true, true, 3, 4},
        {true, false, true, true, true, false, true, true, true, 2, 4},
        {true, true, false, true, true, true, false, true, true, 2, 4},
        {true, true, true, false, true, true, true, false, true, 2, 3},
        {true, true, false, false, true, true, false, false, false, 1, 2},
        {false, false, false, false, false, false, false, false, false, 0, 0},
    };
    for (const TCase& t : cases) {
        volume->FFilterShowNormal = t.normal;
        volume->FFilterShowDeleted = t.deleted;
        volume->FFilterShowUnknown = t.unknown;
        volume->FFilterShowRaw = t.raw;
        SCOPED_TRACE(testing::Message() << t.normal << t.deleted << t.unknown << t.raw);
        EXPECT_EQ(a->GetFilteredVisible(), t.aShown);
        EXPECT_EQ(b->GetFilteredVisible(), t.bShown);
        EXPECT_EQ(c->GetFilteredVisible(), t.cShown);
        EXPECT_EQ(d->GetFilteredVisible(), t.dShown);
        EXPECT_EQ(sub->GetFilteredVisible(), t.subShown);
        // Sub is the only folder in docs, so docs has a subfolder to show exactly when sub is
        // shown. With unknown and raw both hidden, neither c nor d is left and sub goes too.
        EXPECT_EQ(docs->GetHaveSubFolders(), t.subShown);
        EXPECT_EQ(docs->GetFilteredFilesCount(), t.docsFiltered);
        EXPECT_EQ(root->GetFilteredFilesCount(), t.rootFilteredCount);
    }
}

TEST(FileNodes, FiltersOutsideAVolumeRaiseInvalidCast) {
    // The filters live on the volume, so a node needs one above it to answer. A plain root of
    // another class, or no parent at all, raises EInvalidCast, whereas FindVolume reports the
    // absence with nullptr.
    TStaticRoot plainRoot;
    auto* folder = AddFolder(plainRoot, u"F");
    auto* file = AddFile(*folder, u"f", 1);
    EXPECT_THROW(folder->GetFilteredVisible(), EInvalidCast);
    EXPECT_THROW(folder->GetSelectedState(), EInvalidCast);
    EXPECT_THROW(file->GetFilteredVisible(), EInvalidCast);
    auto loose = NewStatic<TTestFile>();
    EXPECT_THROW(loose->GetFilteredVisible(), EInvalidCast);
    EXPECT_EQ(loose->FindVolume(), nullptr);
}

TEST_F(FileTree, Paths) {
    struct TCase {
        // Selects the cast used in the loop and must agree with the real class of node, since
        // static_cast does not check it.
        bool isFile;
        TStaticLeaf* node;
        bool includeName;
        std::u16string path;
    };
    // A folder's path ends in a backslash, and without its own name it is the path of the parent.
    // The volume adds no part of its own, so root without its name gives an empty path.
    const TCase cases[] = {
        {true, a, true, u"R\\a.txt"},     {true, a, false, u"R\\"},
        {true, c, true, u"R\\Docs\\Sub\\c"}, {true, b, false, u"R\\Docs\\"},
        {false, docs, true, u"R\\Docs\\"}, {false, docs, false, u"R\\"},
        {false, root, true, u"R\\"},       {false, root, false, u""},
        {true, r1, true, u"Raw Files\\r1.jpg"},
    };
    for (const TCase& t : cases) {
        // The text put in beforehand shows that GetPath replaces what the string held; the case
        // with an empty result would catch a path that is only appended.
        WideString path = u"stale";
        if (t.isFile)
            static_cast<TSL_File*>(t.node)->GetPath(t.includeName, path);
        else
            static_cast<TST_Folder*>(t.node)->GetPath(t.includeName, path);
        EXPECT_EQ(path, t.path);
    }
    EXPECT_EQ(c->FindVolume(), volume.get());
}

TEST_F(FileTree, MaxPathAndSizeOfCheckedFiles) {
    EXPECT_EQ(volume->GetMaxPathSelected(), 0);
    EXPECT_EQ(volume->GetMaxFileSizeSelected(), 0);
    // Checking a (in R) counts the longest name in R and every checked
    // folder below: nothing below R is checked yet, so "R\a.txt" (7).
    a->SetSelected(true);
    EXPECT_EQ(volume->GetMaxPathSelected(), 7);
    EXPECT_EQ(volume->GetMaxFileSizeSelected(), 100);
    // With c checked, R\Docs\ and R\Docs\Sub\ count: "R\Docs\b.doc" and
    // "R\Docs\Sub\c" (both 12), b unchecked.
    c->SetSelected(true);
    EXPECT_EQ(volume->GetMaxPathSelected(), 12);
    EXPECT_EQ(volume->GetMaxFileSizeSelected(), 30000);
    // The raw-files root is looked at too: "Raw Files\" (10) + "r2.jpg" (6),
    // counted although only r1 is checked.
    sub->ChangeSelection(false, false);
    a->SetSelected(false);
    r1->SetSelected(true);
    EXPECT_EQ(volume->GetMaxPathSelected(), 16);
    EXPECT_EQ(volume->GetMaxFileSizeSelected(), 7000000);
}

TEST_F(FileTree, EncryptedSelected) {
    // Encrypted and checked must meet in the same file. With b encrypted but unchecked, checking
    // the unencrypted a still gives false.
    b->Encrypted = true;
    EXPECT_FALSE(EncryptedSelected(*root));
    a->SetSelected(true);
    EXPECT_FALSE(EncryptedSelected(*root));
    b->SetSelected(true);
    EXPECT_TRUE(EncryptedSelected(*root));
    EXPECT_TRUE(volume->GetEncryptedFilesSelected());
    EXPECT_FALSE(EncryptedSelected(*rawRoot));
}

TEST_F(FileTree, FindItemsThatIntersectWithRunList) {
    auto stream = [](TStreamFlags flags, TRunList runs) {
        TStreamInfo s;
        s.Flags = flags;
        s.RunList = std::move(runs);
        return s;
    };
    // A run is a start cluster and a length: {100, 10} covers 100 to 109, so the query at 109
    // below finds a and the one at 110 does not.
    a->Streams = {stream(0, {{100, 10}})};
    b->Streams = {stream(StreamFlagBit(sfResident), {{200, 5}})};  // resident: its runs are not clusters
    // In a sparse stream the run at 0 is a hole with no clusters behind it, so only {300, 2} may
    // be returned.
    c->Streams = {stream(StreamFlagBit(sfSparse), {{0, 50}, {300, 2}})};
    d->Streams = {stream(0, {{0, 4}}), stream(0, {{150, 1}})};  // LCN 0 without sparse is a real run
    r1->Streams = {stream(0, {{500, 10}})};

    TRunList clusters;
    c->GetAllDataStreamsClusters(clusters);
    EXPECT_EQ(clusters, (TRunList{{300, 2}}));
    // The list still holds the clusters of c. The expected value has only those of d, so the call
    // must replace the contents.
    d->GetAllDataStreamsClusters(clusters);
    EXPECT_EQ(clusters, (TRunList{{0, 4}, {150, 1}}));

    struct TCase {
        TRunList query;
        std::vector<TTestFile*> found;
    };
    // Results come in tree order, and d appears once although two of its streams match. The query
    // {201, 2} lies inside the run of the resident b and finds nothing; only {301, 1} brings in c.
    const std::vector<TCase> cases = {
        {{}, {}},
        {{{109, 1}}, {a}},
        {{{110, 1}}, {}},
        {{{0, 3}}, {d}},
        {{{0, 600}}, {a, c, d, r1}},
        {{{201, 2}, {301, 1}}, {c}},
        {{{505, 1}}, {r1}},
    };
    // Only the address matters: the search must hand the caller's pointer to the handler
    // unchanged.
    int param = 0;
    for (const TCase& t : cases) {
        std::vector<TTestFile*> found;
        volume->FindItemsThatIntersectWithRunList(t.query, &param, [&](TSL_File* f, void* p) {
            EXPECT_EQ(p, &param);
            found.push_back(static_cast<TTestFile*>(f));
        });
        EXPECT_EQ(found, t.found);
    }
    volume->FindItemsThatIntersectWithRunList({{0, 1000}}, nullptr, nullptr);  // no handler: nothing happens
}

TEST(FileNodes, ComparersPutFoldersFirstInBothDirections) {
    auto volume = NewStatic<TTestVolume>();
    auto* root = AddFolder(*volume, u"R");
    auto* big = AddFolder(*root, u"b-folder");
    AddFile(*big, u"x", 1000);
    AddFile(*big, u"y", 1000);
    auto* small = AddFolder(*root, u"A-folder");
    AddFile(*small, u"z", 10);
    // The folder comparisons use these counters: 2000 bytes in two files for big, 10 bytes in one
    // for small.
    CountBottomUp(*root);
    auto* f1 = AddFile(*root, u"a-file", 50);
    auto* f2 = AddFile(*root, u"B-FILE", 50);
    // Big and f1 share each of their three times, so the folder-first result in the loop below
    // cannot come from the times themselves.
    big->MTime = f1->MTime = 2;
    small->MTime = f2->MTime = 1;
    big->CTime = f1->CTime = 3;
    big->ATime = f1->ATime = 4;

    EXPECT_EQ(CompareFileFolder_Name(f1, big), 1);
    EXPECT_EQ(CompareFileFolder_Name(big, f1), -1);
    EXPECT_EQ(CompareFileFolder_Name(small, big), -1);  // "A-folder" < "b-folder" without case
    EXPECT_EQ(CompareFileFolder_Name(f2, f1), 1);
    EXPECT_EQ(CompareFileFolder_Name(f1, f1), 0);
    EXPECT_EQ(CompareFileFolder_Path(f1, big), -1);  // "R\a-file" < "R\b-folder\": no folder-first rule

    using TCmp = int32_t (*)(TStaticLeaf*, TStaticLeaf*, int32_t);
    struct TCase {
        const char* name;
        TCmp cmp;
        int32_t folders;  // big against small
        int32_t files;    // f1 against f2
    };
    const TCase cases[] = {
        {"Size", CompareFileFolder_Size, 1, 0},
        {"FilesCount", CompareFileFolder_FilesCount, 1, 0},
        {"MTime", CompareFileFolder_MTime, 1, 1},
        {"CTime", CompareFileFolder_CTime, 1, 1},
        {"ATime", CompareFileFolder_ATime, 1, 1},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.name);
        for (int32_t dir : {1, -1}) {
            // The folder-first result carries the sign of dir, so a caller that multiplies by dir
            // to reverse the order gets 1 both ways and the file stays behind the folder. Two
            // folders or two files give the same result for either dir.
            EXPECT_EQ(t.cmp(f1, big, dir), dir);
            EXPECT_EQ(t.cmp(big, f1, dir), -dir);
            EXPECT_EQ(t.cmp(big, small, dir), t.folders);
            EXPECT_EQ(t.cmp(small, big, dir), -t.folders);
            EXPECT_EQ(t.cmp(f1, f2, dir), t.files);
            EXPECT_EQ(t.cmp(f2, f1, dir), -t.files);
        }
    }
    // The sizes were equal before and gave 0; a single byte must be enough to decide the order.
    f2->Size = 51;
    EXPECT_EQ(CompareFileFolder_Size(f1, f2, 1), -1);

    root->SortChildrensByName();
    std::vector<WideString> order;
    for (int32_t i = 0; i < root->GetChildrensCount(); ++i) {
        WideString n;
        // A child is either a folder or a file, so just one of the two casts succeeds and fills n.
        if (auto* f = dynamic_cast<TST_Folder*>(root->GetChildren(i))) f->GetName(n);
        if (auto* f = dynamic_cast<TSL_File*>(root->GetChildren(i))) f->GetName(n);
        order.push_back(n);
    }
    EXPECT_EQ(order, (std::vector<WideString>{u"A-folder", u"b-folder", u"a-file", u"B-FILE"}));
    EXPECT_EQ(volume->GetRootFolder(), root);
}

// Sorting by name reads each name once; the order must stay the one the
// quicksort by CompareFileFolder_Name gives, ties between names equal
// without case included, for ASCII, letters whose case folds meet (the
// Kelvin sign and K, the long s and s), other planes and, in the second
// round, names with unpaired surrogates that the collation refuses.
TEST(FileNodes, SortByNameKeepsTheComparerOrder) {
    const char16_t alphabet[] = {u'a', u'A', u'b', u'B', u'k', u'_', u'1', u'.', 0xE9, 0xC9, 0xDF, 0x212A, 0x17F, 0x4E2D};
    for (bool withInvalid : {false, true}) {
        SCOPED_TRACE(withInvalid ? "with unpaired surrogates" : "valid names");
        auto volume = NewStatic<TTestVolume>();
        auto* root = AddFolder(*volume, u"R");
        uint32_t seed = withInvalid ? 7 : 3;
        auto next = [&](uint32_t Range) {
            // The unsigned product wraps modulo 2^32 by definition, which keeps the sequence the
            // same everywhere. The upper 16 bits are used because the low bits of such a generator
            // repeat after a short period.
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % Range;
        };
        for (int i = 0; i < 600; ++i) {
            std::u16string name;
            // Lengths of 0 to 4 from a small alphabet make empty names and names equal without
            // case frequent among 600 nodes, which is what puts the order of ties to the test.
            const uint32_t length = next(5);
            for (uint32_t k = 0; k < length; ++k) {
                // The alphabet has 14 entries, so pick runs from 0 to 15: 14 adds a surrogate
                // pair, and 15 adds a lone surrogate in the second round but nothing in the first.
                const uint32_t pick = next(std::size(alphabet) + 2);
                if (pick < std::size(alphabet)) {
                    name.push_back(alphabet[pick]);
                } else if (pick == std::size(alphabet)) {
                    name += u"\U0001F600";
                } else if (withInvalid) {
                    name.push_back(char16_t(0xD800));
                }
            }
            if (next(3) == 0)
                AddFolder(*root, name.c_str());
            else
                AddFile(*root, name.c_str(), 1);
        }
        TPointersArray expected;
        // The pointers must be copied before the tree is sorted. Quicksort does not keep equal
        // elements in place, so both sorts have to start from the same order for their ties to
        // agree.
        for (int32_t i = 0; i < root->GetChildrensCount(); ++i) expected.push_back(root->GetChildren(i));
        QuickSort_PointersArray(expected, CompareFileFolder_Name);
        root->SortChildrensByName();
        ASSERT_EQ(int32_t(expected.size()), root->GetChildrensCount());
        // Counting the matches gives one failure with a number instead of up to 600 separate ones.
        int32_t same = 0;
        for (int32_t i = 0; i < root->GetChildrensCount(); ++i) same += expected[size_t(i)] == root->GetChildren(i);
        EXPECT_EQ(same, root->GetChildrensCount());
    }
}

// ---- stored forms and reports ----

class StoredVolume : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before any read: the reader builds nodes from registered classes, and the
        // read-back case expects a TTestVolume.
        RegisterTestNodeClasses();
        volume = NewStatic<TTestVolume>();
        volume->FPartitionNumber = 3;
        volume->FFlags = PRT_HAVE_PART_TAB | 0x85;
        // One sector value, then a start and an end for each of four entries. The second has equal
        // start and end and the last two are zero, so the report lists only the first, 63 to 1000.
        volume->FPartTab = {63, 63, 1000, 1000, 1000, 0, 0, 0, 0};
        volume->FVolumeStart = 0x11223344;
        volume->FVolumeSize = 2048;
        volume->FRank = 87.5;
    }
    std::unique_ptr<TTestVolume> volume;
};

TEST_F(StoredVolume, GoldenBytes) {
    TMemoryStream64 s;
    volume->SaveToStream(s);
    // Numbers are stored with the low byte first: 1000 is 0x3E8 and appears as E8 03 00 00. A
    // changed byte here means a changed stored form, so streams written earlier would no longer
    // match it.
    const std::vector<uint8_t> want = {
        0x01, 0x00, 0x00, 0x00, 0x00,                    // Ready, content id 0
        0x03, 0x00, 0x00, 0x00, 0x85, 0x00, 0x00, 0x01,  // number, flags
        0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,  // Sector, S1, E1
        0xE8, 0x03, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // S2, E2, S3
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // E3, S4, E4
        0x44, 0x33, 0x22, 0x11, 0x00, 0x08, 0x00, 0x00,                          // start, size
        0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x55, 0x40,                          // rank 87.5
    };
    EXPECT_EQ(s.Bytes(), want);
}

TEST_F(StoredVolume, ReadBackKeepsPartitionDataAndTurnsFiltersOn) {
    auto* root = AddFolder(*volume, u"R");
    // Setting the field directly leaves the counters alone, so UpdateSizeCounters has to run
    // before writing for the checked count of 1 to be there after reading.
    AddFile(*root, u"a", 10)->Selected = true;
    AddFile(*root, u"b", 20, kDeleted);
    AddFolder(*volume, u"Raw Files", true);
    root->UpdateSizeCounters();
    volume->FFilterShowDeleted = false;
    volume->FFilterShowRaw = false;

    TMemoryStream64 s;
    TStaticWriter(s).Write(*volume);
    // Writing leaves the position at the end, so the stream is rewound before it is read.
    s.SetPosition(0);
    std::unique_ptr<TStaticTree> tree = TStaticReader(s).Read();
    auto* back = dynamic_cast<TTestVolume*>(tree.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->FPartitionNumber, 3);
    EXPECT_EQ(back->FFlags, volume->FFlags);
    EXPECT_EQ(back->FPartTab, volume->FPartTab);
    EXPECT_EQ(back->FVolumeStart, volume->FVolumeStart);
    EXPECT_EQ(back->FVolumeSize, 2048u);
    EXPECT_EQ(back->FRank, 87.5);
    EXPECT_TRUE(back->FFilterShowDeleted && back->FFilterShowUnknown && back->FFilterShowNormal &&
                back->FFilterShowRaw);
    ASSERT_NE(back->GetRootFolder(), nullptr);
    ASSERT_NE(back->GetRawRoot(), nullptr);
    auto* rootBack = static_cast<TTestFolder*>(back->GetRootFolder());
    EXPECT_EQ(rootBack->Name, u"R");
    EXPECT_EQ(rootBack->Counters(), root->Counters());
    EXPECT_EQ(back->GetCFilesCount(), 1u);
    // Both files count, 10 + 20. If the hidden deleted kind had survived the round trip, the
    // result would be 10.
    EXPECT_EQ(back->GetFilteredFilesSize(), 30);
}

TEST(StoredCounters, BlockRunningPastTheStreamFailsAndKeepsTheOldCounters) {
    RegisterTestNodeClasses();
    auto volume = NewStatic<TTestVolume>();
    auto* root = AddFolder(*volume, u"R");
    AddFile(*root, u"a", 10);
    AddFile(*root, u"b", 20, kDeleted);
    root->UpdateSizeCounters();
    const TCountersArray before = root->Counters();

    TMemoryStream64 block;
    root->SaveCounters(block);
    // A count of 4 bytes, then 24 bytes for each of the two kinds, normal and deleted.
    ASSERT_EQ(block.Bytes().size(), 4u + 2 * 24);
    // A count of 1,000,000 records with two behind it.
    std::vector<uint8_t> bytes = block.Bytes();
    // The count has its low byte first, so 40 42 0F with the untouched 00 behind it is 0x0F4240,
    // or 1,000,000.
    bytes[0] = 0x40, bytes[1] = 0x42, bytes[2] = 0x0F;
    TMemoryStream64 truncated(bytes);
    try {
        root->LoadCounters(truncated);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Read Error");
    }
    // A failed load must leave the folder as it was, so the new records may replace the old ones
    // only once the block has been read in full.
    EXPECT_EQ(root->Counters(), before);

    // A whole tree stream cut inside the folder's counters block, which ends
    // the stream: the reader raises and frees every node it made (the
    // sanitizer build reports any leak).
    auto* last = AddFolder(*volume, u"Last");
    // Set by hand, as this folder has no files to count. There must be one flag for each record,
    // and the two kinds here are those the copied counters came from.
    last->Flags = FOLDER_HAVE_COUNTERS_NORMAL | FOLDER_HAVE_COUNTERS_DELETED;
    last->Counters() = before;
    TMemoryStream64 s;
    TStaticWriter(s).Write(*volume);
    std::vector<uint8_t> cut = s.Bytes();
    // The block is 52 bytes long. Taking off 30 removes the second record and 6 bytes of the
    // first, so the count of 2 is still readable and the failure falls among the records.
    cut.resize(cut.size() - 30);
    TMemoryStream64 in(cut);
    try {
        TStaticReader(in).Read();
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Read Error");
    }
    // The uncut stream must still read, which shows that the error above came from the cut alone.
    s.SetPosition(0);
    EXPECT_NE(TStaticReader(s).Read(), nullptr);
}

TEST_F(StoredVolume, GoldenReport) {
    auto* root = AddFolder(*volume, u"R&D");
    auto* a = AddFile(*root, u"a<1>.txt", 1234);
    // With every attribute set the file still counts only as raw: the folder totals below show 1
    // raw file of 1234 bytes and no deleted one.
    a->Selected = a->Deleted = a->Raw = a->Encrypted = a->XNormal = a->XUnk = a->Corrupted = true;
    a->Streams.resize(2);
    auto* docs = AddFolder(*root, u"Docs");
    docs->Deleted = true;
    AddFile(*docs, u"n", 7);
    AddFile(*docs, u"u", 5, kUnknown);
    CountBottomUp(*root);
    auto* raw = AddFolder(*volume, u"Raw Files", true);
    AddFile(*raw, u"r", 9, kRaw);
    raw->UpdateSizeCounters();
    volume->FRank = 1.0 / 3.0;

    TStaticReport report;
    volume->WriteReport(report);
    // The root's data comes first, then its direct children. The files in Docs appear only in its
    // totals, not as elements. Kinds without files and attributes that are not set are left out,
    // and markup characters in names are escaped.
    const std::vector<std::string> want = {
        "<?xml version=\"1.0\"?>",
        "<Volume>",
        "<Number>3</Number>",
        "<Flags>00000001000000000000000010000101</Flags>",
        "<PartitionTable>",
        "<sector>63</sector>",
        "<partition>",
        "<start>63</start>",
        "<end>1000</end>",
        "</partition>",
        "</PartitionTable>",
        "<StartSector>287454020</StartSector>",
        "<SizeSectors>2048</SizeSectors>",
        "<Rank>0.3333333</Rank>",
        "<RootFolder>",
        "<RootFolderData>",
        "<Folder>",
        "<Name>R&amp;D</Name>",
        "<FilesCount>3</FilesCount>",
        "<FilesSize>1246</FilesSize>",
        "<NormalFilesCount>1</NormalFilesCount>",
        "<NormalFilesSize>7</NormalFilesSize>",
        "<RawFilesCount>1</RawFilesCount>",
        "<RawFilesSize>1234</RawFilesSize>",
        "<UnknownFilesCount>1</UnknownFilesCount>",
        "<UnknownFilesSize>5</UnknownFilesSize>",
        "</Folder>",
        "</RootFolderData>",
        "<File>",
        "<Name>a&lt;1&gt;.txt</Name>",
        "<Size>1234</Size>",
        "<StreamsCount>2</StreamsCount>",
        "<FileAttributes>",
        "<Raw>true</Raw>",
        "<Deleted>true</Deleted>",
        "<Encrypted>true</Encrypted>",
        "<XLinkNormal>true</XLinkNormal>",
        "<XLinkUnk>true</XLinkUnk>",
        "<Corrupted>true</Corrupted>",
        "</FileAttributes>",
        "</File>",
        "<Folder>",
        "<Name>Docs</Name>",
        "<Deleted>True</Deleted>",
        "<FilesCount>2</FilesCount>",
        "<FilesSize>12</FilesSize>",
        "<NormalFilesCount>1</NormalFilesCount>",
        "<NormalFilesSize>7</NormalFilesSize>",
        "<UnknownFilesCount>1</UnknownFilesCount>",
        "<UnknownFilesSize>5</UnknownFilesSize>",
        "</Folder>",
        "</RootFolder>",
        "<RawRoot>",
        "<RawRootData>",
        "<Folder>",
        "<Name>Raw Files</Name>",
        "<Raw>True</Raw>",
        "<FilesCount>1</FilesCount>",
        "<FilesSize>9</FilesSize>",
        "<RawFilesCount>1</RawFilesCount>",
        "<RawFilesSize>9</RawFilesSize>",
        "</Folder>",
        "</RawRootData>",
        "<File>",
        "<Name>r</Name>",
        "<Size>9</Size>",
        "<StreamsCount>0</StreamsCount>",
        "<FileAttributes>",
        "<Raw>true</Raw>",
        "</FileAttributes>",
        "</File>",
        "</RawRoot>",
        "</Volume>",
    };
    EXPECT_EQ(report.Strings(), want);
}

TEST(FileNodes, RankText) {
    // At most seven decimals, rounded, with trailing zeros and a bare point dropped and no
    // exponent: 99.99999995 rounds up to 100, 0.00000005 to 0.0000001, and 0.00000004 to 0.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},           {100, "100"},        {87.5, "87.5"},          {1.0 / 3.0, "0.3333333"},
        {2.0 / 3.0, "0.6666667"}, {99.99999995, "100"}, {0.00000005, "0.0000001"}, {0.00000004, "0"},
        {-1.25, "-1.25"},   {12345678901.5, "12345678901.5"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatRank(value), text) << value;
}

TEST(FileNodes, RegisteringTwiceIsHarmless) {
    RegisterFileTreeClasses();
    RegisterFileTreeClasses();
    EXPECT_EQ(&FindClassByCode(CLSCD_File), &TSL_File::StaticClass());
    EXPECT_EQ(&FindClassByCode(CLSCD_Folder), &TST_Folder::StaticClass());
    EXPECT_EQ(&FindClassByCode(CLSCD_Volume), &TSR_Volume::StaticClass());
    EXPECT_EQ(TSR_Volume::StaticClass().GetVersion(), 0);
    auto v = NewStatic<TTestVolume>();
    // The qualified name calls the TSR_Volume version directly, past any override in the test
    // class.
    EXPECT_EQ(v->TSR_Volume::GetClassDescription(), "Volume");
}

}  // namespace
