// Wildcard file masks over wide strings.
#include <algorithm>
#include <string>

#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"

namespace {

[[noreturn]] void InvalidMask(const WideString& Mask, size_t Position) {
    throw EMaskException("'" + Utf16ToUtf8(Mask) + "' is an invalid mask at (" + std::to_string(Position) + ")");
}

// One pass over the mask. With Out == nullptr it only checks the syntax and
// counts the states; with Out it stores them and enforces MaxCards.
int32_t CompileMask(const WideString& Mask, std::vector<TMaskState>* Out) {
    // The mask ends at its first NUL, as a null-terminated text would.
    const size_t n = std::min(Mask.find(u'\0'), Mask.size());
    int32_t count = 0, cards = 0;
    bool skipTo = false;
    size_t p = 0;

    auto write = [&](TMaskState&& state, size_t position) {
        if (Out) {
            if (skipTo && ++cards > MaxCards) InvalidMask(Mask, position + 1);
            state.SkipTo = skipTo;
            Out->push_back(std::move(state));
        }
        ++count;
        skipTo = false;
    };

    while (p < n) {
        const WideChar c = Mask[p];
        if (c == u'*') {
            skipTo = true;
            ++p;
        } else if (c == u'?') {
            // A "?" right after a "*" adds nothing: the "*" stays pending.
            if (!skipTo) {
                TMaskState st;
                st.State = msAny;
                write(std::move(st), p);
            }
            ++p;
        } else if (c == u'[') {
            const size_t start = p;
            TMaskState st;
            st.State = msSet;
            st.CharSet = std::make_unique<std::bitset<65536>>();
            auto& set = *st.CharSet;
            ++p;
            if (p < n && Mask[p] == u'!') {
                st.Negate = true;
                ++p;
            }
            bool haveLast = false;
            WideChar last = 0;
            while (p < n && Mask[p] != u']') {
                if (Mask[p] == u'-') {
                    if (!haveLast) InvalidMask(Mask, p + 1);
                    ++p;
                    if (p >= n) InvalidMask(Mask, p + 1);  // the set never closes
                    // The character after "-" ends the range, whatever it is.
                    for (unsigned ch = last; ch <= Mask[p]; ++ch) set.set(ch);
                } else {
                    last = Mask[p];
                    haveLast = true;
                    set.set(last);
                }
                ++p;
            }
            if (p >= n || set.none()) InvalidMask(Mask, p + 1);
            ++p;  // past "]"
            write(std::move(st), start);
        } else {
            TMaskState st;
            st.State = msLiteral;
            st.Literal = c;
            write(std::move(st), p);
            ++p;
        }
    }
    TMaskState end;
    end.State = msLiteral;
    end.Literal = 0;
    write(std::move(end), n);
    return count;
}

bool Accepts(const TMaskState& St, WideChar C) {
    switch (St.State) {
        case msLiteral: return C == St.Literal;
        case msSet: return St.Negate != St.CharSet->test(C);
        case msAny: return true;
    }
    return false;
}

}  // namespace

TWideStringMask::TWideStringMask(const WideString& Mask) {
    const int32_t count = CompileMask(Mask, nullptr);
    if (count > MaxMaskStates) throw ERangeError("Range check error");
    FMask.reserve(size_t(count));
    CompileMask(Mask, &FMask);
    FSize = static_cast<int32_t>(FMask.size());
}

bool TWideStringMask::Matches(const WideString& S) const {
    // Every state but the last takes exactly one character, so when a state
    // fails only the most recent "*" needs to be tried one character further:
    // moving an earlier "*" on cannot produce a match the latest one misses.
    // This answers what full backtracking answers, in time linear in the
    // length of S for each "*".
    const size_t n = S.size();
    size_t p = 0, i = 0;
    bool haveAlternative = false;
    size_t altP = 0, altI = 0;
    while (i < FMask.size()) {
        const TMaskState& st = FMask[i];
        if (st.SkipTo) {
            if (st.State == msLiteral && st.Literal == 0) {
                p = n;
            } else if (st.State != msAny) {
                while (p < n && !Accepts(st, S[p])) ++p;
            }
            haveAlternative = p < n;
            altP = p + 1;
            altI = i;
        }
        bool accepted;
        if (st.State == msLiteral && st.Literal == 0) accepted = p == n;
        else accepted = p < n && Accepts(st, S[p]);
        if (accepted) {
            ++p;
            ++i;
            continue;
        }
        if (!haveAlternative) return false;
        p = altP;
        i = altI;
        haveAlternative = false;
    }
    return true;
}

PFilterMasks CreateFilterMasks(const WideString& List, bool MatchCase) {
    WideString list = List;
    CollapseDoublesW(u"**", list);
    CollapseDoublesW(u"::", list);
    if (!MatchCase) list = WideUpperCase(list);
    auto fm = std::make_unique<TFilterMasks>();
    fm->MatchCase = MatchCase;
    size_t start = 0;
    while (start < list.size()) {
        size_t colon = list.find(u':', start);
        if (colon == WideString::npos) colon = list.size();
        // An empty part could only match an empty name, which no file has.
        if (colon > start) fm->Masks.emplace_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    return fm;
}

void FreeFilterMasks(PFilterMasks& FM) { FM.reset(); }

bool MatchFilterMasks(const TFilterMasks* FM, const WideString& Name) {
    if (FM == nullptr) return false;
    const WideString name = FM->MatchCase ? Name : WideUpperCase(Name);
    for (const auto& mask : FM->Masks)
        if (mask.Matches(name)) return true;
    return false;
}
