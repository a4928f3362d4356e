// The Word 97-2003 converter library, loaded by path as the viewer loads
// it: documents of the test builder (tests/fixtures/viewer/make_word97.py)
// and of LibreOffice (tools/make_word_fixtures.sh) read back by the
// rich-text reader and compared with antiword and catdoc, the refusals of
// damaged documents, the output blocks and their percentages, the entry
// points of a read-only converter, and a document on the "Document" page.
#include <dlfcn.h>
#include <gsf/gsf-infile.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "FatVolumeFiles.h"
#include "diskmere/viewer/MSConverters.h"
#include "diskmere/viewer/UfmViewer.h"
#include "platform/CodePages.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "ui/Grab.h"
#include "ui/RtfReader.h"
#include "ui/UITestSupport.h"

namespace {

using qntest::RunOrFail;
using qntest::ShellQuote;
using Bytes = std::vector<uint8_t>;

const std::string ConverterPath = QN_WORD_CONVERTER;
const std::string Fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/viewer";

// Blanks collapsed to one space, cell bars of antiword's tables as blanks,
// no blanks at either end.
std::string Collapsed(const std::string& Text) {
    std::string out;
    bool blank = false;
    for (char c : Text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '|') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The builder's documents in Dir, by case name.
void BuildDocuments(const qntest::TempDir& Dir) {
    RunOrFail("python3 " + ShellQuote(Fixtures + "/make_word97.py") + " " + ShellQuote(Dir.Path()));
}

struct TConversion {
    int32_t Result = 1;
    std::string Rtf;
    TRtfDocument Document;
};

// The document converted by the library through the viewer's converter
// object, and its rich text read back.
TConversion Convert(const Bytes& Document) {
    TConversion c;
    int window = 0;
    TRtfConverter converter(&window, ConverterPath);
    TMemoryStream64 in(Document), out;
    c.Result = converter.WordStgToRtf(in, out);
    c.Rtf.resize(static_cast<size_t>(out.GetSize()));
    out.Seek64(0, soFromBeginning);
    if (!c.Rtf.empty()) out.Read64(c.Rtf.data(), static_cast<int64_t>(c.Rtf.size()));
    ReadRtf(reinterpret_cast<const uint8_t*>(c.Rtf.data()), c.Rtf.size(), c.Document);
    return c;
}

std::string PlainText(const TConversion& C) { return Utf16ToUtf8(C.Document.PlainText()); }

std::string Antiword(const std::string& Path) {
    return RunOrFail("antiword -m UTF-8.txt -w 0 " + ShellQuote(Path));
}

// The runs of the converted document with their text, as "B:text" (bold),
// "I:text", "BI:text" or "-:text".
std::vector<std::string> Runs(const TRtfDocument& Document) {
    std::vector<std::string> runs;
    for (const TRtfParagraph& p : Document.Paragraphs)
        for (const TRtfRun& r : p.Runs) {
            std::string kind = std::string(r.Format.Bold ? "B" : "") + (r.Format.Italic ? "I" : "");
            runs.push_back((kind.empty() ? "-" : kind) + ":" + Utf16ToUtf8(r.Text));
        }
    return runs;
}

bool HasRun(const TRtfDocument& Document, const std::string& Run) {
    for (const std::string& r : Runs(Document))
        if (r == Run) return true;
    return false;
}

}  // namespace

// Every builder document reads as antiword reads it; each case shows its
// own feature in the rich text.
TEST(WordConverter, BuilderDocumentsReadAsAntiwordReadsThem) {
    for (const char* tool : {"gsf", "python3", "antiword"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    BuildDocuments(dir);
    for (const char* name : {"mixed", "field", "table", "languages", "format"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File(std::string(name) + ".doc");
        const TConversion c = Convert(qntest::ReadFileBytes(path));
        ASSERT_EQ(c.Result, fceNoErr);
        EXPECT_EQ(c.Rtf.rfind("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\uc1", 0), 0u);
        EXPECT_EQ(c.Rtf.back(), '}');
        const std::string peer = Collapsed(Antiword(path));
        ASSERT_FALSE(peer.empty());
        EXPECT_EQ(Collapsed(PlainText(c)), peer);
    }
    // One-byte and UTF-16 pieces in one paragraph, code page 1252's euro in both.
    TConversion c = Convert(qntest::ReadFileBytes(dir.File("mixed.doc")));
    EXPECT_EQ(Utf16ToUtf8(c.Document.Paragraphs[0].Text()),
              "Plain text in one byte a character. Zwei W\u00f6rter \u2014 stored as UTF-16 \u20ac. "
              "Back to one byte: caf\u00e9 and 50\u20ac.");
    EXPECT_NE(c.Rtf.find("\\u8364?"), std::string::npos);
    // The field's instruction is dropped, its result kept.
    c = Convert(qntest::ReadFileBytes(dir.File("field.doc")));
    EXPECT_EQ(Utf16ToUtf8(c.Document.Paragraphs[0].Text()), "See the recovery guide for more.");
    EXPECT_EQ(Utf16ToUtf8(c.Document.Paragraphs[1].Text()), "Page 7 of the report.");
    EXPECT_EQ(c.Rtf.find("REF"), std::string::npos);
    // A row's cells are tab-separated and the row ends its paragraph.
    c = Convert(qntest::ReadFileBytes(dir.File("table.doc")));
    ASSERT_GE(c.Document.Paragraphs.size(), 4u);
    EXPECT_EQ(Utf16ToUtf8(c.Document.Paragraphs[1].Text()), "System\t120 GB\tcomplete\t");
    EXPECT_EQ(Utf16ToUtf8(c.Document.Paragraphs[2].Text()), "Data\t2 TB\tpartial\t");
    EXPECT_EQ(Utf16ToUtf8(c.Document.Paragraphs[3].Text()), "End of the list.");
    // Cyrillic and CJK as signed 16-bit Unicode escapes.
    c = Convert(qntest::ReadFileBytes(dir.File("languages.doc")));
    EXPECT_EQ(Utf16ToUtf8(c.Document.Paragraphs[0].Text()),
              "\u0412\u043e\u0441\u0441\u0442\u0430\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u0435 "
              "\u0434\u0430\u043d\u043d\u044b\u0445");
    EXPECT_EQ(Utf16ToUtf8(c.Document.Paragraphs[1].Text()),
              "\u6570\u636e\u6062\u590d \u30c7\u30fc\u30bf\u5fa9\u65e7 \ub370\uc774\ud130 \ubcf5\uad6c");
    EXPECT_NE(c.Rtf.find("\\u25968?"), std::string::npos);   // U+6570
    EXPECT_NE(c.Rtf.find("\\u-17163?"), std::string::npos);  // U+BCF5
    // Bold and italic from the character runs.
    c = Convert(qntest::ReadFileBytes(dir.File("format.doc")));
    EXPECT_EQ(Runs(c.Document)[0], "-:This word is ");
    EXPECT_TRUE(HasRun(c.Document, "B:bold"));
    EXPECT_TRUE(HasRun(c.Document, "I:italic"));
    EXPECT_TRUE(HasRun(c.Document, "BI:both at once"));
    EXPECT_TRUE(HasRun(c.Document, "-:, this one "));
    // Character runs whose page lies past the stream: the same text, plain.
    const TConversion plain = Convert(qntest::ReadFileBytes(dir.File("runs-past-stream.doc")));
    ASSERT_EQ(plain.Result, fceNoErr);
    EXPECT_EQ(PlainText(plain), PlainText(c));
    for (const std::string& run : Runs(plain.Document)) EXPECT_EQ(run.substr(0, 2), "-:") << run;
}

// Documents LibreOffice wrote read as antiword and catdoc read them.
TEST(WordConverter, LibreOfficeDocumentsReadAsAntiwordAndCatdocReadThem) {
    for (const char* tool : {"antiword", "catdoc"}) QN_REQUIRE_TOOL(tool);
    for (const char* name : {"lo-letter", "lo-table", "lo-languages"}) {
        SCOPED_TRACE(name);
        const std::string path = Fixtures + "/word/" + name + ".doc";
        const TConversion c = Convert(qntest::ReadFileBytes(path));
        ASSERT_EQ(c.Result, fceNoErr);
        const std::string text = Collapsed(PlainText(c));
        EXPECT_EQ(text, Collapsed(Antiword(path)));
        EXPECT_EQ(text, Collapsed(RunOrFail("catdoc -d utf-8 -w " + ShellQuote(path))));
    }
    const TConversion letter = Convert(qntest::ReadFileBytes(Fixtures + "/word/lo-letter.doc"));
    EXPECT_TRUE(HasRun(letter.Document, "B:without writing"));
    EXPECT_TRUE(HasRun(letter.Document, "I:every folder"));
    EXPECT_NE(PlainText(letter).find("{with braces} and a back\\slash."), std::string::npos);
}

// Damaged documents and other compound files are refused with their code,
// and nothing is delivered.
TEST(WordConverter, RefusalsWithTheirCodes) {
    for (const char* tool : {"gsf", "python3"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    BuildDocuments(dir);
    const struct {
        const char* Name;
        int32_t Result;
    } cases[] = {
        {"word6", fceWrongFileType},          {"encrypted", fceInvalidDoc},   {"clx-past-table", fceInvalidFile},
        {"piece-past-stream", fceInvalidFile}, {"ccp-huge", fceInvalidFile}, {"no-word-stream", fceWrongFileType},
    };
    for (const auto& r : cases) {
        SCOPED_TRACE(r.Name);
        const TConversion c = Convert(qntest::ReadFileBytes(dir.File(std::string(r.Name) + ".doc")));
        EXPECT_EQ(c.Result, r.Result);
        EXPECT_EQ(c.Rtf, "");
    }
}

namespace {

struct TDelivery {
    int32_t Count;
    int32_t Percent;
};
std::vector<TDelivery> GDeliveries;
std::string GDelivered;
QnGlobalHandle GBlock = nullptr;
int32_t GStopAt = -1;  // the delivery that answers "cancel"

int32_t Deliver(int32_t Count, int32_t Percent) {
    GDeliveries.push_back({Count, Percent});
    GDelivered.append(static_cast<const char*>(QnGlobalLock(GBlock)), static_cast<size_t>(Count));
    QnGlobalUnlock(GBlock);
    return static_cast<int32_t>(GDeliveries.size()) == GStopAt ? fceUserCancel : 0;
}

// The library's own entry points, looked up by name.
struct TLibrary {
    TLibrary() : Handle(dlopen(ConverterPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~TLibrary() {
        if (Handle) dlclose(Handle);
    }
    template <typename T>
    T Get(const char* Name) const {
        return reinterpret_cast<T>(dlsym(Handle, Name));
    }
    void* Handle;
};

}  // namespace

// A long document arrives in blocks of at most 65,536 bytes with rising
// percentages ending at 100; a callback that cancels ends the conversion.
TEST(WordConverter, OutputBlocksPercentagesAndCancel) {
    for (const char* tool : {"gsf", "python3"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    RunOrFail("python3 " + ShellQuote(Fixtures + "/make_word97.py") + " " + ShellQuote(dir.Path()) + " long");
    Bytes document = qntest::ReadFileBytes(dir.File("long.doc"));
    TLibrary library;
    ASSERT_NE(library.Handle, nullptr) << dlerror();
    auto init = library.Get<TInitConverter32>("InitConverter32");
    auto convert = library.Get<TForeignToRtf32>("ForeignToRtf32");
    ASSERT_TRUE(init && convert);
    int window = 0;
    ASSERT_NE(init(&window, "/opt/module/diskmere.so"), 0);
    GBlock = QnGlobalAlloc(QN_GMEM_MOVEABLE | QN_GMEM_ZEROINIT, 65536);
    auto run = [&](int32_t StopAt) {
        GDeliveries.clear();
        GDelivered.clear();
        GStopAt = StopAt;
        auto* bytes = new TILockBytesAdapter(new TMemoryStream64(document), soOwned);
        GsfInfile* storage = StgOpenStorageOnILockBytes(bytes);
        bytes->Release();
        EXPECT_NE(storage, nullptr);
        const int32_t result = convert(nullptr, storage, GBlock, nullptr, nullptr, Deliver);
        g_object_unref(storage);
        return result;
    };
    ASSERT_EQ(run(-1), fceNoErr);
    ASSERT_GE(GDeliveries.size(), 3u);
    for (size_t i = 0; i < GDeliveries.size(); ++i) {
        EXPECT_EQ(GDeliveries[i].Count, i + 1 < GDeliveries.size() ? 65536 : GDeliveries[i].Count);
        EXPECT_GT(GDeliveries[i].Count, 0);
        if (i > 0) EXPECT_GE(GDeliveries[i].Percent, GDeliveries[i - 1].Percent);
    }
    EXPECT_LT(GDeliveries.front().Percent, 50);
    EXPECT_EQ(GDeliveries.back().Percent, 100);
    TRtfDocument read;
    ReadRtf(reinterpret_cast<const uint8_t*>(GDelivered.data()), GDelivered.size(), read);
    EXPECT_EQ(Utf16ToUtf8(read.Paragraphs.back().Text()), "Paragraph 4999 ends the long document.");

    EXPECT_EQ(run(2), fceUserCancel);
    EXPECT_EQ(GDeliveries.size(), 2u);

    // More than 16 MiB of rich text: the text stops below the cap and the
    // document is closed.
    RunOrFail("python3 " + ShellQuote(Fixtures + "/make_word97.py") + " " + ShellQuote(dir.Path()) + " over-cap");
    document = qntest::ReadFileBytes(dir.File("over-cap.doc"));
    EXPECT_EQ(run(-1), fceNoErr);
    EXPECT_LE(GDelivered.size(), RtfMaxBytes);
    EXPECT_GT(GDelivered.size(), RtfMaxBytes - 16);
    EXPECT_EQ(GDelivered.substr(GDelivered.size() - 7), "\\page\n}");
    QnGlobalFree(GBlock);
    GBlock = nullptr;
}

// The other entry points answer as a read-only converter of Word documents.
TEST(WordConverter, EntryPointsOfAReadOnlyConverter) {
    for (const char* tool : {"gsf", "python3"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    BuildDocuments(dir);
    TLibrary library;
    ASSERT_NE(library.Handle, nullptr) << dlerror();
    auto string = [](QnGlobalHandle Block) { return std::string(static_cast<const char*>(QnGlobalLock(Block))); };
    auto text = [](const std::string& Text) {
        QnGlobalHandle block = QnGlobalAlloc(QN_GMEM_MOVEABLE | QN_GMEM_ZEROINIT, Text.size() + 1);
        std::memcpy(QnGlobalLock(block), Text.c_str(), Text.size() + 1);
        return block;
    };
    QnGlobalHandle cls = QnGlobalAlloc(QN_GMEM_MOVEABLE | QN_GMEM_ZEROINIT, 64);
    QnGlobalHandle descrip = QnGlobalAlloc(QN_GMEM_MOVEABLE | QN_GMEM_ZEROINIT, 64);
    QnGlobalHandle ext = QnGlobalAlloc(QN_GMEM_MOVEABLE | QN_GMEM_ZEROINIT, 64);

    auto isFormat = library.Get<TIsFormatCorrect32>("IsFormatCorrect32");
    ASSERT_NE(isFormat, nullptr);
    for (const auto& [name, correct] : std::vector<std::pair<std::string, int32_t>>{
             {"mixed", 1}, {"format", 1}, {"word6", 0}, {"encrypted", 0}, {"no-word-stream", 0}, {"missing", 0}}) {
        SCOPED_TRACE(name);
        QnGlobalHandle file = text(dir.File(name + ".doc"));
        std::memset(QnGlobalLock(cls), 0, 64);
        EXPECT_EQ(isFormat(file, cls), correct);
        EXPECT_EQ(string(cls), correct ? "MSWord8" : "");
        QnGlobalFree(file);
    }
    library.Get<TGetReadNames>("GetReadNames")(cls, descrip, ext);
    EXPECT_EQ(string(cls), "MSWord8");
    EXPECT_EQ(string(descrip), "Word 97-2003 Document");
    EXPECT_EQ(string(ext), "doc dot");
    library.Get<TGetWriteNames>("GetWriteNames")(cls, descrip, ext);
    EXPECT_EQ(string(cls) + string(descrip) + string(ext), "");
    EXPECT_EQ(library.Get<TRtfToForeign32>("RtfToForeign32")(nullptr, nullptr, nullptr, nullptr, nullptr),
              fceWrongFileType);
    EXPECT_EQ(library.Get<TRegisterApp>("RegisterApp")(0, nullptr), nullptr);
    EXPECT_EQ(library.Get<TFRegisterConverter>("FRegisterConverter")(0x80000002u), fceOpenConvErr);
    char error[16];
    auto fetch = library.Get<TCchFetchLpszError>("CchFetchLpszError");
    EXPECT_EQ(fetch(fceWrongFileType, error, sizeof error), 15);
    EXPECT_STREQ(error, "The file is not");
    char whole[128];
    EXPECT_GT(fetch(fceInvalidFile, whole, sizeof whole), 0);
    EXPECT_STREQ(whole, "The document is damaged.");
    // Without a storage or an output block nothing is read.
    auto convert = library.Get<TForeignToRtf32>("ForeignToRtf32");
    EXPECT_EQ(convert(nullptr, nullptr, cls, nullptr, nullptr, Deliver), fceOpenInFileErr);
    for (QnGlobalHandle b : {cls, descrip, ext}) QnGlobalFree(b);
}

// A builder document on a FAT volume opens on the "Document" page with its
// paragraphs, through the converter the module registers beside itself.
TEST(WordConverter, DocumentPageOfTheViewer) {
    for (const char* tool : {"mkfs.fat", "mcopy", "gsf", "python3"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    BuildDocuments(dir);
    std::filesystem::copy_file(dir.File("format.doc"), dir.File("letter.doc"));
    TFatVolumeFiles volume(dir, {"letter.doc"});
    ASSERT_TRUE(volume.Ready());
    RegistryClear();
    ForgetViewerConverters();
    RegisterOwnTextConverter(ConverterPath);
    qntest::Settle();
    Screen()->SetSize(1024, 768);
    {
        auto owner = std::make_unique<TComponent>(nullptr);
        auto stream = volume.Open("LETTER.DOC");
        ASSERT_NE(stream, nullptr);
        auto* viewer = new TfmViewer(owner.get());
        viewer->Execute(stream.release(), "LETTER.DOC");
        Application()->ProcessMessages();
        EXPECT_EQ(viewer->GetDocumentKind(), vdkWordDocument);
        EXPECT_TRUE(viewer->tsAdditional->GetTabVisible());
        EXPECT_EQ(viewer->tsAdditional->GetCaption(), "Document");
        EXPECT_EQ(viewer->Pages->GetActivePage(), viewer->tsAdditional);
        ASSERT_NE(viewer->rvDocument, nullptr);
        const TRtfDocument& shown = viewer->rvDocument->GetDocument();
        ASSERT_EQ(shown.Paragraphs.size(), 2u);
        EXPECT_EQ(Utf16ToUtf8(shown.Paragraphs[0].Text()), "This word is bold, this one italic and these both at once.");
        EXPECT_TRUE(HasRun(shown, "B:bold"));
        if (const char* grabs = std::getenv("QN_UI_GRABS"))
            GrabControlToPNG(viewer, std::string(grabs) + "/viewer-word-converter.png");
        // In the window: two lines of text at the top of the page, and the
        // rest of it blank.
        const TGrabbedImage grab = GrabControl(viewer->rvDocument);
        auto darkRows = [&](int32_t Top, int32_t Bottom) {
            int32_t rows = 0;
            for (int32_t y = Top; y < Bottom; ++y)
                for (int32_t x = 0; x < grab.Width; ++x) {
                    const uint32_t p = grab.Pixel(x, y);
                    if (((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100) {
                        ++rows;
                        break;
                    }
                }
            return rows;
        };
        EXPECT_GT(darkRows(0, 60), 12);
        EXPECT_EQ(darkRows(grab.Height / 2, grab.Height), 0);
        viewer->Close();
        qntest::Settle();
    }
    RegistryClear();
    ForgetViewerConverters();
    qntest::Settle();
    Screen()->SetSize(0, 0);
}
