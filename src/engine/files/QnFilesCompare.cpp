// Sort comparers of the file views, registration of the generic node
// classes, and the rank text of the volume report.
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/QnUtils.h"
#include "engine/files/QnFilesFSNodes.h"
#include "platform/CodePages.h"
#include "platform/Collation.h"
#include "platform/FormatText.h"

namespace {

int32_t Sign(int64_t A, int64_t B) { return A < B ? -1 : (A > B ? 1 : 0); }
int32_t SignU(uint64_t A, uint64_t B) { return A < B ? -1 : (A > B ? 1 : 0); }
int32_t SignD(double A, double B) { return A < B ? -1 : (A > B ? 1 : 0); }

TST_Folder* AsFolder(void* Item) { return dynamic_cast<TST_Folder*>(static_cast<TStaticLeaf*>(Item)); }
TSL_File* AsFile(void* Item) { return dynamic_cast<TSL_File*>(static_cast<TStaticLeaf*>(Item)); }

// Any node that is not a folder sorts as a file; one that is neither has an
// empty name and zero values.
WideString NameOf(void* Item) {
    WideString name;
    if (TST_Folder* folder = AsFolder(Item))
        folder->GetName(name);
    else if (TSL_File* file = AsFile(Item))
        file->GetName(name);
    return name;
}

WideString PathOf(void* Item) {
    WideString path;
    if (TST_Folder* folder = AsFolder(Item))
        folder->GetPath(true, path);
    else if (TSL_File* file = AsFile(Item))
        file->GetPath(true, path);
    return path;
}

int32_t CompareNames(const WideString& A, const WideString& B) {
    int32_t result = 0;
    if (CollateIgnoreCase(A, B, result)) return result;
    // Texts the collation refuses compare as 8-bit text without case.
    const int c = std::strcmp(AnsiUpperCase(WideToAnsi(A)).c_str(), AnsiUpperCase(WideToAnsi(B)).c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Folders ahead of files; 2 when both are of one sort and their values decide.
int32_t FoldersFirst(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction) {
    const bool folderA = AsFolder(A) != nullptr, folderB = AsFolder(B) != nullptr;
    if (folderA == folderB) return 2;
    return folderA ? -Direction : Direction;
}

using TFileTime = TDateTime (TSL_File::*)();
using TFolderTime = TDateTime (TST_Folder::*)();

int32_t CompareTimes(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction, TFileTime FileTime, TFolderTime FolderTime) {
    const int32_t order = FoldersFirst(A, B, Direction);
    if (order != 2) return order;
    if (TST_Folder* fa = AsFolder(A)) return SignD((fa->*FolderTime)(), (AsFolder(B)->*FolderTime)());
    TSL_File* fa = AsFile(A);
    TSL_File* fb = AsFile(B);
    return SignD(fa ? (fa->*FileTime)() : 0.0, fb ? (fb->*FileTime)() : 0.0);
}

// The sort key of one node by name: folders first, then the name as the
// collation folds it (upper then lower case per character, code points
// outside the Basic Multilingual Plane as they are), or, for a name the
// collation refuses, its 8-bit upper-case form.
struct TNameKey {
    TStaticLeaf* Leaf = nullptr;
    bool Folder = false;
    bool Valid = true;
    std::u32string Folded;
    std::string Ansi;
};

// Folds S as CollateIgnoreCase does; false for an unpaired surrogate. ASCII,
// the common case, is folded without the locale's tables: upper then lower
// case of an ASCII character is its ASCII lower case.
bool FoldForCollation(const WideString& S, std::u32string& Out) {
    Out.clear();
    Out.reserve(S.size());
    for (size_t i = 0; i < S.size();) {
        const WideChar c = S[i++];
        if (c < 0x80) {
            Out.push_back(c >= u'A' && c <= u'Z' ? char32_t(c + 32) : char32_t(c));
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i >= S.size() || S[i] < 0xDC00 || S[i] > 0xDFFF) return false;
            Out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(S[i++]) - 0xDC00));
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        } else {
            Out.push_back(WideCharLower(WideCharUpper(c)));
        }
    }
    return true;
}

