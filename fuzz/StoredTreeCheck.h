// What every target that reads a stored tree checks: a tree the reader took
// writes back to bytes that read and write to the same bytes again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "platform/Exceptions.h"

inline std::vector<uint8_t> WriteTree(TStaticTree& Tree) {
    TMemoryStream64 s;
    TStaticWriter(s).Write(Tree);
    return s.Bytes();
}

// The tree read from Bytes, or nullptr when the reader refused them (a
// refusal with a message is the expected outcome of bad input).
inline std::unique_ptr<TStaticTree> ReadStableTree(const std::vector<uint8_t>& Bytes) {
    TMemoryStream64 s(Bytes);
    std::unique_ptr<TStaticTree> tree;
    try {
        tree = TStaticReader(s).Read();
    } catch (const Exception&) {
        return nullptr;
    }
    if (tree == nullptr) return nullptr;
    try {
        const std::vector<uint8_t> first = WriteTree(*tree);
        TMemoryStream64 again(first);
        std::unique_ptr<TStaticTree> back = TStaticReader(again).Read();
        FUZZ_CHECK(back != nullptr);
        FUZZ_CHECK(WriteTree(*back) == first);
    } catch (const Exception& e) {
        std::fprintf(stderr, "rewrite failed: %s\n", e.what());
        std::abort();
    }
    return tree;
}
