// The recognisers that tell a file from the sector its signature matches on
// and nothing else: no state, never a request for the next sector, at most
// one file per call, always starting at that sector.
#pragma once

#include <vector>

#include "engine/recognizers/QnRawRecovery.h"

#define QN_SIMPLE_CHECKER_MEMBERS                                                 \
    int32_t GetSignaturesCount() override;                                        \
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;      \
    std::string Category() override;                                             \
    std::string Description() override;                                          \
    std::string ExtList() override;                                              \
    std::string CommonExt() override;                                             \
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override

#define QN_DECLARE_SIMPLE_CHECKER(Name, Base) \
    class Name : public Base {                \
    public:                                   \
        QN_SIMPLE_CHECKER_MEMBERS;            \
    }

QN_DECLARE_SIMPLE_CHECKER(TExecChecker, TRFCNotForRecovery);
QN_DECLARE_SIMPLE_CHECKER(TCHXChecker, TRFCNotForRecovery);
QN_DECLARE_SIMPLE_CHECKER(TLNKChecker, TRFCNotForRecovery);
QN_DECLARE_SIMPLE_CHECKER(TPSDChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TGIFChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TPDFChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TBMPChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(THLPChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TZIPChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TMSCABChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TGZIPChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TBZIP2Checker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TPNGChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TAVIChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TWAVEChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TRTFChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TPSChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TOEDBXChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TOPSTChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TOPABTChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TWABChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TCDRChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TCMXChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TWMFChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TEMFChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TSWFChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TAIFFChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TASFChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TWMAChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TWMVChecker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TFP7Checker, TRawFileChecker);
QN_DECLARE_SIMPLE_CHECKER(TSageMAEChecker, TRawFileChecker);

// Property lists are identified so that their sectors are known, never recovered.
class TPLISTChecker : public TRawFileChecker {
public:
    QN_SIMPLE_CHECKER_MEMBERS;
    bool ForRecovery() override { return false; }
};

// Runtime Revolution stacks carry their name in the header.
class TREVChecker : public TRawFileChecker {
public:
    QN_SIMPLE_CHECKER_MEMBERS;
    bool CanTryToExtractFileName() override { return true; }
    WideString ExtractFileName(TStream64* Stream) override;
};

// Helpers the simple recognisers of every unit share.
namespace RawCheckers {

// Whether N bytes can be read at the sector's first byte.
inline bool Need(const TCheckerInData& InData, int32_t N) {
    return InData.Buffer != nullptr && InData.BufferSize >= N;
}
// Whether a file of Size bytes, in sectors rounded up (or down), is fewer
// sectors than the whole scanned item.
bool FitsRoundedUp(uint64_t Size, const TCheckerInData& InData);
bool FitsRoundedDown(uint64_t Size, const TCheckerInData& InData);
// Reports a file at InData.Sector whose end is not known.
void ReportStartOnly(const TCheckerInData& InData, TCheckerOutData& OutData);
// Reports a file of Size bytes at InData.Sector. A size of 0 is no file: a
// file that holds the signature just matched cannot be empty.
void ReportWithSize(const TCheckerInData& InData, TCheckerOutData& OutData, uint64_t Size);
// Fills Item with a file of FileSize bytes held in Runs (which must outlive
// the item's use), found at Beginning; a size of 0 gives a file whose end is
// not known.
void FillRunListItem(TRawItem& Item, uint32_t Beginning, int64_t FileSize,
                     std::vector<TRawItemRunListRecord>& Runs);

}  // namespace RawCheckers
