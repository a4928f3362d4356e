// The typed stream routines of stored fields and the tree stream writer and
// reader.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnByteOrder.h"

namespace {

// Lengths come from the stream unchecked; text is read in pieces of this size
// so that memory grows only with bytes that really arrive.
constexpr size_t READ_CHUNK = 64 * 1024;

// Write takes a signed 32-bit count, so large buffers go out in pieces of at most 1,073,741,824
// bytes. A short write throws, and the bytes already written stay in the stream.
void WriteExact(TStream& Stream, const void* Buffer, size_t Count) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    while (Count > 0) {
        const auto n = static_cast<int32_t>(std::min<size_t>(Count, 1u << 30));
        if (Stream.Write(p, n) != n) throw EWriteError("Write Error");
        p += n;
        Count -= static_cast<size_t>(n);
    }
}

// A short read throws even if some bytes arrived, so callers never go on with a half-filled
// buffer.
void ReadExact(TStream& Stream, void* Buffer, size_t Count) {
    auto* p = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        const auto n = static_cast<int32_t>(std::min<size_t>(Count, 1u << 30));
        if (Stream.Read(p, n) != n) throw EReadError("Read Error");
        p += n;
        Count -= static_cast<size_t>(n);
    }
}

template <class T>
void WriteLE(TStream& Stream, T Value) {
    // Signed values must be cast to unsigned by the caller; -1 as 32 bits is stored as FF FF FF FF
    // and casts back to -1 on reading.
    static_assert(std::is_unsigned_v<T>);
    uint8_t bytes[sizeof(T)];
    PutLEAs(bytes, Value);
    WriteExact(Stream, bytes, sizeof(T));
}

template <class T>
T ReadLE(TStream& Stream) {
    static_assert(std::is_unsigned_v<T>);
    uint8_t bytes[sizeof(T)];
    ReadExact(Stream, bytes, sizeof(T));
    return LEAs<T>(bytes);
}

