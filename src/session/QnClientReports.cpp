// The session's exchange with the recovery server: the four reports the
// worker uploads after its stages, the weight sets of the partition analysis
// that the server sends on request, and the activity notice of the saving
// page.
#include <cstring>
#include <mutex>

#include "engine/base/QnStreams64.h"
#include "engine/base/ZLibStreams.h"
#include "engine/partitions/QnOperationNet.h"
#include "platform/ByteOrder.h"
#include "rdr/QnErrors.h"
#include "session/QnClient.h"

namespace {

using TLock = std::lock_guard<TCriticalSection>;

// Builds a report: header, length placeholders, the zlib body that Body
// writes (answering its plain length), then the lengths patched in.
template <class F>
int32_t WriteReport(uint8_t ReportType, TMemoryStream& Stream, F Body) {
    // The offsets follow from the writes below: version, type and compression take bytes 0 to 2,
    // the packed length goes to 3, the plain length to 7, and the body starts at 11.
    // REPORT_HEADER_SIZE has to equal that 11, or the packed length comes out wrong.
    try {
        Stream.Clear();
        const uint8_t head[3] = {REPORT_VERSION, ReportType, REPORT_COMPRESSION_ZLIB};
        Stream.WriteBuffer(head, sizeof head);
        const uint8_t placeholders[8] = {};
        Stream.WriteBuffer(placeholders, sizeof placeholders);
        int64_t plain = 0;
        {
            // The inner scope ends the compressor before the stream is measured. Finish pushes out
            // the last compressed bytes; without it the packed length would be read too early.
            TCompressionStream compressed(REPORT_COMPRESSION_LEVEL, Stream);
            plain = Body(compressed);
            compressed.Finish();
        }
        const int64_t packed = int64_t{Stream.GetSize()} - REPORT_HEADER_SIZE;
        // Both length fields are held to the signed 32-bit range. This return leaves the stream
        // filled, unlike the handler below, so a caller has to go by the answer and not by the
        // content.
        if (plain < 0 || plain > INT32_MAX || packed > INT32_MAX) return ERROR_WRITE_REPORT_FAILED;
        uint8_t lengths[8];
        PutLE32(lengths, static_cast<uint32_t>(packed));
        PutLE32(lengths + 4, static_cast<uint32_t>(plain));
        // Position 3 is the first placeholder byte. After the patch the position goes back to the
        // end, so a later write would append and not overwrite the body.
        Stream.Seek(3, soFromBeginning);
        Stream.WriteBuffer(lengths, sizeof lengths);
        Stream.Seek(0, soFromEnd);
        return 0;
    } catch (const std::exception&) {
        Stream.Clear();
        return ERROR_WRITE_REPORT_FAILED;
    }
}

// A weight set the partition search can load; the stream is left at its start.
bool WeightSetLoads(TStream& Stream) {
    // The trial load goes into a throwaway net, so a bad set is found without touching a net in
    // use.
    TOperationNet net(NET_INPUTS_COUNT, 1, [] { return 0.0; });
    Stream.Seek(0, soFromBeginning);
    const bool ok = net.LoadNetFromStream(Stream);
    Stream.Seek(0, soFromBeginning);
    return ok;
}

}  // namespace

// ---- building a report ----

int32_t TQnClientThread::WriteStaticTreeReport(TStaticTree& Tree, TMemoryStream& Stream) {
    return WriteReport(REPORT_TYPE_STATIC_TREE, Stream, [&](TStream& Body) {
        // The tree is written through a buffer, so the plain length is right only after the flush:
        // GetWrittenSize is what WriteReport stores as the length before compression.
        TBufferedWriteStream buffered(&Body);
        TStaticWriter(buffered).Write(Tree);
        // A throw is how the body tells WriteReport of a failure. EWriteError has to be a
        // std::exception for the handler there to clear the stream and answer
        // ERROR_WRITE_REPORT_FAILED.
        if (!buffered.FlushBuffer()) throw EWriteError("the report body was not written whole");
        return buffered.GetWrittenSize();
    });
}

int32_t TQnClientThread::WriteXMLReport(TStaticLeaf& Node, TMemoryStream& Stream) {
    return WriteReport(REPORT_TYPE_XML, Stream, [&](TStream& Body) {
        TStaticReport report;
        Node.WriteReport(report);
        report.SaveToStream(Body);
        return report.ReportSize();
    });
}

