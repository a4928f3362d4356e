/*
 * Checks four layers that build on each other: the typed stream routines, the registry that maps
 * class codes to classes, the ownership rules of trees, and the stored form that TStaticWriter and
 * TStaticReader exchange. The test classes derive from the leaf, tree and root classes and save
 * their fields after the inherited part, so the stream cases have known data to compare byte by
 * byte. Their constructors and destructors keep a shared live count, which the ownership and
 * failure cases compare before and after. Classes registered at namespace scope stay available to
 * all the tests, while the two-version record class is registered only inside the scopes that need
 * it.
 */
#include "engine/base/QnBaseClasses.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Live instances of the test classes, to show that failed reads free what
// they built.
int gAlive = 0;

// Uses a different typed routine for each field, so writing, reading and writing again covers them
// all. The stream holds no field names or tags: the load must read in exactly the order of the
// save, or each later field takes its bytes from the wrong place.
class TTestFile : public TStaticLeaf {
    // The numbers are the class code, 200, and the version, 1; the registry and the version
    // records in a stream use both.
    QN_STATIC_CLASS(TTestFile, TStaticLeaf, 200, 1, "Test File")
    TTestFile() { ++gAlive; }
    ~TTestFile() override { --gAlive; }

    void SaveToStream(TStream& S) override {
        TStaticLeaf::SaveToStream(S);
        StreamWriteWord(S, W);
        StreamWriteInteger(S, C);
        StreamWriteInt64(S, Size);
        StreamWriteString(S, Note);
        StreamWriteWideString(S, Name);
        StreamWriteBoolean(S, Flag);
        StreamWriteGUID(S, Id);
        StreamWriteByte(S, Kind);
        StreamWriteDouble(S, When);
    }
    void LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) override {
        TStaticLeaf::LoadFromStream(S, OnGetVersion);
        // The answer is dropped, but the lookup can raise. The "no version record" case ends right
        // after code 200 and expects the missing version to be reported, not the "Read Error" that
        // the first field would give.
        OnGetVersion(StaticClass());
        W = StreamReadWord(S);
        C = StreamReadCardinal(S);
        Size = StreamReadInt64(S);
        Note = StreamReadString(S);
        Name = StreamReadWideString(S);
        Flag = StreamReadBoolean(S);
        Id = StreamReadGUID(S);
        Kind = StreamReadByte(S);
        When = StreamReadDouble(S);
    }

    uint16_t W = 0;
    uint32_t C = 0;
    int64_t Size = 0;
    std::string Note;
    WideString Name;
    bool Flag = false;
    TGUID Id;
    uint8_t Kind = 0;
    double When = 0;
};

class TTestFolder : public TStaticTree {
    QN_STATIC_CLASS(TTestFolder, TStaticTree, 201, 0, "Test Folder")
    TTestFolder() { ++gAlive; }
    ~TTestFolder() override { --gAlive; }

    void SaveToStream(TStream& S) override {
        TStaticTree::SaveToStream(S);
        StreamWriteWideString(S, Name);
    }
    void LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) override {
        TStaticTree::LoadFromStream(S, OnGetVersion);
        Name = StreamReadWideString(S);
    }
    // The two hooks note how many children exist when each runs; -1 means that a hook never ran.
    // For folder "A" with one leaf they note 0 and 1, so the first runs before the children are
    // read and the second after them.
    void OnBeforeLoad() override { BeforeLoadSawChildren = GetChildrensCount(); }
    void OnAfterLoad() override { AfterLoadSawChildren = GetChildrensCount(); }

    WideString Name;
    int32_t BeforeLoadSawChildren = -1;
    int32_t AfterLoadSawChildren = -1;
};

class TTestVolume : public TStaticRoot {
    QN_STATIC_CLASS(TTestVolume, TStaticRoot, 202, 2, "Test Volume")
    TTestVolume() { ++gAlive; }
    ~TTestVolume() override { --gAlive; }

    void SaveToStream(TStream& S) override {
        TStaticRoot::SaveToStream(S);
        StreamWriteInteger(S, Serial);
    }
    void LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) override {
        TStaticRoot::LoadFromStream(S, OnGetVersion);
        Serial = StreamReadInteger(S);
    }

    int32_t Serial = 0;
};

// Never registered: written with code 0.
class TTestUnregistered : public TStaticLeaf {
    QN_STATIC_CLASS(TTestUnregistered, TStaticLeaf, 203, 0, "Unregistered")
};

// Two versions of one class under one code; a test registers one at a time.
class TTestRecordV1 : public TStaticLeaf {
    QN_STATIC_CLASS(TTestRecordV1, TStaticLeaf, 210, 1, "Record")
    void SaveToStream(TStream& S) override { StreamWriteInteger(S, A); }
    // Neither the save nor the load calls the inherited method, so the two still match. The
    // version callback is not needed, because version 1 has a single layout.
    void LoadFromStream(TStream& S, const TOnGetClassVersion&) override { A = StreamReadInteger(S); }
    int32_t A = 0;
};

class TTestRecordV2 : public TStaticLeaf {
    QN_STATIC_CLASS(TTestRecordV2, TStaticLeaf, 210, 2, "Record")
    void SaveToStream(TStream& S) override {
        StreamWriteInteger(S, A);
        StreamWriteInteger(S, B);
    }
    void LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) override {
        A = StreamReadInteger(S);
        // The callback answers the version stored in the stream, not that of the running class. A
        // version 1 record ends after A, so reading B there would eat the next item's bytes; B
        // takes 7 instead.
        B = OnGetVersion(StaticClass()) >= 2 ? StreamReadInteger(S) : 7;
    }
    int32_t A = 0;
    int32_t B = 7;
};