// The stored length is a signed 32-bit number, so 2147483648 and above throws. The limit also lets
// WriteWideForm negate the result without overflow.
int32_t StoredLength(size_t Length) {
    if (Length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw EWriteError("Write Error");
    return static_cast<int32_t>(Length);
}

// Appends Count stored units of UnitSize bytes, piece by piece.
template <class TText, class TDecode>
void ReadUnits(TStream& Stream, uint64_t Count, size_t UnitSize, TText& Text, TDecode Decode) {
    std::vector<uint8_t> buffer;
    while (Count > 0) {
        // UnitSize must lie between 1 and READ_CHUNK, or this would divide by zero or never
        // advance. For 100000 two-byte units the pieces are 32768, 32768, 32768 and 1696 units.
        const size_t units = static_cast<size_t>(std::min<uint64_t>(Count, READ_CHUNK / UnitSize));
        buffer.resize(units * UnitSize);
        ReadExact(Stream, buffer.data(), buffer.size());
        for (size_t i = 0; i < units; ++i) Text.push_back(Decode(buffer.data() + i * UnitSize));
        Count -= units;
    }
}

std::string TooDeepMessage() {
    return "Tree stream nested deeper than " + std::to_string(MAX_STATIC_TREE_DEPTH) + " levels";
}

// The sign of the length tells the reader the form: "AB" is stored as -2 and the bytes 41 42, a
// single U+0416 as 1 and the bytes 16 04. An empty text counts as narrow and is stored as 0 alone.
void WriteWideForm(TStream& Stream, const WideChar* Text, size_t Length) {
    const bool narrow = std::all_of(Text, Text + Length, [](WideChar c) { return c < 256; });
    // The length is checked before anything is written, so a text that is too long leaves the
    // stream untouched.
    const int32_t n = StoredLength(Length);
    const size_t size = narrow ? Length : Length * 2;
    // Names are short: they are put together on the stack, a tree writes
    // millions of them.
    uint8_t local[512];
    std::vector<uint8_t> heap;
    uint8_t* bytes = local;
    // The stack buffer holds up to 512 narrow or 256 wide characters; longer texts go to the heap.
    if (size > sizeof local) {
        heap.resize(size);
        bytes = heap.data();
    }
    if (narrow) {
        StreamWriteInteger(Stream, -n);
        std::copy(Text, Text + Length, bytes);
    } else {
        StreamWriteInteger(Stream, n);
        for (size_t i = 0; i < Length; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(Text[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(Text[i] >> 8);
        }
    }
    WriteExact(Stream, bytes, size);
}

}  // namespace

// ---- typed stream routines ----

void StreamWriteWord(TStream& Stream, uint16_t Value) { WriteLE<uint16_t>(Stream, Value); }
// Both overloads store the same four bytes; the sign matters only to the routine that reads them
// back.
void StreamWriteInteger(TStream& Stream, int32_t Value) { WriteLE<uint32_t>(Stream, static_cast<uint32_t>(Value)); }
void StreamWriteInteger(TStream& Stream, uint32_t Value) { WriteLE<uint32_t>(Stream, Value); }
void StreamWriteInt64(TStream& Stream, int64_t Value) { WriteLE<uint64_t>(Stream, static_cast<uint64_t>(Value)); }
void StreamWriteBoolean(TStream& Stream, bool Value) { WriteLE<uint8_t>(Stream, Value ? 1 : 0); }
void StreamWriteByte(TStream& Stream, uint8_t Value) { WriteLE<uint8_t>(Stream, Value); }

// The bit pattern is copied, not converted, so every value, NaN included, comes back bit for bit.
void StreamWriteDouble(TStream& Stream, double Value) {
    uint64_t bits;
    std::memcpy(&bits, &Value, sizeof bits);
    WriteLE<uint64_t>(Stream, bits);
}

// The length here is a positive byte count and the bytes go out as they are. StreamReadWideString
// would take the same length as two-byte units, so the two string forms must not be mixed.
void StreamWriteString(TStream& Stream, const std::string& Value) {
    StreamWriteInteger(Stream, StoredLength(Value.size()));
    WriteExact(Stream, Value.data(), Value.size());
}

void StreamWriteWideString(TStream& Stream, const WideString& Value) {
    WriteWideForm(Stream, Value.data(), Value.size());
}

// A null pointer is stored like an empty text, and StreamReadWideChar gives nullptr for both.
void StreamWriteWideChar(TStream& Stream, const WideChar* Value) {
    size_t length = 0;
    if (Value != nullptr) {
        while (Value[length] != 0) ++length;
    }
    WriteWideForm(Stream, Value, length);
}

// Bytes must have room for 16: D1 at 0, D2 at 4, D3 at 6, and D4 copied unchanged from 8.
// GUIDFromBytes relies on the same offsets.
void GUIDToBytes(const TGUID& Value, uint8_t* Bytes) {
    PutLE32(Bytes, Value.D1);
    PutLE16(Bytes + 4, Value.D2);
    PutLE16(Bytes + 6, Value.D3);
    std::memcpy(Bytes + 8, Value.D4, 8);
}

TGUID GUIDFromBytes(const uint8_t* Bytes) {
    TGUID g;
    g.D1 = LE32(Bytes);
    g.D2 = LE16(Bytes + 4);
    g.D3 = LE16(Bytes + 6);
    std::memcpy(g.D4, Bytes + 8, 8);
    return g;
}

void StreamWriteGUID(TStream& Stream, const TGUID& Value) {
    uint8_t bytes[16];
    GUIDToBytes(Value, bytes);
    WriteExact(Stream, bytes, sizeof bytes);
}

uint16_t StreamReadWord(TStream& Stream) { return ReadLE<uint16_t>(Stream); }
int32_t StreamReadInteger(TStream& Stream) { return static_cast<int32_t>(ReadLE<uint32_t>(Stream)); }
uint32_t StreamReadCardinal(TStream& Stream) { return ReadLE<uint32_t>(Stream); }
int64_t StreamReadInt64(TStream& Stream) { return static_cast<int64_t>(ReadLE<uint64_t>(Stream)); }
// Any nonzero byte counts as true, though the writer stores only 0 or 1.
bool StreamReadBoolean(TStream& Stream) { return ReadLE<uint8_t>(Stream) != 0; }
uint8_t StreamReadByte(TStream& Stream) { return ReadLE<uint8_t>(Stream); }

double StreamReadDouble(TStream& Stream) {
    const uint64_t bits = ReadLE<uint64_t>(Stream);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string StreamReadString(TStream& Stream) {
    const int32_t n = StreamReadInteger(Stream);
    std::string text;
    // A zero or negative length gives an empty string, with only the four length bytes consumed.
    if (n <= 0) return text;
    ReadUnits(Stream, static_cast<uint64_t>(n), 1, text, [](const uint8_t* p) { return static_cast<char>(*p); });
    return text;
}

WideString StreamReadWideString(TStream& Stream) {
    // Held in 64 bits so that negating the lowest 32-bit value, -2147483648, does not overflow.
    const int64_t n = StreamReadInteger(Stream);
    WideString text;
    if (n < 0) {
        ReadUnits(Stream, static_cast<uint64_t>(-n), 1, text, [](const uint8_t* p) { return static_cast<WideChar>(*p); });
    } else if (n > 0) {
        ReadUnits(Stream, static_cast<uint64_t>(n), 2, text,
                  [](const uint8_t* p) { return static_cast<WideChar>(LE16(p)); });
    }
    return text;
}

std::unique_ptr<WideChar[]> StreamReadWideChar(TStream& Stream) {
    const WideString text = StreamReadWideString(Stream);
    // An empty text comes back as nullptr, not as a lone terminator, so callers must check before
    // using it.
    if (text.empty()) return nullptr;
    auto copy = std::make_unique<WideChar[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), copy.get());
    copy[text.size()] = 0;
    return copy;
}

TGUID StreamReadGUID(TStream& Stream) {
    uint8_t bytes[16];
    ReadExact(Stream, bytes, sizeof bytes);
    return GUIDFromBytes(bytes);
}

// ---- TStaticWriter ----

TStaticWriter::TStaticWriter(TStream& Stream, TProgressEvent OnProgress)
    : FStream(Stream), FOnProgress(std::move(OnProgress)) {}

namespace {

// The number of levels of Tree, counted without recursion.
int32_t TreeDepth(const TStaticTree& Tree) {
    int32_t deepest = 0;
    // The explicit stack keeps a very deep tree from exhausting the call stack before its depth
    // can be refused. The root counts as level 1.
    std::vector<std::pair<const TStaticLeaf*, int32_t>> pending{{&Tree, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (int32_t i = 0, n = node->GetChildrensCount(); i < n; ++i) {
            // Missing children are skipped here; WriteChildrens is the one that throws on them.
            if (const TStaticLeaf* child = node->GetChildren(i)) pending.emplace_back(child, depth + 1);
        }
    }
    return deepest;
}

}  // namespace

void TStaticWriter::Write(TStaticTree& Tree) {
    // A tree the reader would refuse is refused before anything is written.
    if (TreeDepth(Tree) > MAX_STATIC_TREE_DEPTH) throw Exception(TooDeepMessage());
    // The per-stream state is reset so that a second Write on the same writer stores its class
    // records again and its stream can be read alone.
    FStoredClasses.clear();
    FLastClass = nullptr;
    // The qualified call takes TStaticTree's own count even if a derived class overrides it.
    FMax = Tree.TStaticTree::GetTotalItemsCount();
    FPosition = 0;
    FCancel = false;
    StreamWriteInteger(FStream, FMax);
    WriteItem(Tree, 1);
}

// Walks from the class up through its ancestors and stores one version record for each code not
// yet in this stream. A class with code 0 is skipped, but the walk goes on to its parents. The
// records must precede the item, because FOnGetVersion throws for a class whose version was not
// read.
void TStaticWriter::WriteClassVersions(const TStaticClass& AClass) {
    for (const TStaticClass* c = &AClass; c != nullptr; c = c->ClassParent()) {
        const uint16_t code = ClassCodeOf(*c);
        if (code == 0 || !FStoredClasses.insert(code).second) continue;
        TClassVersion record;
        record.SetClassCode(code);
        record.SetVersion(c->GetVersion());
        StreamWriteWord(FStream, CLSCD_ClassVersion);
        record.SaveToStream(FStream);
    }
}

// Stores an item as new class records, class code, child count for a tree, own fields, then the
// children. ReadItem consumes them in exactly this order, so both must change together.
void TStaticWriter::WriteItem(TStaticLeaf& Obj, int32_t Depth) {
    if (Depth > MAX_STATIC_TREE_DEPTH) throw Exception(TooDeepMessage());
    // Siblings are mostly of one class: its records, its code and whether
    // it is a tree are looked up once for a run of them.
    const TStaticClass& cls = Obj.ClassType();
    if (&cls != FLastClass) {
        WriteClassVersions(cls);
        FLastClass = &cls;
        FLastCode = ClassCodeOf(cls);
        FLastIsTree = cls.InheritsFrom(TStaticTree::StaticClass());
    }
    StreamWriteWord(FStream, FLastCode);
    TStaticTree* tree = FLastIsTree ? static_cast<TStaticTree*>(&Obj) : nullptr;
    if (tree != nullptr) StreamWriteInteger(FStream, tree->GetChildrensCount());
    Obj.SaveToStream(FStream);
    if (FOnProgress) {
        ++FPosition;
        FOnProgress(FMax, FPosition, FCancel);
        // A cancel ends the write without an exception; the stream then stops after this item's
        // fields.
        if (FCancel) return;
    }
    if (tree != nullptr) WriteChildrens(*tree, Depth);
}

void TStaticWriter::WriteChildrens(TStaticTree& Tree, int32_t Depth) {
    // This must still be the number that WriteItem stored before the fields, since the reader
    // expects that many items.
    const int32_t n = Tree.GetChildrensCount();
    for (int32_t i = 0; i < n && !FCancel; ++i) {
        TStaticLeaf* child = Tree.GetChildren(i);
        // The count is already in the stream; a missing child would shift
        // every record after it.
        if (child == nullptr) throw Exception(std::string("Child ") + std::to_string(i) + " of " + Tree.ClassName() + " is missing");
        WriteItem(*child, Depth + 1);
    }
}

// ---- TStaticReader ----

TStaticReader::TStaticReader(TStream& Stream, TProgressEvent OnProgress)
    : FStream(Stream), FOnProgress(std::move(OnProgress)),
      FGetVersion([this](const TStaticClass& AClass) { return FOnGetVersion(AClass); }) {}

std::unique_ptr<TStaticTree> TStaticReader::Read() {
    std::unique_ptr<TStaticLeaf> top(ReadTop(nullptr));
    // If the top item is not a tree, the cast gives null, top frees the item and the caller gets
    // nullptr.
    if (auto* tree = dynamic_cast<TStaticTree*>(top.get())) {
        top.release();
        return std::unique_ptr<TStaticTree>(tree);
    }
    return nullptr;
}

TStaticTree* TStaticReader::Read(TStaticTree& Owner) { return dynamic_cast<TStaticTree*>(ReadTop(&Owner)); }

TStaticLeaf* TStaticReader::ReadTop(TStaticTree* Owner) {
    FClassVersions.clear();
    FPosition = 0;
    FCancel = false;
    // The stored total feeds only the progress callback; the child counts decide how much is read.
    FMax = StreamReadInteger(FStream);
    TStaticLeaf* created = nullptr;
    try {
        // ReadItem fills created before it loads any fields, so the handler can free a partly read
        // top. If the failure comes earlier, created is still null and the delete does nothing.
        ReadItem(Owner, 1, &created);
    } catch (...) {
        // Freeing the top takes it out of Owner and frees everything read below it.
        delete created;
        throw;
    }
    return created;
}

uint16_t TStaticReader::FOnGetVersion(const TStaticClass& AClass) const {
    auto it = FClassVersions.find(AClass.GetClassCode());
    if (it == FClassVersions.end()) {
        throw Exception(std::string("\"") + AClass.ClassName() + "\" Class version is not found");
    }
    return it->second.Version;
}

// Consumes any version records in front of an item and returns the class of the first other code.
// The words 1, record, 1, record, 70 store two versions and give the class with code 70.
const TStaticClass& TStaticReader::ReadClass() {
    const TStaticClass* cls = &FindClassByCode(StreamReadWord(FStream));
    while (cls == &TClassVersion::StaticClass()) {
        TClassVersion record;
        record.LoadFromStream(FStream, FGetVersion);
        const TStaticClass& recorded = FindClassByCode(record.GetClassCode());
        // Equal and older versions pass: a class at version 4 accepts a record of 3 but refuses 5.
        if (recorded.GetVersion() < record.GetVersion()) {
            throw Exception(std::string("Class \"") + recorded.ClassName() + "\" doesn't support version " +
                            std::to_string(record.GetVersion()));
        }
        // emplace keeps the first record if a code turns up twice.
        FClassVersions.emplace(record.GetClassCode(),
                               TClassVersionNode{&recorded, record.GetVersion(), record.GetClassCode()});
        cls = &FindClassByCode(StreamReadWord(FStream));
    }
    return *cls;
}

void TStaticReader::ReportProgress() {
    if (!FOnProgress) return;
    ++FPosition;
    FOnProgress(FMax, FPosition, FCancel);
}

// Returns the tree, or nullptr for a leaf, so a top of either kind reaches ReadTop through
// Created.
TStaticLeaf* TStaticReader::ReadItem(TStaticTree* Owner, int32_t Depth, TStaticLeaf** Created) {
    if (Depth > MAX_STATIC_TREE_DEPTH) throw Exception(TooDeepMessage());
    const TStaticClass& cls = ReadClass();
    std::unique_ptr<TStaticLeaf> node = cls.NewInstance();
    TStaticLeaf* obj = qnstatic_detail::FinishCreate(node, Owner);
    node.release();  // with an owner it is already released; without one the caller takes it
    if (Created != nullptr) *Created = obj;

    auto* tree = dynamic_cast<TStaticTree*>(obj);
    if (tree == nullptr) {
        obj->LoadFromStream(FStream, FGetVersion);
        ReportProgress();
        return nullptr;
    }
    // Runs before the child count and the fields are read, so an override cannot rely on either.
    tree->OnBeforeLoad();
    const int32_t count = StreamReadInteger(FStream);
    tree->LoadFromStream(FStream, FGetVersion);
    ReportProgress();
    // A cancel at this point skips the children and OnAfterLoad of this node; ancestors whose
    // child loops have begun still get their OnAfterLoad.
    if (FCancel) return tree;
    ReadChildrens(*tree, count, Depth);
    tree->OnAfterLoad();
    return tree;
}

void TStaticReader::ReadChildrens(TStaticTree& Tree, int32_t Count, int32_t Depth) {
    // FinishCreate has already been given Tree as owner, so the result is not needed. A zero or
    // negative Count reads nothing, and one too large ends in a read error when the stream runs
    // out.
    for (int32_t i = 0; i < Count && !FCancel; ++i) ReadItem(&Tree, Depth + 1, nullptr);
}
