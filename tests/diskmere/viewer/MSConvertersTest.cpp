// The text converters: the list read from a registry file, converter
// libraries built by these tests (each with one behaviour), the byte-array
// adapter under libgsf over compound files made by gsf, hostile compound
// files, and Word documents of a FAT volume in the viewer.
#include "diskmere/viewer/MSConverters.h"

#include <dlfcn.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "FatVolumeFiles.h"
#include "diskmere/viewer/UfmViewer.h"
#include "platform/CodePages.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "ui/Grab.h"
#include "ui/UITestSupport.h"

namespace {

using qntest::RunOrFail;
using qntest::ShellQuote;
using Bytes = std::vector<uint8_t>;

std::string ConverterPath(const std::string& Kind) {
    return std::string(QN_TEST_CONVERTER_DIR) + "/qn_test_converter_" + Kind + ".so";
}

// The converter calls logged since the last call of this.
std::string TakeConverterLog() {
    const char* log = std::getenv("QN_TEST_CONVERTER_LOG");
    std::string text = log ? log : "";
    unsetenv("QN_TEST_CONVERTER_LOG");
    return text;
}

void LoadRegistry(const std::string& Text) {
    RegistryClear();
    std::string error;
    ASSERT_TRUE(RegistryLoadFromText(Text, "test.reg", error)) << error;
}

std::string RegistryPath(const std::string& Path) {
    std::string escaped;
    for (char c : Path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

// Registers converter libraries for import under the shared key, in the
// order given (their names sort as given).
void RegisterConverters(const std::vector<std::string>& Kinds) {
    std::string text = "REGEDIT4\n";
    int32_t n = 0;
    for (const std::string& kind : Kinds) {
        char name[8];
        std::snprintf(name, sizeof name, "C%02d", n++);
        text += std::string("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Shared Tools\\Text Converters\\Import\\") + name +
                "]\n\"Name\"=\"" + name + " " + kind + "\"\n\"Path\"=\"" + RegistryPath(ConverterPath(kind)) +
                "\"\n\"Extensions\"=\"doc\"\n";
    }
    LoadRegistry(text);
}

// A compound file made by gsf from the named streams.
Bytes MakeCompoundFile(const qntest::TempDir& Dir, const std::vector<std::pair<std::string, Bytes>>& Streams) {
    const std::string folder = Dir.File("parts");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string names;
    for (const auto& [name, data] : Streams) {
        qntest::WriteFileBytes(folder + "/" + name, data);
        names += " " + ShellQuote(name);
    }
    RunOrFail("cd " + ShellQuote(folder) + " && gsf createole out.cfb" + names);
    return qntest::ReadFileBytes(folder + "/out.cfb");
}

// A Word document's streams: "WordDocument" beginning with the Word 97
// identifier, and its table stream.
Bytes MakeWordDocument(const qntest::TempDir& Dir) {
    Bytes word = qntest::RandomBytes(6000, 97);
    word[0] = 0xEC;
    word[1] = 0xA5;
    word[2] = 0xC1;
    word[3] = 0x00;
    return MakeCompoundFile(Dir, {{"WordDocument", word}, {"1Table", qntest::RandomBytes(700, 98)}});
}

uint32_t Get32(const Bytes& B, size_t At) {
    return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | static_cast<uint32_t>(B[At + 3]) << 24;
}
void Put32(Bytes& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) B[At + i] = static_cast<uint8_t>(V >> (8 * i));
}

// A memory stream that counts what is read of it.
class TCountingStream : public TMemoryStream64 {
public:
    using TMemoryStream64::TMemoryStream64;
    int64_t Read64(void* Buffer, int64_t Count) override {
        Offsets.push_back(GetPosition());
        const int64_t n = TMemoryStream64::Read64(Buffer, Count);
        BytesRead += n;
        return n;
    }
    std::vector<int64_t> Offsets;
    int64_t BytesRead = 0;
};

// A target stream that takes no more than Limit bytes.
class TLimitedStream : public TMemoryStream64 {
public:
    explicit TLimitedStream(int64_t Limit) : FLimit(Limit) {}
    int64_t Write64(const void* Buffer, int64_t Count) override {
        if (GetPosition() + Count > FLimit) return 0;
        return TMemoryStream64::Write64(Buffer, Count);
    }

private:
    int64_t FLimit;
};

struct ConvertersTest : ::testing::Test {
    void SetUp() override {
        TakeConverterLog();
        ForgetViewerConverters();
    }
    void TearDown() override {
        RegistryClear();
        TakeConverterLog();
        ForgetViewerConverters();
    }
    qntest::TempDir Dir;
};

bool Loaded(const std::string& Path) {
    void* handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

}  // namespace

// The three roots with their suffixes, sorted descriptions with a duplicate
// kept, the entries that are skipped, a registry error ending its key, and
// the filter list.
TEST_F(ConvertersTest, ListFromTheRegistry) {
    LoadRegistry(R"(REGEDIT4
[HKEY_LOCAL_MACHINE\Software\Microsoft\Shared Tools\Text Converters\Import\MSWord8]
"Name"="Word 97-2003"
"Path"="/conv/w8.so"
"Extensions"="doc dot"
[HKEY_LOCAL_MACHINE\Software\Microsoft\Shared Tools\Text Converters\Import\NoPath]
"Name"="Broken"
"Path"=""
"Extensions"="brk"
[HKEY_LOCAL_MACHINE\Software\Microsoft\Shared Tools\Text Converters\Import\NoExtensions]
"Name"="Broken too"
"Path"="/conv/b.so"
"Extensions"="  "
[HKEY_LOCAL_MACHINE\Software\Microsoft\Shared Tools\Text Converters\Import\RTF]
"Name"="Rich Text"
"Path"="/conv/rtf.so"
"Extensions"="rtf"
[HKEY_LOCAL_MACHINE\Software\Microsoft\Shared Tools\Text Converters\Import\RTF2]
"Name"="Rich Text"
"Path"="/conv/rtf2.so"
"Extensions"="rtf"
[HKEY_LOCAL_MACHINE\Software\Microsoft\Shared Tools\Text Converters\Export\Out]
"Name"="Export only"
"Path"="/conv/out.so"
"Extensions"="out"
[HKEY_CURRENT_USER\Software\Microsoft\Word\7.0\Text Converters\Import\AWP]
"Name"="WordPerfect 5.x"
"Path"="/conv/wp.so"
"Extensions"="wpd doc"
[HKEY_CURRENT_USER\Software\Microsoft\Word\7.0\Text Converters\Import\Bad]
"Name"=dword:00000001
[HKEY_CURRENT_USER\Software\Microsoft\Word\7.0\Text Converters\Import\Lost]
"Name"="After the error"
"Path"="/conv/lost.so"
"Extensions"="lst"
[HKEY_CURRENT_USER\Software\Microsoft\Office\8.0\Word\Text Converters\Import\MSWORD8]
"Name"="WORD 97-2003"
"Path"="/CONV/W8.SO"
"Extensions"="DOC DOT"
[HKEY_CURRENT_USER\Software\Microsoft\Office\8.0\Word\Text Converters\Import\Text]
"Name"="Text Only"
"Path"="/conv/txt.so"
"Extensions"="txt ans"
)");
    TRtfConverterList list(true);
    EXPECT_EQ(list.Description, (std::vector<std::string>{"Rich Text", "Rich Text", "Text Only - Word 97",
                                                           "Word 97-2003", "WordPerfect 5.x - Word 95"}));
    // The later of two equal descriptions goes before the earlier.
    EXPECT_EQ(list.LibraryPath, (std::vector<std::string>{"/conv/rtf2.so", "/conv/rtf.so", "/conv/txt.so",
                                                           "/conv/w8.so", "/conv/wp.so"}));
    EXPECT_EQ(list.FRawDescription, (std::vector<std::string>{"Rich Text", "Rich Text", "Text Only", "Word 97-2003",
                                                               "WordPerfect 5.x"}));
    EXPECT_EQ(list.FormatClass, (std::vector<std::string>{"RTF2", "RTF", "Text", "MSWord8", "AWP"}));
    EXPECT_EQ(list.Filters,
              (std::vector<std::string>{"*.rtf", "*.rtf", "*.txt;*.ans", "*.doc;*.dot", "*.wpd;*.doc"}));
    EXPECT_EQ(list.FilterList,
              "Rich Text (*.rtf)|*.rtf|Rich Text (*.rtf)|*.rtf|Text Only - Word 97 (*.txt;*.ans)|*.txt;*.ans|"
              "Word 97-2003 (*.doc;*.dot)|*.doc;*.dot|WordPerfect 5.x - Word 95 (*.wpd;*.doc)|*.wpd;*.doc");

    TRtfConverterList exportList(false);
    EXPECT_EQ(exportList.Description, std::vector<std::string>{"Export only"});
    EXPECT_EQ(exportList.FilterList, "Export only (*.out)|*.out");

    RegistryClear();
    TRtfConverterList empty(true);
    EXPECT_EQ(empty.GetCount(), 0);
    EXPECT_EQ(empty.FilterList, "");
}

// The module's own converter is registered so that the list holds it.
TEST_F(ConvertersTest, OwnConverterIsRegisteredForImport) {
    RegistryClear();
    RegisterOwnTextConverter("/opt/module/qnwordconv.so");
    TRtfConverterList list(true);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.LibraryPath[0], "/opt/module/qnwordconv.so");
    EXPECT_EQ(list.Filters[0], "*.doc;*.dot");
    EXPECT_EQ(TRtfConverterList(false).GetCount(), 0);
}

// Libraries that cannot be used fail with their texts and are unloaded; a
// usable one is initialised with the window and the program's path and
// uninitialised when it is freed.
TEST_F(ConvertersTest, LoadingConverterLibraries) {
    int window = 0;
    const struct {
        std::string Path;
        std::string Message;
    } failures[] = {
        {ConverterPath("missing"), "Unable to load library"},
        {ConverterPath("no_foreign"), "Unable to initialize library (required entry points missing)"},
        {ConverterPath("init_fails"), "Unable to initialize library (initialization failed)"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.Path);
        try {
            TRtfConverter converter(&window, f.Path);
            ADD_FAILURE() << "no failure";
        } catch (const ERtfConverterError& e) {
            EXPECT_EQ(e.Message(), f.Message);
        }
        EXPECT_FALSE(Loaded(f.Path));
    }
    EXPECT_EQ(TakeConverterLog(), "init_fails:init;");

    {
        TRtfConverter converter(&window, ConverterPath("word"));
        EXPECT_TRUE(Loaded(ConverterPath("word")));
        EXPECT_NE(converter.RtfToForeign32, nullptr);
        EXPECT_NE(converter.UninitConverter, nullptr);
        EXPECT_EQ(converter.RegisterApp, nullptr);
    }
    EXPECT_FALSE(Loaded(ConverterPath("word")));
    EXPECT_EQ(TakeConverterLog(), "word:init;word:uninit;");
}

// The output arrives through the callback: three deliveries make one
// target of their total size, whatever size it had before.
TEST_F(ConvertersTest, OutputOfThreeDeliveries) {
    TMemoryStream64 document(MakeWordDocument(Dir));
    TMemoryStream64 out(Bytes(300000, 'x'));
    TRtfConverter converter(nullptr, ConverterPath("chunks"));
    EXPECT_EQ(converter.WordStgToRtf(document, out), 0);
    const Bytes& got = out.Bytes();
    ASSERT_EQ(got.size(), 105546u);
    EXPECT_EQ(std::count(got.begin(), got.begin() + 40000, 'a'), 40000);
    EXPECT_EQ(std::count(got.begin() + 40000, got.begin() + 105536, 'b'), 65536);
    EXPECT_EQ(std::count(got.begin() + 105536, got.end(), 'c'), 10);

    // A target that takes no more than the first delivery fails the second with -8.
    TLimitedStream limited(50000);
    EXPECT_EQ(converter.WordStgToRtf(document, limited), -8);
    EXPECT_EQ(limited.Bytes().size(), 40000u);
}

// The libraries in list order: a failure and an exception are skipped, as
// is a library that does not load; the first success answers.
TEST_F(ConvertersTest, WordDocToRTFTriesTheListInOrder) {
    TMemoryStream64 document(MakeWordDocument(Dir));
    {
        TMemoryStream64 out;
        TRtfConverter converter(nullptr, ConverterPath("fails"));
        EXPECT_EQ(converter.WordStgToRtf(document, out), -5);
    }
    TakeConverterLog();

    RegisterConverters({"missing", "fails", "throws", "word", "chunks"});
    TRtfConverterList list(true);
    ASSERT_EQ(list.GetCount(), 5);
    TMemoryStream64 out;
    EXPECT_TRUE(WordDocToRTF(nullptr, list, document, out));
    EXPECT_EQ(TakeConverterLog(),
              "fails:init-without-arguments;fails:convert;fails:uninit;"
              "throws:init-without-arguments;throws:convert;throws:uninit;"
              "word:init-without-arguments;word:convert;word:uninit;");
    const std::string rtf(out.Bytes().begin(), out.Bytes().end());
    EXPECT_EQ(rtf, "{\\rtf1\\ansi{\\b Converted} document\\par Second paragraph\\par}");

    RegisterConverters({"fails", "throws"});
    TMemoryStream64 none;
    EXPECT_FALSE(WordDocToRTF(nullptr, TRtfConverterList(true), document, none));
    // After the exception the next conversion runs as usual.
    TRtfConverter converter(nullptr, ConverterPath("word"));
    EXPECT_EQ(converter.WordStgToRtf(document, none), 0);
}

namespace {
int32_t GInnerResult = 1;
TStream64* GInnerDocument = nullptr;
void ConvertAgain() {
    TRtfConverter inner(nullptr, ConverterPath("word"));
    TMemoryStream64 out;
    GInnerResult = inner.WordStgToRtf(*GInnerDocument, out);
}
}  // namespace

// One conversion at a time: a conversion started during another is refused
// with -3 and leaves the running one as it was.
TEST_F(ConvertersTest, SecondConversionWhileOneRunsIsRefused) {
    TMemoryStream64 document(MakeWordDocument(Dir)), out;
    GInnerDocument = &document;
    char hook[32];
    std::snprintf(hook, sizeof hook, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&ConvertAgain)));
    setenv("QN_TEST_CONVERTER_HOOK", hook, 1);
    TRtfConverter converter(nullptr, ConverterPath("reenter"));
    EXPECT_EQ(converter.WordStgToRtf(document, out), 0);
    unsetenv("QN_TEST_CONVERTER_HOOK");
    EXPECT_EQ(GInnerResult, -3);
    EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "{\\rtf1 outer\\par}");
    // Afterwards conversions run again.
    ConvertAgain();
    EXPECT_EQ(GInnerResult, 0);
}