QN_REGISTER_STATIC_CLASS(TTestFile);
QN_REGISTER_STATIC_CLASS(TTestFolder);
QN_REGISTER_STATIC_CLASS(TTestVolume);

// Registers a class for the length of a test.
struct TScopedRegistration {
    // If registration raises, the destructor does not run, so a refused class never removes the
    // one that holds its code.
    explicit TScopedRegistration(const TStaticClass& c) : Class(c) { RegisterStaticClass(c); }
    // Unregistering goes by code, and the code may already be free: the lookup test removes 210
    // itself before this runs.
    ~TScopedRegistration() { UnregisterStaticClass(Class); }
    const TStaticClass& Class;
};

// A stream that takes at most Room bytes in all.
class TFullStream : public TMemoryStream64 {
public:
    explicit TFullStream(int64_t room) : Room(room) {}
    // Cuts the write to what still fits and returns the shorter count. With Room 4, the string
    // "ab" gets its four length bytes stored and then 0 of its 2 characters, which the typed
    // routine has to report as "Write Error".
    int64_t Write64(const void* buffer, int64_t count) override {
        const int64_t n = std::min(count, Room);
        Room -= n;
        return TMemoryStream64::Write64(buffer, n);
    }
    int64_t Room;
};

template <class F>
std::string MessageOf(F&& f) {
    // Only Exception is caught; another type passes through and fails the test. The fixed text for
    // a normal return makes a missing error show up as a plain mismatch in the comparison.
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

// Answers the bytes stored so far even when the progress callback cancels, which the cancel test
// uses to compare a partial stream with a whole one.
Bytes WriteTree(TStaticTree& tree, TProgressEvent progress = {}) {
    TMemoryStream64 s;
    TStaticWriter(s, std::move(progress)).Write(tree);
    return s.Bytes();
}

// The caller owns the result, which is null when the top item is a leaf.
std::unique_ptr<TStaticTree> ReadTree(const Bytes& bytes, TProgressEvent progress = {}) {
    TMemoryStream64 s(bytes);
    return TStaticReader(s, std::move(progress)).Read();
}

void Append(Bytes& b, std::initializer_list<int> values) {
    // Keeps the low eight bits of each value, so callers can list plain int expressions without
    // narrowing errors in the braces.
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
}

// ---- typed stream routines ----

struct TypedCase {
    const char* Name;
    std::function<void(TStream&)> Write;
    // Its size also sets how many shortened streams and undersized targets the case is tried with.
    Bytes Expected;
    std::function<void(TStream&)> ReadAndCheck;
};

TEST(StreamRoutines, StoredFormsAreLittleEndianAndReadBack) {
    // The values are picked so that the stored bytes run from 1 to 16: 0x04030201 gives 1, 2, 3,
    // 4, then 0x0605 gives 5, 6 and 0x0807 gives 7, 8, and the last eight bytes keep their order.
    const TGUID guid{0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
    // 0xFF is the largest character the one-byte form can hold. The terminating zero is not
    // stored: the two characters before it give the length -2, stored as FE FF FF FF, where the
    // minus sign marks one byte per character.
    const WideChar narrowZ[] = {u'a', 0xFF, 0};
    const std::vector<TypedCase> cases = {
        {"word", [](TStream& s) { StreamWriteWord(s, 0x1234); }, {0x34, 0x12},
         [](TStream& s) { EXPECT_EQ(StreamReadWord(s), 0x1234); }},
        {"integer", [](TStream& s) { StreamWriteInteger(s, -2); }, {0xFE, 0xFF, 0xFF, 0xFF},
         [](TStream& s) { EXPECT_EQ(StreamReadInteger(s), -2); }},
        {"cardinal", [](TStream& s) { StreamWriteInteger(s, 0x80000001u); }, {0x01, 0, 0, 0x80},
         [](TStream& s) { EXPECT_EQ(StreamReadCardinal(s), 0x80000001u); }},
        {"int64", [](TStream& s) { StreamWriteInt64(s, -0x0102030405060708LL); },
         {0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE},
         [](TStream& s) { EXPECT_EQ(StreamReadInt64(s), -0x0102030405060708LL); }},
        {"boolean", [](TStream& s) { StreamWriteBoolean(s, true); }, {1},
         [](TStream& s) { EXPECT_TRUE(StreamReadBoolean(s)); }},
        {"byte", [](TStream& s) { StreamWriteByte(s, 0xAB); }, {0xAB},
         [](TStream& s) { EXPECT_EQ(StreamReadByte(s), 0xAB); }},
        {"double", [](TStream& s) { StreamWriteDouble(s, 1.5); }, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
         [](TStream& s) { EXPECT_EQ(StreamReadDouble(s), 1.5); }},
        {"guid", [&](TStream& s) { StreamWriteGUID(s, guid); },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         [&](TStream& s) { EXPECT_EQ(StreamReadGUID(s), guid); }},
        {"string", [](TStream& s) { StreamWriteString(s, "ab"); }, {2, 0, 0, 0, 'a', 'b'},
         [](TStream& s) { EXPECT_EQ(StreamReadString(s), "ab"); }},
        {"wide, every character below 256", [](TStream& s) { StreamWriteWideString(s, u"a\u00E9"); },
         {0xFE, 0xFF, 0xFF, 0xFF, 'a', 0xE9},
         [](TStream& s) { EXPECT_EQ(StreamReadWideString(s), u"a\u00E9"); }},
        {"wide, one character of 256 turns it all to UTF-16", [](TStream& s) { StreamWriteWideString(s, u"a\u0100"); },
         {2, 0, 0, 0, 'a', 0, 0x00, 0x01},
         [](TStream& s) { EXPECT_EQ(StreamReadWideString(s), u"a\u0100"); }},
        {"wide, empty", [](TStream& s) { StreamWriteWideString(s, u""); }, {0, 0, 0, 0},
         [](TStream& s) { EXPECT_EQ(StreamReadWideString(s), u""); }},
        {"wide chars", [&](TStream& s) { StreamWriteWideChar(s, narrowZ); }, {0xFE, 0xFF, 0xFF, 0xFF, 'a', 0xFF},
         [](TStream& s) {
             // The result needs a terminating zero that the stream does not hold, because building
             // a WideString from the bare pointer scans for one.
             auto p = StreamReadWideChar(s);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(WideString(p.get()), u"a\u00FF");
         }},
        {"wide chars, nil", [](TStream& s) { StreamWriteWideChar(s, nullptr); }, {0, 0, 0, 0},
         [](TStream& s) { EXPECT_EQ(StreamReadWideChar(s), nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream64 s;
        c.Write(s);
        EXPECT_EQ(s.Bytes(), c.Expected);
        s.SetPosition(0);
        c.ReadAndCheck(s);
        // A read must take exactly the stored bytes; one more or less would shift whatever follows
        // it in a real stream.
        EXPECT_EQ(s.GetPosition(), static_cast<int64_t>(c.Expected.size()));

        // Every shorter stream fails to read; no target with less room takes the write.
        for (size_t n = 0; n < c.Expected.size(); ++n) {
            // For "ab", stored in 6 bytes, n = 2 cuts the length itself, while n = 4 leaves a
            // whole length with no characters behind it. Both must raise instead of giving a
            // partial value.
            TMemoryStream64 shortStream(Bytes(c.Expected.begin(), c.Expected.begin() + static_cast<long>(n)));
            EXPECT_EQ(MessageOf([&] { c.ReadAndCheck(shortStream); }), "Read Error") << n;
            TFullStream full(static_cast<int64_t>(n));
            EXPECT_EQ(MessageOf([&] { c.Write(full); }), "Write Error") << n;
        }
    }
}

TEST(StreamRoutines, OddStoredLengths) {
    {  // a negative string length reads as empty and takes only the length
        // The length is 0xFFFFFFFB, or -5. Plain strings have no one-byte form for a negative
        // length to mark, so the 'x' stays unread and the position stops at 4.
        TMemoryStream64 s(Bytes{0xFB, 0xFF, 0xFF, 0xFF, 'x'});
        EXPECT_EQ(StreamReadString(s), "");
        EXPECT_EQ(s.GetPosition(), 4);
    }
    {  // any non-zero byte is true
        TMemoryStream64 s(Bytes{0x80});
        EXPECT_TRUE(StreamReadBoolean(s));
    }
    // Lengths far beyond the stream fail without sizing a buffer by them.
    const std::vector<Bytes> huge = {
        {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'},  // string of 2^31-1 bytes
        {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'},  // wide text of 2^31-1 UTF-16 units
        {0x00, 0x00, 0x00, 0x80, 'a', 'b'},  // wide text of 2^31 one-byte characters
    };
    TMemoryStream64 s0(huge[0]);
    EXPECT_EQ(MessageOf([&] { StreamReadString(s0); }), "Read Error");
    TMemoryStream64 s1(huge[1]);
    EXPECT_EQ(MessageOf([&] { StreamReadWideString(s1); }), "Read Error");
    // 0x80000000 is -2^31 as a signed length. Its positive count, 2^31, does not fit in 32 signed
    // bits, so the negation needs a wider type.
    TMemoryStream64 s2(huge[2]);
    EXPECT_EQ(MessageOf([&] { StreamReadWideChar(s2); }), "Read Error");
}

// ---- registry ----

TEST(ClassRegistry, LookupsAndRegistrationErrors) {
    // Addresses are compared, since a class is identified by its one TStaticClass object and not
    // by equal contents.
    EXPECT_EQ(&FindClassByCode(CLSCD_StaticRoot), &TStaticRoot::StaticClass());
    EXPECT_EQ(MessageOf([] { FindClassByCode(CLSCD_AppleRaidRecordsArray); }), "Class not found, code 88");

    // Refused and undone registrations must leave the map at this size; the check comes after the
    // scope below has closed.
    const size_t before = ClassCodes().size();
    // A second registration is refused even for the class that already holds the code, so the
    // message names TTestFolder twice.
    EXPECT_EQ(MessageOf([] { RegisterStaticClass(TTestFolder::StaticClass()); }),
              "Can't register TTestFolder class. Class Code already in use by TTestFolder class");
    {
        TScopedRegistration v1(TTestRecordV1::StaticClass());
        EXPECT_EQ(MessageOf([] { RegisterStaticClass(TTestRecordV2::StaticClass()); }),
                  "Can't register TTestRecordV2 class. Class Code already in use by TTestRecordV1 class");
        // The refused V2 must not have displaced V1 on its way to the error.
        EXPECT_EQ(&FindClassByCode(210), &TTestRecordV1::StaticClass());
        // Unregistering by code removes whichever class holds it.
        UnregisterStaticClass(TTestRecordV2::StaticClass());
        EXPECT_EQ(MessageOf([] { FindClassByCode(210); }), "Class not found, code 210");
    }
    EXPECT_EQ(ClassCodes().size(), before);

    TTestUnregistered loose;
    EXPECT_EQ(ObjectClassCode(loose), 0);
    // The class declares 203, but its code is looked up in the registry, so an unregistered class
    // answers 0.
    EXPECT_EQ(ClassCodeOf(TTestUnregistered::StaticClass()), 0);
    EXPECT_EQ(ClassCodeOf(TTestFile::StaticClass()), 200);
    TClassVersion cv;
    // TClassVersion also takes the code from the registry: 0 for the unregistered class, and 202
    // with version 2 for the volume.
    cv.SetClass(TTestUnregistered::StaticClass());
    EXPECT_EQ(cv.GetClassCode(), 0);
    cv.SetClass(TTestVolume::StaticClass());
    EXPECT_EQ(cv.GetClassCode(), 202);
    EXPECT_EQ(cv.GetVersion(), 2);
    EXPECT_EQ(&cv.GetClass(), &TTestVolume::StaticClass());
}

TEST(ClassRegistry, EveryRegisteredSystemClassMatchesTheCodeTable) {
    for (const auto& [code, cls] : ClassCodes()) {
        const TClassCodeEntry* row = FindClassCodeEntry(code);
        if (row == nullptr) continue;  // the tests' own classes
        SCOPED_TRACE(code);
        // Stops the test when a class is registered although its table row says it is not; name
        // and version are compared only after that.
        ASSERT_TRUE(row->Registered);
        EXPECT_STREQ(row->ClassName, cls->ClassName());
        EXPECT_EQ(row->Version, cls->GetVersion());
    }
    // The loop above would also pass on an empty registry, so the four basic classes are looked up
    // by code here.
    for (uint16_t code : {CLSCD_ClassVersion, CLSCD_StaticLeaf, CLSCD_StaticTree, CLSCD_StaticRoot}) {
        EXPECT_EQ(ClassCodes().count(code), 1u) << code;
    }
}

// ---- ownership ----

TEST(StaticTree, ChildrenAreOwnedMovedAndFreed) {
    auto root = NewStatic<TTestVolume>();
    // The raw pointers only borrow: the volume owns both folders, and folder a owns the file. They
    // stay valid until their node is freed.
    auto* a = NewStaticChild<TTestFolder>(*root);
    auto* b = NewStaticChild<TTestFolder>(*root);
    auto* f = NewStaticChild<TTestFile>(*a);
    EXPECT_EQ(gAlive, 4);
    EXPECT_EQ(root->GetChildrensCount(), 2);
    EXPECT_EQ(root->GetChildren(1), b);
    EXPECT_EQ(root->GetChildren(2), nullptr);
    EXPECT_EQ(root->GetChildren(-1), nullptr);
    // The count includes the node itself: 1 volume, 2 folders and 1 file make 4.
    EXPECT_EQ(root->TotalItemsCount(), 4);

    // Moving appends to the new owner and leaves the old one.
    f->SetOwner(b);
    EXPECT_EQ(a->GetChildrensCount(), 0);
    EXPECT_EQ(b->GetChildren(0), f);
    EXPECT_EQ(f->GetOwner(), b);

    // A node destroyed on its own leaves its owner.
    delete a;
    EXPECT_EQ(root->GetChildrensCount(), 1);
    EXPECT_EQ(root->GetChildren(0), b);

    // Taken out, a node belongs to the caller; attached again, to its owner.
    std::unique_ptr<TTestFile> loose = DetachStatic(*f);
    EXPECT_EQ(loose->GetOwner(), nullptr);
    EXPECT_EQ(b->GetChildrensCount(), 0);
    // The second call must raise, because loose already owns the node and another owning pointer
    // would free it twice.
    EXPECT_EQ(MessageOf([&] { DetachStatic(*loose); }), "Can't detach a TTestFile that no owner holds");
    AttachStatic(std::move(loose), *b);
    EXPECT_EQ(b->GetChildrensCount(), 1);

    // RemoveChild does not free; a node can be held by one list only.
    b->RemoveChild(f);
    EXPECT_EQ(b->GetChildrensCount(), 0);
    // Folder a is gone, so the volume, b and the removed file are left. Nothing but f leads to
    // that file until b takes it back.
    EXPECT_EQ(gAlive, 3);
    b->InsertChild(f);
    // The refusal keeps the node in one list. Held by both, it would be freed once by each.
    EXPECT_EQ(MessageOf([&] { root->InsertChild(f); }), "Can't insert a TTestFile that another tree already holds");

    // Clearing frees every child and everything below it.
    NewStaticChild<TTestFile>(*root);
    root->Clear();
    EXPECT_EQ(root->GetChildrensCount(), 0);
    // The volume held b, with f inside it, and the new file. All three go, so the count falls from
    // 4 to 1, the volume itself.
    EXPECT_EQ(gAlive, 1);
    root.reset();
    EXPECT_EQ(gAlive, 0);
}

// A tree built from disk data can be nested far deeper than the stack:
// counting, moving, refusing to write and freeing it must not recurse per level.
TEST(StaticTree, A100000LevelChainIsCountedMovedRefusedAndFreed) {
    constexpr int kLevels = 100000;
    auto top = NewStatic<TStaticTree>();
    TStaticTree* last = top.get();
    for (int i = 0; i < kLevels; ++i) last = NewStaticChild<TStaticTree>(*last);
    NewStaticChild<TTestFile>(*last);
    // The top tree, 100000 nested trees and one file make 100002 items.
    EXPECT_EQ(top->TotalItemsCount(), kLevels + 2);
    EXPECT_EQ(top->GetTotalItemsCount(), kLevels + 2);

    auto root = NewStatic<TStaticRoot>();
    // The smart pointer has to let go first, otherwise both it and the root would free the chain.
    TStaticTree* chain = top.release();
    chain->SetOwner(root.get());  // the root owns the chain now
    EXPECT_EQ(last->GetRoot(), root.get());

    TMemoryStream64 out;
    EXPECT_EQ(MessageOf([&] { TStaticWriter(out).Write(*root); }),
              "Tree stream nested deeper than " + std::to_string(MAX_STATIC_TREE_DEPTH) + " levels");
    // The depth is checked before the first byte goes out, so a refused tree leaves no partial
    // stream behind.
    EXPECT_EQ(out.GetSize(), 0);

    // Plain TStaticTree nodes do not touch the counter, so just the one file at the bottom shows
    // up in it.
    EXPECT_EQ(gAlive, 1);
    root.reset();  // frees the chain below it
    EXPECT_EQ(gAlive, 0);
}

// After RemoveChild the caller owns the child: freeing the old owner first and
// the child afterwards touches nothing freed.
TEST(StaticTree, RemoveChildHandsTheChildOver) {
    auto b = NewStatic<TStaticTree>();
    TStaticLeaf* f = NewStaticChild<TTestFile>(*b);
    b->RemoveChild(f);
    // The link back must be cleared as well: a destroyed node leaves its owner, and by then b is
    // already gone.
    EXPECT_EQ(f->GetOwner(), nullptr);
    EXPECT_EQ(b->GetChildrensCount(), 0);
    b.reset();
    delete f;
    EXPECT_EQ(gAlive, 0);
}

TEST(StaticTree, FindDirectChildTakesDescendantClasses) {
    auto root = NewStatic<TStaticRoot>();
    // The order matters. The plain tree comes last, so a search for the exact class would find it,
    // while one that accepts descendants stops at the folder before it.
    NewStaticChild<TTestFile>(*root);
    auto* folder = NewStaticChild<TTestFolder>(*root);
    NewStaticChild<TStaticTree>(*root);
    EXPECT_EQ(root->FindDirectChild(TStaticTree::StaticClass()), folder);
    EXPECT_EQ(root->FindDirectChild<TTestFolder>(), folder);
    EXPECT_EQ(root->FindDirectChild(TTestVolume::StaticClass()), nullptr);
    EXPECT_EQ(root->FindDirectChild(TStaticLeaf::StaticClass()), root->GetChildren(0));
}

TEST(StaticRoot, OwnerMustBeARootAndRootsFollowMoves) {
    auto r0 = NewStatic<TStaticRoot>();
    auto* tree = NewStaticChild<TStaticTree>(*r0);
    EXPECT_EQ(MessageOf([&] { NewStaticChild<TTestVolume>(*tree); }), "Parent Class is not TStaticRoot");
    EXPECT_EQ(tree->GetChildrensCount(), 0);
    // No instance of the refused volume may survive the error.
    EXPECT_EQ(gAlive, 0);
    auto* r1 = NewStaticChild<TStaticRoot>(*r0);
    EXPECT_EQ(MessageOf([&] { r1->SetOwner(tree); }), "Parent Class is not TStaticRoot");
    // The new owner is checked before the old one lets go, so a refused move leaves r1 where it
    // was.
    EXPECT_EQ(r1->GetOwner(), r0.get());
    EXPECT_EQ(tree->GetChildrensCount(), 0);

    auto* below = NewStaticChild<TStaticTree>(*tree);
    auto* inner = NewStaticChild<TStaticTree>(*r1);
    EXPECT_EQ(tree->GetRoot(), r0.get());
    EXPECT_EQ(below->GetRoot(), r0.get());
    EXPECT_EQ(r1->GetRoot(), r0.get());
    // A node's root is the nearest root above it, never the node itself: r1 answers r0, and inner
    // answers r1.
    EXPECT_EQ(inner->GetRoot(), r1);

    // A moved subtree takes the root above its new place; a nested root stays
    // the root of what lies below it.
    auto r9 = NewStatic<TStaticRoot>();
    tree->SetOwner(r9.get());
    r1->SetOwner(r9.get());
    EXPECT_EQ(below->GetRoot(), r9.get());
    EXPECT_EQ(r1->GetRoot(), r9.get());
    EXPECT_EQ(inner->GetRoot(), r1);
    auto detached = DetachStatic(*tree);
    EXPECT_EQ(detached->GetRoot(), nullptr);
    // Detaching clears the root for everything below the node too, not just for the node taken
    // out.
    EXPECT_EQ(below->GetRoot(), nullptr);
}

TEST(StaticRoot, ChangingNestsAndLoadingLeavesItReady) {
    TStaticRoot root;
    root.BeginChanging();
    // Changes are counted: after two begins, the first end leaves the root not ready and the
    // second makes it ready again.
    root.BeginChanging();
    root.EndChanging();
    EXPECT_FALSE(root.GetReady());
    root.EndChanging();
    EXPECT_TRUE(root.GetReady());

    root.TurnToNonVirtual();
    root.Clear();
    // Clear also turns the root back to virtual, undoing the call two lines up.
    EXPECT_TRUE(root.Get_Virtual());
    EXPECT_TRUE(root.GetReady());

    // Saved between changes: Ready 1, content id 0. Saved during one: Ready 0,
    // yet loading supersedes it.
    const auto noVersions = [](const TStaticClass&) -> uint16_t { return 0; };
    TMemoryStream64 s;
    root.SaveToStream(s);
    root.BeginChanging();
    root.SaveToStream(s);
    root.EndChanging();
    EXPECT_EQ(s.Bytes(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Each save takes 5 bytes, the ready flag and a four-byte content id. Position 5 is the start
    // of the second save, whose flag is 0.
    s.SetPosition(5);
    TStaticRoot loaded;
    loaded.TurnToNonVirtual();
    loaded.LoadFromStream(s, noVersions);
    EXPECT_TRUE(loaded.GetReady());
    EXPECT_TRUE(loaded.Get_Virtual());
    EXPECT_EQ(loaded.GetVirtualContentId(), 0u);

    // A failed load still ends its change.
    TMemoryStream64 truncated(Bytes{1, 0});
    EXPECT_EQ(MessageOf([&] { loaded.LoadFromStream(truncated, noVersions); }), "Read Error");
    EXPECT_TRUE(loaded.GetReady());
}

// ---- tree stream ----

// The small tree whose stored form is spelled out in ExactBytes.
std::unique_ptr<TTestVolume> SmallTree() {
    // "A" takes the one-byte text form and U+0100 the UTF-16 form. The second folder shows that a
    // class already recorded gets no second version record.
    auto volume = NewStatic<TTestVolume>();
    volume->Serial = 0x11223344;
    auto* a = NewStaticChild<TTestFolder>(*volume);
    a->Name = u"A";
    NewStaticChild<TStaticLeaf>(*a);
    auto* b = NewStaticChild<TTestFolder>(*volume);
    b->Name = u"\u0100";
    return volume;
}

TEST(TreeStream, ExactBytesOfASmallTree) {
    Bytes expected;
    Append(expected, {4, 0, 0, 0});  // items
    // Version records of the volume's class chain, own class first.
    Append(expected, {1, 0, 202, 0, 2, 0, 1, 0, 4, 0, 0, 0, 1, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0, 0});
    // The code 202 is followed by the child count 2, the flag and content id of the root, and the
    // serial. The writer puts in the child count: a root's own SaveToStream gives only the 5 bytes
    // in the middle.
    Append(expected, {202, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11});  // volume
    // The folder's ancestors, codes 3 and 2, were recorded with the volume, so only 201 needs a
    // record.
    Append(expected, {1, 0, 201, 0, 0, 0});                                     // first folder's class
    // One child, then the length -1 for a single one-byte character.
    Append(expected, {201, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'A'});         // folder "A"
    Append(expected, {2, 0});                                                   // its leaf
    Append(expected, {201, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x01});             // folder U+0100

    auto tree = SmallTree();
    EXPECT_EQ(WriteTree(*tree), expected);

    auto read = ReadTree(expected);
    auto* volume = dynamic_cast<TTestVolume*>(read.get());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->Serial, 0x11223344);
    ASSERT_EQ(volume->GetChildrensCount(), 2);
    auto* a = dynamic_cast<TTestFolder*>(volume->GetChildren(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Name, u"A");
    EXPECT_EQ(a->GetRoot(), volume);
    EXPECT_EQ(a->BeforeLoadSawChildren, 0);
    EXPECT_EQ(a->AfterLoadSawChildren, 1);
    EXPECT_EQ(&a->GetChildren(0)->ClassType(), &TStaticLeaf::StaticClass());
    EXPECT_EQ(static_cast<TTestFolder*>(volume->GetChildren(1))->Name, u"\u0100");
}

TEST(TreeStream, NestedTreeReadsBackEqual) {
    auto volume = NewStatic<TTestVolume>();
    volume->Serial = -7;
    for (int i = 0; i < 3; ++i) {
        auto* folder = NewStaticChild<TTestFolder>(*volume);
        folder->Name = u"folder " + WideString(1, static_cast<WideChar>(u'0' + i));
        // Folder i gets i + 1 files and then a subfolder, so in folder 2 the files are children 0
        // to 2 and the subfolder is child 3.
        for (int j = 0; j <= i; ++j) {
            auto* file = NewStaticChild<TTestFile>(*folder);
            file->W = static_cast<uint16_t>(0xF000 + j);
            file->C = 0xFFFFFFF0u + static_cast<uint32_t>(i);
            file->Size = (int64_t{1} << 40) + i * 10 + j;
            // The explicit length 6 keeps the zero in the middle; a copy that stops at a zero
            // would keep 4 characters.
            file->Note = std::string("note\0x", 6);
            file->Name = j % 2 ? u"\u65E5\u672C" : u"plain";
            file->Flag = j % 2 == 1;
            file->Id = TGUID{static_cast<uint32_t>(i), 2, 3, {4, 5, 6, 7, 8, 9, 10, static_cast<uint8_t>(j)}};
            file->Kind = static_cast<uint8_t>(200 + j);
            file->When = 45000.25 + j;
        }
        auto* sub = NewStaticChild<TTestFolder>(*folder);
        NewStaticChild<TTestFolder>(*sub)->Name = u"deeper";
    }
    const Bytes stored = WriteTree(*volume);
    // There are 16 instances: 1 volume, 3 folders, 6 files, 3 subfolders and 3 "deeper" folders. A
    // second full copy makes 32.
    const int alive = gAlive;

    auto read = ReadTree(stored);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(gAlive, 2 * alive);
    // Writing what was read gives the same bytes: every field came back.
    EXPECT_EQ(WriteTree(*read), stored);
    // This is the file made with i = 2 and j = 1, hence the size 2^40 + 21 and the time 45001.25.
    auto* file = dynamic_cast<TTestFile*>(read->GetChildren(2)->GetChildren(1));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size, (int64_t{1} << 40) + 21);
    EXPECT_EQ(file->Name, u"\u65E5\u672C");
    EXPECT_EQ(file->Note, std::string("note\0x", 6));
    EXPECT_EQ(file->When, 45001.25);
    EXPECT_EQ(static_cast<TStaticTree*>(read->GetChildren(2)->GetChildren(3)->GetChildren(0))->GetRoot(),
              read.get());

    // Read under an owner, the tree joins it.
    TStaticRoot owner;
    TMemoryStream64 s(stored);
    // The raw pointer is only borrowed, since the owner holds the tree now.
    TStaticTree* under = TStaticReader(s).Read(owner);
    EXPECT_EQ(owner.GetChildren(0), under);
    EXPECT_EQ(under->GetRoot(), &owner);
}

TEST(TreeStream, OneVersionRecordPerClassAndProgressCounts) {
    auto root = NewStatic<TStaticTree>();
    NewStaticChild<TTestFile>(*root);
    NewStaticChild<TTestFile>(*root);
    std::vector<std::pair<int32_t, int32_t>> calls;
    const Bytes stored = WriteTree(*root, [&](int32_t max, int32_t pos, bool&) { calls.emplace_back(max, pos); });
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{3, 1}, {3, 2}, {3, 3}}));
    const Bytes fileRecord = {1, 0, 200, 0, 1, 0};
    int records = 0;
    // Looks at each offset for the version record of class 200, version 1. Two files of the class
    // are stored, yet the record may appear once only.
    for (size_t i = 0; i + fileRecord.size() <= stored.size(); ++i) {
        records += std::equal(fileRecord.begin(), fileRecord.end(), stored.begin() + static_cast<long>(i));
    }
    EXPECT_EQ(records, 1);

    // The item count only feeds progress: a stored 0 still has its top item.
    Bytes zeroCount = stored;
    // The count is 3, so clearing its low byte makes it 0. The child counts, not this number,
    // drive the reading, and progress reports a maximum of 0.
    zeroCount[0] = 0;
    calls.clear();
    auto read = ReadTree(zeroCount, [&](int32_t max, int32_t pos, bool&) { calls.emplace_back(max, pos); });
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetChildrensCount(), 2);
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {0, 2}, {0, 3}}));
}

TEST(TreeStream, OlderVersionsReadWithDefaultsAndNewerOnesAreRefused) {
    Bytes v1Stream, v2Stream;
    {
        TScopedRegistration reg(TTestRecordV1::StaticClass());
        auto root = NewStatic<TStaticTree>();
        NewStaticChild<TTestRecordV1>(*root)->A = 5;
        v1Stream = WriteTree(*root);
    }
    {
        TScopedRegistration reg(TTestRecordV2::StaticClass());
        // The stored version 1 is below the class's 2, so the load takes the older layout. Writing
        // the tree again stores version 2 with both fields.
        auto read = ReadTree(v1Stream);
        auto* rec = dynamic_cast<TTestRecordV2*>(read->GetChildren(0));
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->A, 5);
        EXPECT_EQ(rec->B, 7);
        rec->B = 9;
        v2Stream = WriteTree(*read);
        auto again = ReadTree(v2Stream);
        EXPECT_EQ(static_cast<TTestRecordV2*>(again->GetChildren(0))->B, 9);
    }
    {
        TScopedRegistration reg(TTestRecordV1::StaticClass());
        EXPECT_EQ(MessageOf([&] { ReadTree(v2Stream); }), "Class \"TTestRecordV1\" doesn't support version 2");
    }
}

