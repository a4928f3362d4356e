// The Word 97-2003 text converter's entry points: a read-only converter
// that imports Word documents as rich text. Nothing it is given may make an
// exception leave it; every result is one of the converter errors.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "standins/wordconv/WordDocument.h"

#define QN_CONVERTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* FormatClass = "MSWord8";
constexpr const char* FormatDescription = "Word 97-2003 Document";
constexpr const char* FormatExtensions = "doc dot";

void* GAppWindow = nullptr;

// Text as a zero-terminated string into Block, cut to its size.
void PutString(QnGlobalHandle Block, const char* Text) {
    const uint64_t size = QnGlobalSize(Block);
    auto* data = static_cast<char*>(QnGlobalLock(Block));
    if (!data || size == 0) return;
    const size_t n = std::min<size_t>(std::strlen(Text), static_cast<size_t>(size - 1));
    std::memcpy(data, Text, n);
    data[n] = '\0';
    QnGlobalUnlock(Block);
}

// The zero-terminated string at the start of Block; empty without one.
std::string GetString(QnGlobalHandle Block) {
    const uint64_t size = QnGlobalSize(Block);
    const auto* data = static_cast<const char*>(QnGlobalLock(Block));
    std::string text;
    if (data) {
        const void* end = std::memchr(data, '\0', static_cast<size_t>(size));
        if (end) text.assign(data, static_cast<const char*>(end));
        QnGlobalUnlock(Block);
    }
    return text;
}

const char* ErrorText(int32_t Fce) {
    switch (Fce) {
    case fceNoErr: return "No error.";
    case fceOpenInFileErr: return "The document could not be opened.";
    case fceReadErr: return "The document could not be read.";
    case fceNoMemory: return "Not enough memory to convert the document.";
    case fceInvalidFile: return "The document is damaged.";
    case fceInvalidDoc: return "The document is encrypted.";
    case fceUserCancel: return "The conversion was cancelled.";
    case fceWrongFileType: return "The file is not a Word 97-2003 document.";
    case fceWriteErr:
    case fceWriteExceptErr:
    case fceOpenExceptErr: return "This converter does not write documents.";
    default: return "The conversion failed.";
    }
}

}  // namespace

QN_CONVERTER_EXPORT int32_t InitConverter32(void* Window, const char*) {
    gsf_init();
    GAppWindow = Window;
    return 1;
}

QN_CONVERTER_EXPORT void UninitConverter() { GAppWindow = nullptr; }

// Whether the file named in ghszFile is a Word 97-2003 document the
// converter reads; ghszClass then receives the format's class.
QN_CONVERTER_EXPORT FCE IsFormatCorrect32(QnGlobalHandle ghszFile, QnGlobalHandle ghszClass) {
    try {
        const std::string path = GetString(ghszFile);
        if (path.empty()) return 0;
        GsfInput* input = gsf_input_stdio_new(path.c_str(), nullptr);
        if (!input) return 0;
        GsfInfile* storage = gsf_infile_msole_new(input, nullptr);
        g_object_unref(input);
        if (!storage) return 0;
        wordconv::TWordDocument document;
        const bool correct = wordconv::ReadWordDocument(storage, document) == fceNoErr;
        g_object_unref(storage);
        if (correct && ghszClass) PutString(ghszClass, FormatClass);
        return correct ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QN_CONVERTER_EXPORT FCE ForeignToRtf32(QnGlobalHandle, GsfInfile* pstgForeign, QnGlobalHandle ghBuff, QnGlobalHandle,
                                       QnGlobalHandle, PFN_RTF lpfnOut) {
    if (!pstgForeign) return fceOpenInFileErr;
    if (!ghBuff || !lpfnOut) return fceNoMemory;
    return wordconv::ConvertWordToRtf(pstgForeign, ghBuff, lpfnOut);
}

QN_CONVERTER_EXPORT FCE RtfToForeign32(QnGlobalHandle, GsfInfile*, QnGlobalHandle, QnGlobalHandle, PFN_RTF) {
    return fceWrongFileType;
}

// No preferences of the program change how this converter reads.
QN_CONVERTER_EXPORT QnGlobalHandle RegisterApp(uint32_t, void*) { return nullptr; }

QN_CONVERTER_EXPORT int32_t CchFetchLpszError(int32_t fce, char* lpszError, int32_t cb) {
    const char* text = ErrorText(fce);
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    if (!lpszError || cb <= 0) return 0;
    const int32_t n = std::min(length, cb - 1);
    std::memcpy(lpszError, text, static_cast<size_t>(n));
    lpszError[n] = '\0';
    return n;
}

QN_CONVERTER_EXPORT void GetReadNames(QnGlobalHandle haszClass, QnGlobalHandle haszDescrip, QnGlobalHandle haszExt) {
    PutString(haszClass, FormatClass);
    PutString(haszDescrip, FormatDescription);
    PutString(haszExt, FormatExtensions);
}

// A read-only converter writes no format.
QN_CONVERTER_EXPORT void GetWriteNames(QnGlobalHandle haszClass, QnGlobalHandle haszDescrip, QnGlobalHandle haszExt) {
    PutString(haszClass, "");
    PutString(haszDescrip, "");
    PutString(haszExt, "");
}

// The registry is the program's: the disk module registers this converter
// for import itself at its start, and the converter has none to write to.
QN_CONVERTER_EXPORT FCE FRegisterConverter(uint32_t) { return fceOpenConvErr; }
