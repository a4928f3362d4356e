// A raw-files root with file types made from small test checkers, filled
// with items of all three kinds, for the raw-item walk and placement tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/scan/QnScanResultRaw.h"

namespace rawtest {

// A file type that no scan finds by itself: its items are added by the test.
// With sub-types, DetermineSubType answers the first byte of the file (0xFF
// and anything not below SubTypes: -1) and names the file after the next
// bytes up to a zero byte.
class TPlainChecker : public TRawFileChecker {
public:
    TPlainChecker(std::string ADescription, std::string AExtList, int32_t ASubTypes = 0)
        : FDescription(std::move(ADescription)), FExtList(std::move(AExtList)), FSubTypes(ASubTypes) {}
    int32_t GetSignaturesCount() override { return 0; }
    void GetSignature(int32_t, TRawFileSignature& S) override { S = {}; }
    std::string Description() override { return FDescription; }
    std::string ExtList() override { return FExtList; }
    std::string CommonExt() override { return ".tst"; }
    bool ForRecovery() override { return FForRecovery; }
    int32_t SubTypesCount() override { return FSubTypes; }
    std::string SubTypeDescription(int32_t Index) override { return FDescription + " sub " + std::to_string(Index); }
    bool SubTypeGetSelectedForRecovery(int32_t Index) override { return Index != FUnselected; }
    int32_t DetermineSubType(TStream64* Stream, WideString& FileName) override {
        uint8_t head[16] = {};
        const int64_t got = Stream->Read64(head, sizeof head);
        if (got < 1 || head[0] >= FSubTypes) return -1;
        for (int64_t i = 1; i < got && head[i] != 0; ++i) FileName.push_back(char16_t(head[i]));
        return head[0];
    }
    void CheckBuffer(bool, const TCheckerInData&, TCheckerOutData&) override {}

    bool FForRecovery = true;
    int32_t FUnselected = -1;

private:
    std::string FDescription, FExtList;
    int32_t FSubTypes;
};

inline TRawItem BeginningOnly(uint32_t Sector) { return TRawItem{rikBeginningOnly, Sector, 0, 0, nullptr}; }
inline TRawItem WithLength(uint32_t Sector, int64_t Length) {
    return TRawItem{rikBeginningAndLength, Sector, Length, 0, nullptr};
}

// The root and its types; items go in sector order per type.
class TRawFilesFixture {
public:
    TRawFilesFixture() : FRoot(NewStatic<TSR_RawFiles>()) {}

    TSR_RawFileType* AddType(TRawFileChecker& Checker) {
        auto* type = NewStaticChild<TSR_RawFileType>(*FRoot);
        type->InitFromChecker(Checker);
        return type;
    }
    static void Add(TSR_RawFileType* Type, const TRawItem& Item, uint32_t BytesPerSector = 512) {
        Type->AddItem(Item.Kind == rikRunListAndLength ? Item.RunList[0].Sector : Item.Beginning, BytesPerSector,
                      &Item);
    }
    static void AddRuns(TSR_RawFileType* Type, int64_t Length, std::vector<TRawItemRunListRecord> Runs) {
        TRawItem item{rikRunListAndLength, Runs[0].Sector, Length, int32_t(Runs.size()), Runs.data()};
        Add(Type, item);
    }
    TSR_RawFiles* Root() const { return FRoot.get(); }

private:
    std::unique_ptr<TSR_RawFiles> FRoot;
};

}  // namespace rawtest