TEST(TreeStream, CancelStopsWritingAndReadingAtEveryLevel) {
    auto root = NewStatic<TStaticTree>();
    auto* folder = NewStaticChild<TTestFolder>(*root);
    // The top tree is item 1, the folder item 2 and its first file item 3. Both levels have many
    // files left at that point, so a cancel that ended only the inner loop would let the top tree
    // go on reading.
    for (int i = 0; i < 50; ++i) NewStaticChild<TTestFile>(*folder);
    for (int i = 0; i < 50; ++i) NewStaticChild<TTestFile>(*root);
    const Bytes whole = WriteTree(*root);
    const int alive = gAlive;

    // Cancelled at the third item, the reader answers the top, the folder and
    // the folder's first file, and reads nothing more.
    TMemoryStream64 s(whole);
    auto read = TStaticReader(s, [](int32_t, int32_t pos, bool& cancel) { cancel = pos == 3; }).Read();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetChildrensCount(), 1);
    EXPECT_EQ(read->GetChildren(0)->GetChildrensCount(), 1);
    // Only the folder and one file are counted, as the top is a plain tree.
    EXPECT_EQ(gAlive, alive + 2);
    EXPECT_LT(s.GetPosition(), static_cast<int64_t>(whole.size()) / 2);

    // The writer stops after the same three items.
    const Bytes part = WriteTree(*root, [](int32_t, int32_t pos, bool& cancel) { cancel = pos == 3; });
    // The partial stream is a prefix of the whole one, so the counts stored in it are still the
    // full ones and not the number of items written.
    EXPECT_EQ(part, Bytes(whole.begin(), whole.begin() + static_cast<long>(s.GetPosition())));
}

