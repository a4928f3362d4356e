// A text converter library for the viewer's tests, built several times
// with one behaviour each (QN_CONVERTER_*). Every call it takes is appended
// to the environment variable QN_TEST_CONVERTER_LOG as "<name>:<call>;", so
// that a test sees which library ran and in what order, even after the
// library has been unloaded.
#include <gsf/gsf-infile.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "modulecommon/TextConverterAbi.h"

namespace {

void Log(const char* Call) {
    const char* old = std::getenv("QN_TEST_CONVERTER_LOG");
    std::string text = old ? old : "";
    text += std::string(QN_CONVERTER_NAME) + ":" + Call + ";";
    setenv("QN_TEST_CONVERTER_LOG", text.c_str(), 1);
}

// Places Text at the start of the block and hands it over.
[[maybe_unused]] int32_t Deliver(QnGlobalHandle Block, PFN_RTF Out, const std::string& Text, int32_t Percent) {
    auto* data = static_cast<uint8_t*>(QnGlobalLock(Block));
    std::memcpy(data, Text.data(), Text.size());
    QnGlobalUnlock(Block);
    return Out(static_cast<int32_t>(Text.size()), Percent);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t InitConverter32(void* Window, const char* Module) {
    Log(Window && Module && *Module ? "init" : "init-without-arguments");
#ifdef QN_CONVERTER_INIT_FAILS
    return 0;
#else
    return 1;
#endif
}

__attribute__((visibility("default"))) void UninitConverter() { Log("uninit"); }

__attribute__((visibility("default"))) FCE IsFormatCorrect32(QnGlobalHandle, QnGlobalHandle) { return 1; }

#ifndef QN_CONVERTER_NO_FOREIGN
__attribute__((visibility("default"))) FCE ForeignToRtf32(QnGlobalHandle File, GsfInfile* Storage, QnGlobalHandle Buffer,
                                                          QnGlobalHandle Class, QnGlobalHandle Subset, PFN_RTF Out) {
    Log("convert");
    if (File || Class || Subset || !Storage || !Buffer || QnGlobalSize(Buffer) != 65536) return fceInvalidDoc;
#if defined(QN_CONVERTER_CHUNKS)
    // Three deliveries of 40,000, 65,536 and 10 bytes, each of its own byte.
    int32_t percent = 0;
    for (const auto& [count, fill] : {std::pair<int32_t, char>{40000, 'a'}, {65536, 'b'}, {10, 'c'}}) {
        const int32_t result = Deliver(Buffer, Out, std::string(static_cast<size_t>(count), fill), percent += 33);
        if (result != 0) return result;
    }
    return fceNoErr;
#elif defined(QN_CONVERTER_FAILS)
    Deliver(Buffer, Out, "{\\rtf1 partial", 10);
    return fceInvalidFile;
#elif defined(QN_CONVERTER_REENTER)
    // Calls the test back (the function whose address QN_TEST_CONVERTER_HOOK
    // holds) in the middle of its conversion, then delivers.
    if (const char* hook = std::getenv("QN_TEST_CONVERTER_HOOK"))
        reinterpret_cast<void (*)()>(std::strtoull(hook, nullptr, 16))();
    return Deliver(Buffer, Out, "{\\rtf1 outer\\par}", 100);
#elif defined(QN_CONVERTER_THROWS)
    (void)Out;
    throw std::runtime_error("converter failure");
#else
    // A Word document is a storage holding a "WordDocument" stream.
    GsfInput* document = gsf_infile_child_by_name(Storage, "WordDocument");
    if (!document) return fceOpenInFileErr;
    g_object_unref(document);
    return Deliver(Buffer, Out, "{\\rtf1\\ansi{\\b Converted} document\\par Second paragraph\\par}", 100);
#endif
}
#endif

__attribute__((visibility("default"))) FCE RtfToForeign32(QnGlobalHandle, GsfInfile*, QnGlobalHandle, QnGlobalHandle,
                                                          PFN_RTF) {
    return fceWrongFileType;
}

}  // extern "C"