// ---- uploading it ----

int32_t TQnClientThread::SendBuiltReport(int32_t ReportType, int32_t ReportKind, int32_t Step,
                                         const std::function<int32_t(TMemoryStream&)>& Build, bool& Canceled) {
    // The out-stream is opened before the report is built, so a missing connection costs no
    // building. If Build then fails, the return frees the out-stream, and each Build failure comes
    // back as the same ERROR_WRITE_REPORT_FAILED.
    Canceled = false;
    {
        TLock lock(FOwner->FProgressLock);
        FCanceled = false;
    }
    uint8_t info[8];
    // Eight bytes describe the stream when it is opened: the report type in the first four, the
    // report kind in the next four, both little-endian.
    PutLE32(info, static_cast<uint32_t>(ReportType));
    PutLE32(info + 4, static_cast<uint32_t>(ReportKind));
    std::unique_ptr<TOutStream> out;
    {
        TQnConnectionLock lock(*FOwner);
        TQnClientConnection* connection = FOwner->GetConnection();
        if (connection != nullptr && connection->GetClientConnected())
            out.reset(connection->CreateOutStream(true, true, STREAM_TYPE_REPORT, info, sizeof info,
                                                  REPORT_STREAM_BUFFER_SIZE));
    }
    if (out == nullptr) return ERROR_NOT_CONNECTED;
    auto report = std::make_unique<TMemoryStream>();
    if (Build(*report) != 0) return ERROR_WRITE_REPORT_FAILED;
    if (SendReport(std::move(out), std::move(report), Step)) return 0;
    // SendReport answers false for a broken connection, a cancel and the thread's end alike. The
    // return code is ERROR_CONNECTION_LOST in each case, so Canceled is what lets StepUpload tell
    // a cancel apart.
    Canceled = this->Canceled();
    return ERROR_CONNECTION_LOST;
}

int32_t TQnClientThread::SendStaticTreeReport(TStaticTree& Tree, int32_t ReportKind, int32_t Step, bool& Canceled) {
    return SendBuiltReport(REPORT_TYPE_STATIC_TREE, ReportKind, Step,
                           [&](TMemoryStream& S) { return WriteStaticTreeReport(Tree, S); }, Canceled);
}

int32_t TQnClientThread::SendXMLReport(TStaticLeaf& Node, int32_t ReportKind, int32_t Step, bool& Canceled) {
    return SendBuiltReport(REPORT_TYPE_XML, ReportKind, Step,
                           [&](TMemoryStream& S) { return WriteXMLReport(Node, S); }, Canceled);
}

bool TQnClientThread::SendReport(std::unique_ptr<TOutStream> Out, std::unique_ptr<TMemoryStream> Report,
                                 int32_t Step) {
    const int64_t size = Report->GetSize();
    // The scale is one longer than the report, so the last position is reached after the
    // out-stream is closed. For 1000 bytes, position 1000 means all was written and 1001 that the
    // stream has ended too.
    const int64_t max = size + 1;
    auto progress = [&](int64_t Position) {
        bool cancel = false;
        OnEngineProgress(Step, max, Position, std::string(), cancel);
        return !cancel;
    };
    auto sendBlock = [&](const uint8_t* Data, int32_t Count) {
        return Out->Write(Data, Count) == Count && Out->FlushBuffers() && !Terminated();
    };
    // A cancel at position 0 skips both sending steps, but the code still runs on to free the
    // out-stream.
    bool ok = progress(0);
    const uint8_t* data = Report->Memory();
    int64_t sent = 0;
    // Full blocks go here and the rest below. A size of two blocks and 5 bytes gives two rounds
    // and a last write of 5; an exact multiple leaves nothing for the last write.
    while (ok && size - sent >= OUTGOING_BLOCK_SIZE) {
        ok = sendBlock(data + sent, OUTGOING_BLOCK_SIZE);
        if (!ok) break;
        sent += OUTGOING_BLOCK_SIZE;
        ok = progress(sent);
    }
    if (ok && sent < size) {
        ok = sendBlock(data + sent, static_cast<int32_t>(size - sent));
        sent = size;
    }
    if (ok) ok = progress(size);
    // Freeing the out-stream ends the stream on the server, also after a failure.
    Out.reset();
    Report.reset();
    if (ok) ok = progress(max);
    return ok;
}