TEST(TreeStream, BadStreamsFailCleanly) {
    // The temporary tree is freed at the end of this statement, so the live count is back at 0
    // before the cases run.
    const Bytes good = WriteTree(*SmallTree());
    Bytes unknownCode = {1, 0, 0, 0, 0x77, 0x77};
    Bytes unregistered;
    {
        auto root = NewStatic<TStaticTree>();
        NewStaticChild<TTestUnregistered>(*root);
        unregistered = WriteTree(*root);
    }
    Bytes newerVersion = good;
    // Bytes 0 to 3 hold the item count, 4 and 5 the code of the version record, 6 and 7 the class
    // code 202, so byte 8 is the low byte of the version.
    newerVersion[8] = 3;  // the volume's version record says 3; the class knows 2
    Bytes noVersionRecord = {1, 0, 0, 0, 200, 0};
    // The tree claims 2^31-1 children but holds one leaf. The read must fail at the missing second
    // child, without reserving room for the claimed number.
    Bytes hugeChildCount = {1, 0, 0, 0, 1, 0, 3, 0, 0, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 2, 0};
    Bytes recordForUnknown = {1, 0, 0, 0, 1, 0, 0x99, 0x99, 0, 0};
    // Only 4 of the 5 bytes that a root stores after its child count are present, yet the expected
    // message is about the parent: the class of the owner is checked before the root's data runs
    // out.
    Bytes rootUnderTree = {2, 0, 0, 0, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    struct BadCase {
        const char* Name;
        Bytes Stream;
        std::string Message;
    };
    std::vector<BadCase> cases = {
        {"unknown code", unknownCode, "Class not found, code 30583"},
        {"unregistered class", unregistered, "Class not found, code 0"},
        {"newer version", newerVersion, "Class \"TTestVolume\" doesn't support version 3"},
        {"no version record", noVersionRecord, "\"TTestFile\" Class version is not found"},
        {"more children than bytes", hugeChildCount, "Read Error"},
        {"version record of an unknown class", recordForUnknown, "Class not found, code 39321"},
        {"root under a plain tree", rootUnderTree, "Parent Class is not TStaticRoot"},
        {"empty", {}, "Read Error"},
    };
    // Cutting the good stream at any point must raise, never answer a smaller tree. Length 0 is
    // the "empty" case above.
    for (size_t n = 1; n < good.size(); ++n) {
        cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(n)), "Read Error"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Stream.size()));
        EXPECT_EQ(MessageOf([&] { ReadTree(c.Stream); }), c.Message);
        EXPECT_EQ(gAlive, 0);
        // Under an owner, a failed read leaves the owner as it was.
        TStaticRoot owner;
        // The leaf was there first, so the count of 1 after the failure shows that the partial
        // tree was taken out and the older child kept.
        NewStaticChild<TStaticLeaf>(owner);
        TMemoryStream64 s(c.Stream);
        EXPECT_EQ(MessageOf([&] { TStaticReader(s).Read(owner); }), c.Message);
        EXPECT_EQ(owner.GetChildrensCount(), 1);
        EXPECT_EQ(gAlive, 0);
    }
}

