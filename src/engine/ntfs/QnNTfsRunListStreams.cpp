// The stored forms of run lists inside session streams.
#include <algorithm>

#include "engine/base/QnBaseClasses.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"

namespace {

// The body is read piece by piece, so that a damaged count cannot make one
// huge allocation before the stream runs out.
constexpr int32_t ReadPiece = 65536;

}  // namespace

void StreamWriteERunList(TStream& Stream, const TEncodedRunList& ERuns) {
    if (ERuns.size() > size_t(INT32_MAX)) throw EWriteError("Write Error");
    const int32_t count = int32_t(ERuns.size());
    StreamWriteInteger(Stream, count);
    if (count > 0 && Stream.Write(ERuns.data(), count) != count) throw EWriteError("Write Error");
}

// ERuns is left as it was when the stream fails.
void StreamReadERunList(TStream& Stream, TEncodedRunList& ERuns) {
    const int32_t count = StreamReadInteger(Stream);
    if (count < 1) {
        ERuns.clear();
        return;
    }
    TEncodedRunList body;
    int32_t done = 0;
    while (done < count) {
        const int32_t piece = std::min(ReadPiece, count - done);
        body.resize(size_t(done) + size_t(piece));
        if (Stream.Read(body.data() + done, piece) != piece) throw EReadError("Read Error");
        done += piece;
    }
    ERuns = std::move(body);
}

void StreamWriteRunList(TStream& Stream, const TRunList& RunList) {
    TEncodedRunList encoded;
    NTFS_EncodeRunList(RunList, true, encoded);
    StreamWriteERunList(Stream, encoded);
}

void StreamReadRunList(TStream& Stream, TRunList& RunList) {
    RunList.clear();
    TEncodedRunList encoded;
    StreamReadERunList(Stream, encoded);
    if (encoded.empty()) return;
    bool sparse = false;
    NTFS_DecodeRunList(encoded, RunList, sparse);
}