// ---- the upload positions ----

bool TQnClientThread::StepUpload(int32_t Position) {
    // Does one upload position: send the report, then choose the next position. Without a
    // connection r stays 0, so the job goes on as if the report had been sent. False is answered
    // just for a terminated thread, and the position is then left as it was.
    TEngine& e = Engine();
    int32_t r = 0;
    bool canceled = false;
    if (IsConnected()) {
        switch (Position) {
            case JP_SendingDrivesReport:
                r = e.GetDrives() != nullptr
                        ? SendStaticTreeReport(*e.GetDrives(), REPORT_KIND_DRIVES_LIST,
                                               EP_QN_SENDING_DRIVES_LIST_REPORT, canceled)
                        : ERROR_WRITE_REPORT_FAILED;
                break;
            case JP_SendingScanReport:
                r = e.GetScanResult() != nullptr
                        ? SendXMLReport(*e.GetScanResult(), REPORT_KIND_SCAN_RESULT,
                                        EP_QN_SENDING_SCAN_RESULT_REPORT, canceled)
                        : ERROR_WRITE_REPORT_FAILED;
                break;
            case JP_SendingPartitionsReport:
                r = e.GetPartitions() != nullptr
                        ? SendStaticTreeReport(*e.GetPartitions(), REPORT_KIND_PARTITIONS,
                                               EP_QN_SENDING_PARTITIONS_REPORT, canceled)
                        : ERROR_WRITE_REPORT_FAILED;
                break;
            default:
                r = e.GetFiles() != nullptr
                        ? SendXMLReport(*e.GetFiles(), REPORT_KIND_FILES, EP_QN_SENDING_FILES_REPORT, canceled)
                        : ERROR_WRITE_REPORT_FAILED;
                break;
        }
        if (Terminated()) return false;
    }
    // A canceled upload goes on as a sent one, without its report.
    if (canceled) r = 0;
    const bool connectionFault = r == ERROR_NOT_CONNECTED || r == ERROR_CONNECTION_LOST;
    // A connection fault is shown to the user for the scan report alone; at the other positions
    // the worker waits for the connection without a message. Other errors are shown at every
    // position.
    if (r != 0 && (!connectionFault || Position == JP_SendingScanReport)) DoError(r);
    if (connectionFault) {
        // The position stays: the upload runs again once connected.
        FWaitConnectionFlag = true;
        return true;
    }
    // Connection faults have returned above, so a nonzero r here means that the report could not
    // be built or that its tree was missing.
    switch (Position) {
        case JP_SendingDrivesReport:
            if (r == 0) {
                // FNext is put aside in FStored because JP_SavingState comes in between. After a
                // failure the job goes straight to FNext, and FStored keeps its old value.
                FStored = FNext;
                SetJobPosition(JP_SavingState);
            } else {
                SetJobPosition(FNext);
            }
            break;
        case JP_SendingScanReport:
            if (r == 0) {
                SetJobPosition(JP_WaitingNeuralData);
            } else {
                // The scan result is dropped before the position changes, so the job does not go
                // back with a result it could not report.
                FSeam->ClearScanResult(e);
                SetJobPosition(LostOrDrives());
            }
            break;
        case JP_SendingPartitionsReport:
            if (r == 0) {
                // RawOnly passes over the selection and goes straight to processing.
                SetJobPosition(RawOnly() ? JP_ProcessingPartitions : JP_SelectingPartitions);
            } else {
                ClearPartitionsAndScanResult();
                SetJobPosition(LostOrDrives());
            }
            break;
        default:
            if (r == 0) {
                SetJobPosition(JP_Files);
            } else {
                DiscardFileTrees();
                SetJobPosition(JP_SelectingPartitions);
            }
            break;
    }
    return true;
}

// ---- the weight sets ----

bool TQnClientThread::UseBuiltInWeightSets() {
    // The resources are opened before the lock is taken, which keeps the lock short. Both sets are
    // taken or neither: the old ones are freed first, so a missing resource leaves both fields
    // empty.
    std::unique_ptr<TStream> logical = FSeam->OpenResource(LOGICAL_NET_RESOURCE);
    std::unique_ptr<TStream> physical = FSeam->OpenResource(PHYSICAL_NET_RESOURCE);
    TLock lock(FNetworksLock);
    FLogicalNet.reset();
    FPhysicalNet.reset();
    if (logical == nullptr || physical == nullptr) return false;
    FLogicalNet = std::move(logical);
    FPhysicalNet = std::move(physical);
    return true;
}

