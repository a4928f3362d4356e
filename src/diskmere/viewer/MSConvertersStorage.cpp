// The compound storage over a byte array: libgsf reads the storage from an
// input of its own kind, so the byte array is presented as one, an input
// whose every read is a ReadAt of the array at the input's position.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-input-impl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "diskmere/viewer/MSConverters.h"

namespace {

struct QnLockBytesInput {
    GsfInput Input;
    ILockBytes* Bytes;
    // The input's own buffer, for reads that bring none; it holds the
    // largest read so far, which the input's size bounds.
    guint8* Buffer;
    size_t BufferSize;
};

struct QnLockBytesInputClass {
    GsfInputClass InputClass;
};

GType qn_lock_bytes_input_get_type();

GsfInput* NewLockBytesInput(ILockBytes* Bytes, gsf_off_t Size) {
    auto* input = static_cast<QnLockBytesInput*>(g_object_new(qn_lock_bytes_input_get_type(), nullptr));
    Bytes->AddRef();
    input->Bytes = Bytes;
    gsf_input_set_size(&input->Input, Size);
    return &input->Input;
}

const guint8* LockBytesRead(GsfInput* Input, size_t NumBytes, guint8* OptionalBuffer) {
    auto* self = reinterpret_cast<QnLockBytesInput*>(Input);
    guint8* target = OptionalBuffer;
    if (!target) {
        if (NumBytes > self->BufferSize) {
            auto* grown = static_cast<guint8*>(g_try_realloc(self->Buffer, NumBytes ? NumBytes : 1));
            if (!grown) return nullptr;
            self->Buffer = grown;
            self->BufferSize = NumBytes;
        }
        target = self->Buffer;
    }
    // The array reads at most 4 GiB less a byte at a time.
    uint64_t offset = static_cast<uint64_t>(Input->cur_offset);
    size_t done = 0;
    while (done < NumBytes) {
        const uint32_t part = static_cast<uint32_t>(std::min<size_t>(NumBytes - done, 0x7FFFFFFF));
        if (FAILED(self->Bytes->ReadAt(offset, target + done, part, nullptr))) return nullptr;
        done += part;
        offset += part;
    }
    return target;
}

// Every read names its position, so a seek has nothing to do.
gboolean LockBytesSeek(GsfInput*, gsf_off_t, GSeekType) { return FALSE; }

GsfInput* LockBytesDup(GsfInput* Input, GError**) {
    auto* self = reinterpret_cast<QnLockBytesInput*>(Input);
    return NewLockBytesInput(self->Bytes, Input->size);
}

GObjectClass* GParentClass = nullptr;

void LockBytesFinalize(GObject* Object) {
    auto* self = reinterpret_cast<QnLockBytesInput*>(Object);
    if (self->Bytes) self->Bytes->Release();
    self->Bytes = nullptr;
    g_free(self->Buffer);
    self->Buffer = nullptr;
    GParentClass->finalize(Object);
}

void LockBytesClassInit(gpointer Class, gpointer) {
    GParentClass = G_OBJECT_CLASS(g_type_class_peek_parent(Class));
    G_OBJECT_CLASS(Class)->finalize = LockBytesFinalize;
    auto* inputClass = static_cast<GsfInputClass*>(Class);
    inputClass->Read = LockBytesRead;
    inputClass->Seek = LockBytesSeek;
    inputClass->Dup = LockBytesDup;
}

void LockBytesInit(GTypeInstance* Instance, gpointer) {
    auto* self = reinterpret_cast<QnLockBytesInput*>(Instance);
    self->Bytes = nullptr;
    self->Buffer = nullptr;
    self->BufferSize = 0;
}

GType qn_lock_bytes_input_get_type() {
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(QnLockBytesInputClass);
        info.class_init = LockBytesClassInit;
        info.instance_size = sizeof(QnLockBytesInput);
        info.instance_init = LockBytesInit;
        return g_type_register_static(GSF_INPUT_TYPE, "QnLockBytesInput", &info, GTypeFlags(0));
    }();
    return type;
}

// libgsf reads a damaged allocation table as far as it can and only warns;
// a storage is taken as it stands or not at all, so each warning of its
// compound-file reader during the open counts as a failure.
thread_local int32_t TLStorageWarnings = 0;

void CountStorageWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++TLStorageWarnings; }

void WatchStorageWarnings() {
    static const bool installed = [] {
        g_log_set_handler("libgsf:msole", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), CountStorageWarning,
                          nullptr);
        return true;
    }();
    (void)installed;
}

// Opens every stream and storage below Storage once, so that a chain that
// loops or leaves the file shows now and not in the converter. The walk
// follows the directory libgsf has read, whose entries it bounds by the
// file's size; Budget bounds it again.
bool AllEntriesOpen(GsfInfile* Storage, int32_t Depth, int64_t& Budget) {
    if (Depth > 64) return false;
    const int count = gsf_infile_num_children(Storage);
    for (int i = 0; i < count; ++i) {
        if (--Budget < 0) return false;
        GsfInput* child = gsf_infile_child_by_index(Storage, i);
        if (!child) return false;
        bool ok = TLStorageWarnings == 0;
        if (ok && GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0)
            ok = AllEntriesOpen(GSF_INFILE(child), Depth + 1, Budget);
        g_object_unref(child);
        if (!ok) return false;
    }
    return TLStorageWarnings == 0;
}

}  // namespace

GsfInfile* StgOpenStorageOnILockBytes(ILockBytes* Bytes) {
    if (!Bytes) return nullptr;
    STATSTG stat;
    if (FAILED(Bytes->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize > static_cast<uint64_t>(G_MAXINT64)) return nullptr;
    GsfInput* input = NewLockBytesInput(Bytes, static_cast<gsf_off_t>(stat.cbSize));
    GError* error = nullptr;
    WatchStorageWarnings();
    TLStorageWarnings = 0;
    GsfInfile* storage = gsf_infile_msole_new(input, &error);
    if (error) g_error_free(error);
    g_object_unref(input);
    // A directory entry takes 128 bytes of the file.
    int64_t budget = static_cast<int64_t>(stat.cbSize / 128) + 1;
    if (storage && !AllEntriesOpen(storage, 0, budget)) {
        g_object_unref(storage);
        storage = nullptr;
    }
    TLStorageWarnings = 0;
    return storage;
}