// The adapter under libgsf: a compound file made by gsf opens on it and its
// streams read back byte-exact; only the sectors asked for are read, and
// no file is created.
TEST_F(ConvertersTest, LockBytesAdapterUnderLibgsf) {
    QN_REQUIRE_TOOL("gsf");
    const Bytes big = qntest::RandomBytes(300000, 1), small = qntest::RandomBytes(100, 2);
    const Bytes file = MakeCompoundFile(Dir, {{"Big", big}, {"Small", small}});
    qntest::TempDir temp;
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string savedTemp = oldTemp ? oldTemp : "";
    setenv("TMPDIR", temp.Path().c_str(), 1);

    auto* stream = new TCountingStream(file);
    auto* bytes = new TILockBytesAdapter(stream, soOwned);
    GsfInfile* storage = StgOpenStorageOnILockBytes(bytes);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(gsf_infile_num_children(storage), 2);
    {
        GsfInput* input = gsf_infile_child_by_name(storage, "Small");
        ASSERT_NE(input, nullptr);
        Bytes got(small.size());
        ASSERT_NE(gsf_input_read(input, got.size(), got.data()), nullptr);
        EXPECT_EQ(got, small);
        g_object_unref(input);
    }
    // The small stream came with the directory and its few sectors, not the large one.
    EXPECT_LT(stream->BytesRead, 16 * 1024);
    // Whole sectors and small sectors, as libgsf asks for them.
    for (int64_t offset : stream->Offsets) EXPECT_EQ(offset % 64, 0) << offset;
    {
        GsfInput* input = gsf_infile_child_by_name(storage, "Big");
        ASSERT_NE(input, nullptr);
        Bytes got(big.size());
        ASSERT_NE(gsf_input_read(input, got.size(), got.data()), nullptr);
        EXPECT_EQ(got, big);
        g_object_unref(input);
    }
    EXPECT_LE(stream->BytesRead, static_cast<int64_t>(file.size()) * 2);

    // Past the end the read fails and tells how much it got.
    uint8_t buffer[600];
    uint32_t read = 12345;
    EXPECT_EQ(bytes->ReadAt(file.size() - 100, buffer, 600, &read), STG_E_READFAULT);
    EXPECT_EQ(read, 100u);
    EXPECT_EQ(bytes->ReadAt(file.size() + 5000, buffer, 1, &read), STG_E_READFAULT);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(bytes->ReadAt(0, buffer, 8, &read), S_OK);
    EXPECT_EQ(read, 8u);
    EXPECT_EQ(std::memcmp(buffer, file.data(), 8), 0);
    EXPECT_EQ(bytes->ReadAt(1 << 20, buffer, 8, nullptr), STG_E_READFAULT);
    // Nothing is written.
    EXPECT_EQ(bytes->WriteAt(0, buffer, 8, nullptr), E_NOTIMPL);
    EXPECT_EQ(bytes->Flush(), E_NOTIMPL);
    EXPECT_EQ(bytes->SetSize(0), E_NOTIMPL);
    EXPECT_EQ(bytes->LockRegion(0, 8, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(bytes->UnlockRegion(0, 8, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Bytes(), file);
    // The statistics name nothing even when the name is asked for.
    for (uint32_t flag : {STATFLAG_DEFAULT, STATFLAG_NONAME}) {
        STATSTG stat;
        stat.pwcsName = reinterpret_cast<char16_t*>(buffer);
        EXPECT_EQ(bytes->Stat(&stat, flag), S_OK);
        EXPECT_EQ(stat.pwcsName, nullptr);
        EXPECT_EQ(stat.type, STGTY_LOCKBYTES);
        EXPECT_EQ(stat.cbSize, file.size());
        EXPECT_EQ(stat.mtime.HighDateTime | stat.ctime.HighDateTime | stat.atime.HighDateTime, 0u);
    }

    g_object_unref(storage);
    bytes->Release();
    if (oldTemp) setenv("TMPDIR", savedTemp.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
}

// Hostile compound files and bytes that hold none fail at the storage
// step with -1, before the converter is called.
TEST_F(ConvertersTest, HostileCompoundFilesFailAtTheStorage) {
    QN_REQUIRE_TOOL("gsf");
    const Bytes good = MakeWordDocument(Dir);
    const uint32_t fatSector = Get32(good, 0x4C), dirSector = Get32(good, 0x30);
    std::vector<std::pair<std::string, Bytes>> rows;
    {
        Bytes b = good;  // the directory's chain leads back to itself
        Put32(b, (fatSector + 1) * 512 + 4 * dirSector, dirSector);
        rows.emplace_back("FAT chain that loops", b);
    }
    {
        Bytes b = good;  // "WordDocument" starts far beyond the file
        for (size_t at = (dirSector + 1) * 512; at + 128 <= (dirSector + 2) * 512; at += 128)
            if (b[at] == 'W' && b[at + 2] == 'o') Put32(b, at + 0x74, 0x00FFFFF0);
        rows.emplace_back("directory entry past the end", b);
    }
    {
        Bytes b = good;
        b[0x1E] = 20;
        rows.emplace_back("sector shift of 20", b);
    }
    rows.emplace_back("no compound file", Bytes(4096, 'z'));
    rows.emplace_back("empty", Bytes{});
    rows.emplace_back("header only", Bytes(good.begin(), good.begin() + 512));

    TRtfConverter converter(nullptr, ConverterPath("word"));
    TakeConverterLog();
    for (auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        TMemoryStream64 document(bytes), out;
        EXPECT_EQ(converter.WordStgToRtf(document, out), -1);
    }
    EXPECT_EQ(TakeConverterLog(), "");
    TMemoryStream64 document(good), out;
    EXPECT_EQ(converter.WordStgToRtf(document, out), 0);
}

// Word documents of a FAT volume, opened as the files page opens them: with
// a converter registered the document page shows the converted text; a
// broken header, or no converter, leaves the file on the text page in "Hex".
TEST_F(ConvertersTest, WordDocumentsInTheViewer) {
    for (const char* tool : {"mkfs.fat", "mcopy", "gsf"}) QN_REQUIRE_TOOL(tool);
    qntest::Settle();
    Screen()->SetSize(1024, 768);
    const Bytes word = MakeWordDocument(Dir);
    Bytes broken = word;
    broken[0] ^= 0xFF;
    qntest::WriteFileBytes(Dir.File("report.doc"), word);
    qntest::WriteFileBytes(Dir.File("broken.doc"), broken);
    TFatVolumeFiles volume(Dir, {"report.doc", "broken.doc"});
    ASSERT_TRUE(volume.Ready());
    auto owner = std::make_unique<TComponent>(nullptr);
    auto open = [&](const std::string& Name) -> TfmViewer* {
        auto stream = volume.Open(Name);
        if (!stream) return nullptr;
        auto* viewer = new TfmViewer(owner.get());
        viewer->Execute(stream.release(), Name);
        Application()->ProcessMessages();
        return viewer;
    };
    auto close = [](TfmViewer* Viewer) {
        Viewer->Close();
        qntest::Settle();
    };

    RegisterConverters({"fails", "word"});
    TfmViewer* viewer = open("REPORT.DOC");
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->GetDocumentKind(), vdkWordDocument);
    EXPECT_TRUE(viewer->tsAdditional->GetTabVisible());
    EXPECT_EQ(viewer->tsAdditional->GetCaption(), "Document");
    EXPECT_EQ(viewer->Pages->GetActivePage(), viewer->tsAdditional);
    EXPECT_FALSE(viewer->lbNotPreviewableTop->GetVisible());
    ASSERT_NE(viewer->rvDocument, nullptr);
    ASSERT_EQ(viewer->rvDocument->GetDocument().Paragraphs.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(viewer->rvDocument->GetDocument().Paragraphs[0].Text()), "Converted document");
    EXPECT_EQ(Utf16ToUtf8(viewer->rvDocument->GetDocument().Paragraphs[1].Text()), "Second paragraph");
    // In the window: the first line carries the converted text, the lower
    // part of the page is blank.
    if (const char* dir = std::getenv("QN_UI_GRABS")) GrabControlToPNG(viewer, std::string(dir) + "/viewer-word.png");
    const TGrabbedImage grab = GrabControl(viewer->rvDocument);
    auto darkIn = [&](int32_t Top, int32_t Bottom) {
        int32_t dark = 0;
        for (int32_t y = Top; y < Bottom; ++y)
            for (int32_t x = 0; x < std::min<int32_t>(grab.Width, 300); ++x) {
                const uint32_t p = grab.Pixel(x, y);
                if (((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100) ++dark;
            }
        return dark;
    };
    EXPECT_GT(darkIn(0, 24), 20);
    EXPECT_EQ(darkIn(grab.Height / 2, grab.Height), 0);
    // The cursor is back, and the text view still starts at the first byte.
    EXPECT_EQ(Screen()->GetCursor(), crDefault);
    EXPECT_EQ(Utf16ToUtf8(viewer->UTV->GetLine(0)).substr(0, 6), "0000  ");
    EXPECT_EQ(TakeConverterLog(), "fails:init;fails:convert;fails:uninit;word:init;word:convert;word:uninit;");
    close(viewer);

    viewer = open("BROKEN.DOC");
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->GetDocumentKind(), vdkNone);
    EXPECT_FALSE(viewer->tsAdditional->GetTabVisible());
    EXPECT_EQ(viewer->Pages->GetActivePage(), viewer->tsText);
    EXPECT_EQ(viewer->GetCurFormat(), 0);
    EXPECT_EQ(TakeConverterLog(), "");
    close(viewer);

    // The list was read once: the registry emptied now is read again only
    // after the viewers forget it.
    RegistryClear();
    viewer = open("REPORT.DOC");
    EXPECT_TRUE(viewer->tsAdditional->GetTabVisible());
    close(viewer);
    ForgetViewerConverters();
    TakeConverterLog();
    viewer = open("REPORT.DOC");
    EXPECT_EQ(viewer->GetDocumentKind(), vdkWordDocument);
    EXPECT_FALSE(viewer->tsAdditional->GetTabVisible());
    EXPECT_EQ(viewer->Pages->GetActivePage(), viewer->tsText);
    EXPECT_TRUE(viewer->lbNotPreviewableTop->GetVisible());
    EXPECT_EQ(TakeConverterLog(), "");
    close(viewer);
    owner.reset();
    qntest::Settle();
    Screen()->SetSize(0, 0);
}