bool TQnClientThread::StepWeightSets() {
    if (IsConnected()) {
        {
            // Sets left over from an earlier request must not pair with a new one.
            TLock lock(FNetworksLock);
            FLogicalNet.reset();
            FPhysicalNet.reset();
        }
        // A cancel of the upload before is not this wait's.
        ResetCancel();
        // The event is reset before the request goes out. Done afterwards, it could wipe out the
        // signal of an answer that came quickly, and the wait below has no time limit.
        FWaitEvent.ResetEvent();
        if (!FOwner->RequestNeuralNetworks()) {
            DoError(ERROR_NOT_CONNECTED);
            FWaitConnectionFlag = true;
            return true;
        }
        // Both sets, a lost connection, a cancel or the session's end wake it.
        FWaitEvent.WaitFor(INFINITE);
        if (Terminated()) return false;
        if (!Canceled()) {
            SetJobPosition(JP_SearchingPartitions);
            return true;
        }
        // Canceled: the server's sets are not waited for.
    }
    // Reached without a connection or after a cancel of the wait. If the built-in sets are missing
    // too, the partition search cannot run, so the scan result is dropped and the job goes back.
    if (!UseBuiltInWeightSets()) {
        DoError(ERROR_EMPTY_NEURAL_NETWORK);
        FSeam->ClearScanResult(Engine());
        SetJobPosition(LostOrDrives());
        return true;
    }
    SetJobPosition(JP_SearchingPartitions);
    return true;
}

bool TQnClientThread::WeightSetsLoad(TStream& Physical, TStream& Logical) {
    return WeightSetLoads(Physical) && WeightSetLoads(Logical);
}

void TQnClientThread::SetLogicalNeuralNet(std::unique_ptr<TStream> Stream) {
    // The two sets may arrive in either order: whichever comes second finds the other one present
    // and wakes StepWeightSets. Storing and checking under one lock keeps two arrivals from both
    // missing each other.
    TLock lock(FNetworksLock);
    FLogicalNet = std::move(Stream);
    if (FPhysicalNet != nullptr) FWaitEvent.SetEvent();
}

void TQnClientThread::SetPhysicalNeuralNet(std::unique_ptr<TStream> Stream) {
    TLock lock(FNetworksLock);
    FPhysicalNet = std::move(Stream);
    if (FLogicalNet != nullptr) FWaitEvent.SetEvent();
}

// ---- the client's packets ----

namespace {

// Posts an empty packet of Id while Client is registered in a server session.
bool PostWhileRegistered(TCustomQnClient& Client, uint16_t Id) {
    // The lock is held from the check to the post, so the connection tested is the one the packet
    // goes to.
    TQnConnectionLock lock(Client);
    TQnClientConnection* connection = Client.GetConnection();
    if (connection == nullptr || !connection->GetClientConnected()) return false;
    std::unique_ptr<TObjPacket> packet = CreatePacket(Id, nullptr, 0);
    return connection->PostPacket(packet);
}

}  // namespace

bool TQnClient::RequestNeuralNetworks() { return PostWhileRegistered(*this, ID_GET_NN); }

bool TQnClient::SendActivityNotice() { return PostWhileRegistered(*this, ID_ACTIVITY_NOTICE); }

int32_t TQnClient::Connection_ProcessPacket(TObjPacket& Packet) {
    // The low 12 bits carry the packet type, so 0x3012 is compared as 0x012. Other types are
    // passed over with the same answer 0.
    const uint16_t type = Packet.Id & 0x0FFF;
    if (type != ID_LOGICAL_NN && type != ID_PHYSICAL_NN) return 0;
    auto stream = std::make_unique<TMemoryStream>(Packet.Data);
    // FThreadLock is held while the setters take FNetworksLock. Code that holds FNetworksLock must
    // therefore not ask for FThreadLock, or the two could block each other.
    TLock lock(FThreadLock);
    // Without a worker the set is dropped with the stream.
    if (FThread == nullptr) return 0;
    if (type == ID_LOGICAL_NN)
        FThread->SetLogicalNeuralNet(std::move(stream));
    else
        FThread->SetPhysicalNeuralNet(std::move(stream));
    return 0;
}