// The answer of CompareFileFolder_Name for the nodes of two keys.
int32_t CompareNameKeys(void* Item1, void* Item2) {
    const auto* a = static_cast<const TNameKey*>(Item1);
    const auto* b = static_cast<const TNameKey*>(Item2);
    if (a->Folder != b->Folder) return a->Folder ? -1 : 1;
    if (a->Valid && b->Valid) {
        const int c = a->Folded.compare(b->Folded);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const int c = std::strcmp(a->Ansi.c_str(), b->Ansi.c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

void SortByFileFolderName(std::vector<TStaticLeaf*>& Items) {
    std::vector<TNameKey> keys(Items.size());
    bool anyInvalid = false;
    WideString name;
    for (size_t i = 0; i < Items.size(); ++i) {
        TNameKey& k = keys[i];
        k.Leaf = Items[i];
        name.clear();
        if (TST_Folder* folder = AsFolder(k.Leaf)) {
            k.Folder = true;
            folder->GetName(name);
        } else if (TSL_File* file = AsFile(k.Leaf)) {
            file->GetName(name);
        }
        k.Valid = FoldForCollation(name, k.Folded);
        if (!k.Valid) anyInvalid = true;
    }
    // A name the collation refuses compares as 8-bit text with every other.
    if (anyInvalid)
        for (TNameKey& k : keys) {
            name.clear();
            if (k.Folder)
                AsFolder(k.Leaf)->GetName(name);
            else if (TSL_File* file = AsFile(k.Leaf))
                file->GetName(name);
            k.Ansi = AnsiUpperCase(WideToAnsi(name));
        }
    TPointersArray order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) order[i] = &keys[i];
    QuickSort_PointersArray(order, CompareNameKeys);
    for (size_t i = 0; i < order.size(); ++i) Items[i] = static_cast<TNameKey*>(order[i])->Leaf;
}

int32_t CompareFileFolder_Name(void* Item1, void* Item2) {
    const int32_t order = FoldersFirst(static_cast<TStaticLeaf*>(Item1), static_cast<TStaticLeaf*>(Item2), 1);
    if (order != 2) return order;
    return CompareNames(NameOf(Item1), NameOf(Item2));
}

int32_t CompareFileFolder_Path(void* Item1, void* Item2) { return CompareNames(PathOf(Item1), PathOf(Item2)); }

int32_t CompareFileFolder_Size(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction) {
    const int32_t order = FoldersFirst(A, B, Direction);
    if (order != 2) return order;
    if (TST_Folder* fa = AsFolder(A)) return Sign(fa->GetFilteredFilesSize(), AsFolder(B)->GetFilteredFilesSize());
    TSL_File* fa = AsFile(A);
    TSL_File* fb = AsFile(B);
    return Sign(fa ? fa->GetFileSize() : 0, fb ? fb->GetFileSize() : 0);
}

int32_t CompareFileFolder_FilesCount(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction) {
    const int32_t order = FoldersFirst(A, B, Direction);
    if (order != 2) return order;
    if (TST_Folder* fa = AsFolder(A)) return SignU(fa->GetFilteredFilesCount(), AsFolder(B)->GetFilteredFilesCount());
    return 0;
}

int32_t CompareFileFolder_MTime(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction) {
    return CompareTimes(A, B, Direction, &TSL_File::GetMTime, &TST_Folder::GetMTime);
}

int32_t CompareFileFolder_CTime(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction) {
    return CompareTimes(A, B, Direction, &TSL_File::GetCTime, &TST_Folder::GetCTime);
}

int32_t CompareFileFolder_ATime(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction) {
    return CompareTimes(A, B, Direction, &TSL_File::GetATime, &TST_Folder::GetATime);
}

// ---- registration ----

void RegisterFileTreeClasses() {
    static std::once_flag once;
    RegisterStaticClassesOnce(once, {&TSL_File::StaticClass(), &TST_Folder::StaticClass(), &TSL_NTFSFile::StaticClass(),
                                     &TST_NTFSFolder::StaticClass(), &TSL_FATFile::StaticClass(),
                                     &TST_FATFolder::StaticClass(), &TSR_Volume::StaticClass(),
                                     &TSR_NTFSVolume::StaticClass(), &TSR_FATVolume::StaticClass(),
                                     &TSR_RAWVolume::StaticClass()});
}

// ---- rank text ----

std::string FormatRank(double Value) { return FormatFloat("###########0.#######", Value); }