// A chain of Depth plain trees, one inside the other.
Bytes NestedTrees(int32_t depth) {
    Bytes b;
    // Only the two low bytes of the depth are stored, so it must stay below 65536. The version
    // records for codes 3 and 2 follow.
    Append(b, {depth & 0xFF, (depth >> 8) & 0xFF, 0, 0, 1, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0, 0});
    // Each tree announces one child except the innermost, which announces none.
    for (int32_t i = 0; i < depth; ++i) Append(b, {3, 0, i + 1 < depth ? 1 : 0, 0, 0, 0});
    return b;
}

TEST(TreeStream, NestingIsBounded) {
    const std::string tooDeep = "Tree stream nested deeper than " + std::to_string(MAX_STATIC_TREE_DEPTH) + " levels";
    const Bytes deepest = NestedTrees(MAX_STATIC_TREE_DEPTH);
    auto tree = ReadTree(deepest);
    ASSERT_NE(tree, nullptr);
    // The limit itself is allowed both ways; one level more is refused.
    EXPECT_EQ(WriteTree(*tree), deepest);
    EXPECT_EQ(MessageOf([] { ReadTree(NestedTrees(MAX_STATIC_TREE_DEPTH + 1)); }), tooDeep);

    // The writer refuses what the reader would refuse.
    TStaticTree* last = tree.get();
    while (last->GetChildrensCount() > 0) last = static_cast<TStaticTree*>(last->GetChildren(0));
    // Hangs one more tree below the deepest one, which makes MAX_STATIC_TREE_DEPTH + 1 levels.
    NewStaticChild<TStaticTree>(*last);
    EXPECT_EQ(MessageOf([&] { WriteTree(*tree); }), tooDeep);
}

TEST(TreeStream, TopLeafIsAnsweredAsNil) {
    // Free-standing, the leaf is freed; under an owner it stays there.
    const Bytes leaf = {1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0};
    EXPECT_EQ(ReadTree(leaf), nullptr);
    TStaticTree owner;
    TMemoryStream64 s(leaf);
    // Null means here that the top item is no tree, not that nothing was read: the leaf has joined
    // the owner.
    EXPECT_EQ(TStaticReader(s).Read(owner), nullptr);
    EXPECT_EQ(owner.GetChildrensCount(), 1);
}

}  // namespace
